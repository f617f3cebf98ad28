#include "system/text/AceLayout.h"

#include <cstring>

namespace acelayout {

int sidOffset(const uint8_t* entry) {
  const uint8_t type = entry[0];
  int offset;
  if (type <= 3) {
    offset = 8;
  } else if (type >= 5 && type <= 8) {
    const uint8_t objectFlags = entry[8];
    offset = 12 + ((objectFlags & kObjectTypePresent) ? 16 : 0) + ((objectFlags & kInheritedObjectTypePresent) ? 16 : 0);
  } else {
    return -1;
  }
  return size_t(offset) + kMinimumSidSize <= entrySize(entry) ? offset : -1;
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
  // Inherited entries follow all explicit ones: inherited denied is 4, after explicit
  // object-allowed with 3.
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
  // For 0x0B and 0x03 the union is 0x0B, but only one has inherit-only, so the result is 0x03.
  return uint8_t(((first | second) & ~kInheritOnly) | inheritOnly);
}

namespace {
uint16_t word(const uint8_t* at) { return uint16_t(at[0] | (at[1] << 8)); }
void setWord(uint8_t* at, size_t value) {
  at[0] = uint8_t(value);
  at[1] = uint8_t(value >> 8);
}
}  // namespace

size_t aclSize(const uint8_t* acl) { return word(acl + 2); }

int entryCount(const uint8_t* acl) { return word(acl + 4); }

size_t entrySize(const uint8_t* entry) { return word(entry + 2); }

const uint8_t* entryAt(const uint8_t* acl, int index) {
  const uint8_t* entry = acl + kAclHeaderSize;
  // The sizes are trusted as they stand; an index equal to the count gives the end of the last
  // entry.
  for (int i = 0; i < index; ++i) entry += entrySize(entry);
  return entry;
}

size_t bytesInUse(const uint8_t* acl) { return size_t(entryAt(acl, entryCount(acl)) - acl); }

int canonicalPosition(const uint8_t* acl, int ownClass) {
  const uint8_t* entry = acl + kAclHeaderSize;
  const int count = entryCount(acl);
  for (int index = 0; index < count; ++index, entry += entrySize(entry)) {
    const int existing = canonicalClass(entry[0], entry[1]);
    if (existing < 0) return -1;
    // With classes 0, 2, 4 in the list, class 2 goes to index 1 and class 3 to index 2.
    if (existing >= ownClass) return index;
  }
  return count;
}

bool insertEntry(uint8_t* acl, int index, const uint8_t* entry) {
  const size_t size = entrySize(entry), used = bytesInUse(acl);
  if (index < 0 || index > entryCount(acl) || used + size > aclSize(acl)) return false;
  uint8_t* at = const_cast<uint8_t*>(entryAt(acl, index));
  // The ranges may overlap, hence memmove. With 48 bytes used, a 20-byte entry at offset 8 moves
  // 40 bytes to offset 28. `entry` must not lie inside this list, since the move could shift it.
  // The total size field stays as it is; only the count grows.
  std::memmove(at + size, at, used - size_t(at - acl));
  std::memcpy(at, entry, size);
  setWord(acl + 4, size_t(entryCount(acl) + 1));
  return true;
}

}  // namespace acelayout
