#pragma once
// The byte layout of access entries and lists as the access list reads and edits them:
// where the SID starts, the canonical class of an entry, the mapping of generic rights, and
// insertion at a position.
#include <cstddef>
#include <cstdint>

namespace acelayout {

constexpr uint8_t kAllowed = 0;
constexpr uint8_t kDenied = 1;
constexpr uint8_t kObjectAllowed = 5;
constexpr uint8_t kObjectDenied = 6;

constexpr uint8_t kInheritOnly = 0x08;
constexpr uint8_t kInherited = 0x10;

// Flags of an object entry: which of its two GUIDs follow them.
constexpr uint8_t kObjectTypePresent = 0x01;
constexpr uint8_t kInheritedObjectTypePresent = 0x02;
// A SID of no sub-authority: revision, count and the six bytes of its authority.
constexpr size_t kMinimumSidSize = 8;

constexpr uint32_t kGenericAll = 0x10000000;
constexpr uint32_t kGenericExecute = 0x20000000;
constexpr uint32_t kGenericWrite = 0x40000000;
constexpr uint32_t kGenericRead = 0x80000000;

// Offset of the SID in `entry`: 8 for the plain types 0 to 3; for the object types 5 to 8,
// 12 plus 16 for each object GUID that the entry's flags (bytes 8-11) say it holds. -1 for
// any other type, or when the entry's size leaves no room for a SID there.
int sidOffset(const uint8_t* entry);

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

// An ACL as bytes: revision, padding, total size (16 bits), entry count (16 bits), padding,
// then the entries, each with its size in bytes 2-3.
constexpr size_t kAclHeaderSize = 8;
size_t aclSize(const uint8_t* acl);
int entryCount(const uint8_t* acl);
// The header and all entries.
size_t bytesInUse(const uint8_t* acl);
const uint8_t* entryAt(const uint8_t* acl, int index);
size_t entrySize(const uint8_t* entry);

// Where an entry of class `ownClass` goes: in front of the first entry whose class is equal
// or greater; -1 when an entry of the list has no class.
int canonicalPosition(const uint8_t* acl, int ownClass);

// Inserts `entry` in front of entry `index` (the count appends); false when it does not fit.
bool insertEntry(uint8_t* acl, int index, const uint8_t* entry);

}  // namespace acelayout
