#pragma once
// The byte layout of access entries as the access list reads them: where the SID starts,
// the canonical class of an entry, and the mapping of generic rights.
#include <cstdint>

namespace acelayout {

constexpr uint8_t kAllowed = 0;
constexpr uint8_t kDenied = 1;
constexpr uint8_t kObjectAllowed = 5;
constexpr uint8_t kObjectDenied = 6;

constexpr uint8_t kInheritOnly = 0x08;
constexpr uint8_t kInherited = 0x10;

constexpr uint32_t kGenericAll = 0x10000000;
constexpr uint32_t kGenericExecute = 0x20000000;
constexpr uint32_t kGenericWrite = 0x40000000;
constexpr uint32_t kGenericRead = 0x80000000;

// Offset of the SID in an entry of `type`: 8 for the plain types 0 to 3, 44 for the object
// types 5 to 8 (as if both object GUIDs were present); -1 for any other type.
int sidOffset(uint8_t type);

// Canonical class: explicit denied 0, explicit object-denied 1, explicit allowed 2,
// explicit object-allowed 3, plus 4 when inherited; -1 for a type that has none.
int canonicalClass(uint8_t type, uint8_t flags);

bool isDenial(uint8_t type);

// The specific rights of each generic right.
struct GenericRights {
  uint32_t read, write, execute, all;
};

// `mask` with each generic bit replaced by the specific rights it stands for.
uint32_t mapGeneric(uint32_t mask, const GenericRights& rights);

// Merged flags of two entries with the same type, mask and SID: the union, with inherit-only
// kept only when both have it.
uint8_t mergedFlags(uint8_t first, uint8_t second);

}  // namespace acelayout
