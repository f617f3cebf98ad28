// Where an access entry's SID starts, its canonical class, and generic-right mapping.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "system/text/AceLayout.h"

namespace {

using namespace acelayout;

// An object entry holds only the GUIDs its flags name; the SID follows them.
TEST(AceLayout, SidOffsetByTypeAndObjectFlags) {
  // The offset is 8 for types 0 to 3, where byte 8 already belongs to the SID, so {1, 3} ignores
  // its 3. Types 5 to 8 start at 12 and add 16 for each of flag bits 1 and 2: 12 + 16 + 16 = 44.
  // The bits of 0xFC add nothing. At least 8 bytes must remain after the offset, so {8, 3, 52}
  // passes and {5, 3, 51} gives -1.
  struct Case {
    uint8_t type, objectFlags;
    size_t size;
    int offset;
  } cases[] = {
      {0, 0, 20, 8},  {1, 3, 20, 8},   {2, 0, 20, 8},  {3, 0, 20, 8},  {4, 0, 60, -1}, {9, 0, 60, -1},
      {0x11, 0, 60, -1}, {5, 0, 20, 12}, {6, 1, 36, 28}, {7, 2, 36, 28}, {8, 3, 52, 44}, {5, 3, 60, 44},
      {5, 0xFC, 20, 12}, {0, 0, 15, -1}, {5, 3, 51, -1}, {6, 1, 35, -1},
  };
  for (const Case& c : cases) {
    // A row shorter than 12 bytes would still get a buffer that reaches past byte 8, so that the
    // write of the object flags stays inside it.
    std::vector<uint8_t> entry(c.size < 12 ? 12 : c.size);
    entry[0] = c.type;
    entry[2] = uint8_t(c.size);
    entry[8] = c.objectFlags;
    EXPECT_EQ(sidOffset(entry.data()), c.offset) << int(c.type) << "/" << int(c.objectFlags) << "/" << c.size;
  }
}

TEST(AceLayout, CanonicalClassOrdersDenialsFirstAndInheritedLast) {
  // Explicit entries take classes 0 to 3 and kInherited adds 4. The other flag bits must not
  // count: kInheritOnly | 3 leaves an allowed entry in class 2. A type outside the four known ones
  // is -1, inherited or not.
  struct Case {
    uint8_t type, flags;
    int cls;
  } cases[] = {{kDenied, 0, 0},           {kObjectDenied, 0, 1},         {kAllowed, 0, 2},
               {kObjectAllowed, 0, 3},    {kDenied, kInherited, 4},      {kObjectDenied, kInherited | 3, 5},
               {kAllowed, kInherited, 6}, {kObjectAllowed, kInherited, 7}, {kAllowed, kInheritOnly | 3, 2},
               {2, 0, -1},                {4, 0, -1},                    {9, kInherited, -1}};
  for (const Case& c : cases) EXPECT_EQ(canonicalClass(c.type, c.flags), c.cls) << int(c.type) << "/" << int(c.flags);
  EXPECT_TRUE(isDenial(kDenied));
  EXPECT_TRUE(isDenial(kObjectDenied));
  EXPECT_FALSE(isDenial(kAllowed));
  EXPECT_FALSE(isDenial(kObjectAllowed));
}

TEST(AceLayout, GenericBitsBecomeTheirSpecificRights) {
  // Generic bits are replaced, other bits stay: read and execute with 0x00010000 give 0x00120089 |
  // 0x001200A0 | 0x00010000 = 0x001300A9.
  const GenericRights file{0x00120089, 0x00120116, 0x001200A0, 0x001F01FF};
  struct Case {
    uint32_t mask, mapped;
  } cases[] = {{kGenericRead, 0x00120089},
               {kGenericWrite, 0x00120116},
               {kGenericExecute, 0x001200A0},
               {kGenericAll, 0x001F01FF},
               {kGenericRead | kGenericExecute | 0x00010000, 0x001300A9},
               {0x00010100, 0x00010100},
               {0, 0}};
  for (const Case& c : cases) EXPECT_EQ(mapGeneric(c.mask, file), c.mapped) << std::hex << c.mask;
}

TEST(AceLayout, MergedFlagsKeepInheritOnlyOnlyWhenBothHaveIt) {
  // Bit 0x08 survives only if both sides carry it; the other bits are joined. So 0x0B with 0x00
  // gives 0x03, but 0x09 with 0x0A gives 0x0B.
  struct Case {
    uint8_t first, second, merged;
  } cases[] = {{0x01, 0x02, 0x03}, {0x0B, 0x00, 0x03}, {0x09, 0x0A, 0x0B}, {0x10, 0x01, 0x11}, {0x08, 0x08, 0x08}};
  for (const Case& c : cases) EXPECT_EQ(mergedFlags(c.first, c.second), c.merged) << int(c.first) << "+" << int(c.second);
}

// An ACL of `size` bytes holding entries of (type, flags, size), the rest of each entry zero.
std::vector<uint8_t> aclBytes(size_t size, const std::vector<std::array<uint8_t, 3>>& entries) {
  // The entries must fit in `size`, and each needs at least 5 bytes, or its mark would land in the
  // entry after it.
  std::vector<uint8_t> acl(size);
  acl[0] = 2;
  acl[2] = uint8_t(size);
  acl[3] = uint8_t(size >> 8);
  acl[4] = uint8_t(entries.size());
  size_t at = kAclHeaderSize;
  for (const auto& e : entries) {
    acl[at] = e[0];
    acl[at + 1] = e[1];
    acl[at + 2] = e[2];
    // The mark is the offset at which the entry was built, 8 for the first and 20 for one after a
    // 12-byte entry, so a test can recognise an entry after it has moved.
    acl[at + 4] = uint8_t(at);  // marks the entry
    at += e[2];
  }
  return acl;
}

TEST(AceLayout, CanonicalPositionIsBeforeTheFirstEqualOrGreaterClass) {
  // The classes are 0, 2, 2, 6. Class 2 goes before its equals, at 1; class 3 passes them, to 3;
  // class 7 finds nothing as great and goes to the end, 4.
  const std::vector<uint8_t> acl =
      aclBytes(100, {{kDenied, 0, 12}, {kAllowed, 0, 12}, {kAllowed, 0, 12}, {kAllowed, kInherited, 12}});
  struct Case {
    int cls, position;
  } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {6, 3}, {7, 4}};
  for (const Case& c : cases) EXPECT_EQ(canonicalPosition(acl.data(), c.cls), c.position) << c.cls;
  EXPECT_EQ(canonicalPosition(aclBytes(100, {}).data(), 2), 0);
  // An entry without a class gives -1 only if the search has to pass it: class 6 reaches the
  // second entry, class 0 stops at the first.
  EXPECT_EQ(canonicalPosition(aclBytes(100, {{kDenied, 0, 12}, {2, 0, 12}}).data(), 6), -1);
  EXPECT_EQ(canonicalPosition(aclBytes(100, {{kDenied, 0, 12}, {2, 0, 12}}).data(), 0), 0);
}

TEST(AceLayout, InsertEntryMovesTheTailAndCountsIt) {
  // 8 bytes of header and entries of 12 and 16 make 36 in use, which leaves 12 of the 48 free.
  std::vector<uint8_t> acl = aclBytes(48, {{kAllowed, 0, 12}, {kAllowed, 1, 16}});
  EXPECT_EQ(bytesInUse(acl.data()), 36u);
  uint8_t entry[8] = {kDenied, 2, 8, 0, 0x77};
  ASSERT_TRUE(insertEntry(acl.data(), 1, entry));
  EXPECT_EQ(entryCount(acl.data()), 3);
  EXPECT_EQ(bytesInUse(acl.data()), 44u);
  EXPECT_EQ(entryAt(acl.data(), 0)[4], 8);
  EXPECT_EQ(entryAt(acl.data(), 1)[4], 0x77);
  // The old second entry now starts at 28 but still carries 20, its offset before the move: its
  // bytes were shifted unchanged.
  EXPECT_EQ(entryAt(acl.data(), 2)[4], 20);
  EXPECT_EQ(entryAt(acl.data(), 2)[1], 1);
  EXPECT_FALSE(insertEntry(acl.data(), 0, entry)) << "4 bytes free, 8 needed";
  // Four bytes fit exactly, so the refusal at index 4 is due to the index alone. Index 3, equal to
  // the count, appends.
  uint8_t small[4] = {kAllowed, 0, 4, 0};
  EXPECT_FALSE(insertEntry(acl.data(), 4, small)) << "past the end";
  ASSERT_TRUE(insertEntry(acl.data(), 3, small));
  EXPECT_EQ(bytesInUse(acl.data()), 48u);
  EXPECT_EQ(entrySize(entryAt(acl.data(), 3)), 4u);
}

}  // namespace
