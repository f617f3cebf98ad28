#include "system/text/AceLayout.h"

namespace acelayout {

int sidOffset(uint8_t type) {
  if (type <= 3) return 8;
  if (type >= 5 && type <= 8) return 44;
  return -1;
}

int canonicalClass(uint8_t type, uint8_t flags) {
  int base;
  switch (type) {
    case kDenied: base = 0; break;
    case kObjectDenied: base = 1; break;
    case kAllowed: base = 2; break;
    case kObjectAllowed: base = 3; break;
    default: return -1;
  }
  return (flags & kInherited) ? base + 4 : base;
}

bool isDenial(uint8_t type) { return type == kDenied || type == kObjectDenied; }

uint32_t mapGeneric(uint32_t mask, const GenericRights& rights) {
  uint32_t mapped = mask & ~(kGenericRead | kGenericWrite | kGenericExecute | kGenericAll);
  if (mask & kGenericRead) mapped |= rights.read;
  if (mask & kGenericWrite) mapped |= rights.write;
  if (mask & kGenericExecute) mapped |= rights.execute;
  if (mask & kGenericAll) mapped |= rights.all;
  return mapped;
}

uint8_t mergedFlags(uint8_t first, uint8_t second) {
  const uint8_t inheritOnly = first & second & kInheritOnly;
  return uint8_t(((first | second) & ~kInheritOnly) | inheritOnly);
}

}  // namespace acelayout
