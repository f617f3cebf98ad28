// The editable access list: canonical insertion, merging, duplicates, growth, removal of
// SIDs and orphans, and normalising, all on lists in memory.
#include <windows.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/RunTimeError.h"
#include "support/Failures.h"
#include "support/SecurityTestSupport.h"
#include "system/AccessList.h"

namespace {

using RunTime::AccessList;
using RunTime::Ace;
using Lines = std::vector<std::wstring>;

const wchar_t* const kAdmins = L"S-1-5-32-544";
const wchar_t* const kUsers = L"S-1-5-32-545";
const wchar_t* const kOther = L"S-1-5-21-9-9-9-1";
// Must not map to an account on the machine that runs the tests, because the orphan test expects
// its entries to be dropped.
const wchar_t* const kOrphan = L"S-1-5-21-1-2-3-4242";

// Builds one entry from a textual SID. The Ace constructor throws for a type it does not support,
// so entries of object types are made with rawAce instead.
Ace ace(BYTE type, BYTE flags, ACCESS_MASK mask, const wchar_t* sid) { return Ace(type, flags, mask, sidOf(sid)); }

// Copies AclSize bytes, which takes in the unused room behind the last entry as well. Comparing
// two such copies therefore also notices a change of size or of spare bytes, which describe()
// would not show.
std::vector<BYTE> bytesOf(const AccessList& list) {
  const BYTE* start = reinterpret_cast<const BYTE*>(list.get());
  return std::vector<BYTE>(start, start + list.get()->AclSize);
}

TEST(AccessList, EmptyListIsARevisionTwoAclOf268Bytes) {
  const AccessList list;
  EXPECT_EQ(list.get()->AclRevision, ACL_REVISION);
  EXPECT_EQ(list.get()->AclSize, 268);
  EXPECT_EQ(list.count(), 0);
  // A null ACL is accepted and read as a list without entries.
  EXPECT_EQ(AccessList(nullptr).count(), 0);
}

TEST(AccessList, AceHoldsHeaderMaskAndSid) {
  const Ace entry = ace(ACCESS_DENIED_ACE_TYPE, 3, 0x120089, kUsers);
  // The header and the mask take 4 bytes each. A SID takes 8 bytes plus 4 for each subauthority,
  // so S-1-5-32-545 with its two has 16.
  EXPECT_EQ(entry.size(), 8 + 16);
  EXPECT_EQ(entry.get()->AceSize, entry.size());
  EXPECT_EQ(describe(aclOf(rawAcl({std::vector<BYTE>(reinterpret_cast<const BYTE*>(entry.get()),
                                                      reinterpret_cast<const BYTE*>(entry.get()) + entry.size())}))),
            Lines{L"1/3/00120089/S-1-5-32-545"});
  // rfind with position 0 is a test for the prefix only: the text behind the error code 87 is not
  // compared.
  EXPECT_EQ(failureText([] { ace(ACCESS_ALLOWED_OBJECT_ACE_TYPE, 0, 1, kUsers); }).rfind("Invalid ACE type: (87) ", 0), 0u);
}

TEST(AccessList, InsertionKeepsCanonicalOrder) {
  AccessList list;
  list.add(ace(ACCESS_ALLOWED_ACE_TYPE, 0, 1, kAdmins));
  list.add(ace(ACCESS_ALLOWED_ACE_TYPE, 0, 2, kUsers));
  // A denial goes in front of every allowed entry, an inherited entry after all explicit ones,
  // and a new explicit allowed entry in front of the first of its class.
  list.add(ace(ACCESS_DENIED_ACE_TYPE, 0, 4, kOther));
  // Goes to the very end for now. The inherited denial added last still has to get in front of it,
  // while staying behind the explicit entries.
  list.add(ace(ACCESS_ALLOWED_ACE_TYPE, INHERITED_ACE, 8, kOther));
  list.add(ace(ACCESS_ALLOWED_ACE_TYPE, 0, 16, kOther));
  list.add(ace(ACCESS_DENIED_ACE_TYPE, INHERITED_ACE, 32, kAdmins));
  // Each line reads type/flags/mask/SID, with flags and mask in hexadecimal, so INHERITED_ACE
  // shows as 10. The explicit allowed masks were added as 1, 2, 16 and stand as 16, 2, 1, since
  // each goes in front of its class.
  EXPECT_EQ(describe(list.get()), (Lines{L"1/0/00000004/S-1-5-21-9-9-9-1", L"0/0/00000010/S-1-5-21-9-9-9-1",
                                         L"0/0/00000002/S-1-5-32-545", L"0/0/00000001/S-1-5-32-544",
                                         L"1/10/00000020/S-1-5-32-544", L"0/10/00000008/S-1-5-21-9-9-9-1"}));
}

TEST(AccessList, MergingPutsEachClassInPlaceAndReversesWithinIt) {
  const std::vector<BYTE> other = rawAcl({
      rawAce(ACCESS_ALLOWED_ACE_TYPE, 0, 1, kAdmins),
      rawAce(ACCESS_ALLOWED_ACE_TYPE, 0, 2, kUsers),
      rawAce(ACCESS_ALLOWED_ACE_TYPE, INHERITED_ACE, 3, kUsers),
      rawAce(ACCESS_DENIED_ACE_TYPE, 0, 4, kOther),
      rawAce(ACCESS_ALLOWED_OBJECT_ACE_TYPE, 0, 5, kAdmins),
      rawAce(ACCESS_DENIED_OBJECT_ACE_TYPE, 0, 6, kUsers),
      rawAce(ACCESS_DENIED_ACE_TYPE, INHERITED_ACE, 7, kAdmins),
  });
  // Object entries form classes of their own behind the plain ones: denied (4), denied object (6),
  // allowed (2, 1), allowed object (5), then inherited denied (7) and inherited allowed (3). Only
  // the plain allowed class has two entries, so only there does the reversal show.
  const Lines expected{L"1/0/00000004/S-1-5-21-9-9-9-1", L"6/0/00000006/S-1-5-32-545", L"0/0/00000002/S-1-5-32-545",
                       L"0/0/00000001/S-1-5-32-544",     L"5/0/00000005/S-1-5-32-544", L"1/10/00000007/S-1-5-32-544",
                       L"0/10/00000003/S-1-5-32-545"};
  // Constructing from an ACL sorts the entries in by the same rule as add(); it is no plain copy
  // of the bytes.
  const AccessList copied(aclOf(other));
  EXPECT_EQ(describe(copied.get()), expected);

  AccessList assigned;
  assigned.add(ace(ACCESS_ALLOWED_ACE_TYPE, 0, 9, kOther));
  // Replaces what the list held: the entry with mask 9 must be gone afterwards, whereas merge()
  // below keeps it.
  assigned.assign(aclOf(other));
  EXPECT_EQ(describe(assigned.get()), expected);
  EXPECT_EQ(assigned.get()->AclSize, 268) << "a smaller list keeps the room it had";

  AccessList merged;
  merged.add(ace(ACCESS_ALLOWED_ACE_TYPE, 0, 9, kOther));
  merged.merge(aclOf(other));
  EXPECT_EQ(describe(merged.get())[2], L"0/0/00000002/S-1-5-32-545");
  // The entry that was there first ends up last in its class, because the merged masks 1 and 2
  // were each put in front of it: 4, 6, 2, 1, 9, 5, 7, 3.
  EXPECT_EQ(describe(merged.get())[4], L"0/0/00000009/S-1-5-21-9-9-9-1");
  EXPECT_EQ(merged.count(), 8);
}

TEST(AccessList, AssignTakesTheFullSizeOfALargerList) {
  std::vector<BYTE> other = rawAcl({rawAce(ACCESS_ALLOWED_ACE_TYPE, 0, 1, kAdmins)});
  // AclSize states the room of a list, not the bytes in use, so this is a valid list of one entry
  // with a long unused tail. The resize may move the buffer, so the header is looked up again
  // after it.
  other.resize(1000);
  reinterpret_cast<PACL>(other.data())->AclSize = 1000;
  AccessList list;
  list.assign(aclOf(other));
  EXPECT_EQ(list.get()->AclSize, 1000);
  EXPECT_EQ(describe(list.get()), Lines{L"0/0/00000001/S-1-5-32-544"});
}

TEST(AccessList, AddingAnEntryThatIsThereLeavesTheListUnchanged) {
  AccessList list;
  list.add(ace(ACCESS_ALLOWED_ACE_TYPE, 3, GENERIC_READ, kUsers));
  list.add(ace(ACCESS_DENIED_ACE_TYPE, 0, GENERIC_WRITE, kUsers));
  const std::vector<BYTE> before = bytesOf(list);
  const Ace again[] = {ace(ACCESS_ALLOWED_ACE_TYPE, 3, GENERIC_READ, kUsers),
                       ace(ACCESS_DENIED_ACE_TYPE, 0, GENERIC_WRITE, kUsers)};
  // The array form takes the number of entries. Both duplicates are looked for in the whole list,
  // not just at the place where a new entry would go.
  list.add(again, 2);
  EXPECT_EQ(bytesOf(list), before);

  // Any other mask, flags, type or SID is a new entry.
  const Ace different[] = {ace(ACCESS_ALLOWED_ACE_TYPE, 3, GENERIC_WRITE, kUsers),
                           ace(ACCESS_ALLOWED_ACE_TYPE, 2, GENERIC_READ, kUsers),
                           ace(ACCESS_DENIED_ACE_TYPE, 3, GENERIC_READ, kUsers),
                           ace(ACCESS_ALLOWED_ACE_TYPE, 3, GENERIC_READ, kAdmins)};
  // Each of the four differs from the first entry in one field, so all are added to the two
  // already there.
  list.add(different, 4);
  EXPECT_EQ(list.count(), 6);
}

TEST(AccessList, ReserveDoublesTheNeededSizeAndKeepsTheEntries) {
  AccessList list;
  list.add(ace(ACCESS_DENIED_ACE_TYPE, 0, 1, kUsers));
  list.add(ace(ACCESS_ALLOWED_ACE_TYPE, 0, 2, kAdmins));
  const Lines before = describe(list.get());
  // With nothing to make room for, the list needs far less than its 268 bytes and must not be
  // enlarged.
  list.reserve(nullptr, nullptr, 0);
  EXPECT_EQ(list.get()->AclSize, 268) << "enough room already";

  // Ten entries of 36 bytes each, since this SID has five subauthorities and takes 28 bytes. That
  // alone exceeds the 268 bytes of the list and forces it to grow.
  const std::vector<BYTE> extra = rawAcl(std::vector<std::vector<BYTE>>(10, rawAce(0, 0, 1, kOther)));
  const Ace entries[] = {ace(ACCESS_ALLOWED_ACE_TYPE, 0, 3, kOther), ace(ACCESS_ALLOWED_ACE_TYPE, 0, 4, kOther)};
  const size_t inUse = 8 + 2 * 24;
  // The other list counts with its whole AclSize, header included, and a further 8 bytes are added
  // before the sum is doubled. A change to the growth rule in reserve() has to be repeated here.
  const size_t needed = inUse + aclOf(extra)->AclSize + entries[0].size() + entries[1].size() + 8;
  list.reserve(aclOf(extra), entries, 2);
  EXPECT_EQ(list.get()->AclSize, 2 * needed);
  EXPECT_EQ(describe(list.get()), before);
}

TEST(AccessList, GrowsAsEntriesAreAdded) {
  AccessList list;
  for (int i = 0; i < 40; ++i) list.add(Ace(ACCESS_ALLOWED_ACE_TYPE, 0, 1, sidOf(formatString(L"S-1-5-21-7-7-7-%d", i).c_str())));
  EXPECT_EQ(list.count(), 40);
  // A loose lower bound: 28 is the size of the SID alone, and each entry takes 36. Even so, 1120
  // bytes are well beyond the initial 268, so the list must have grown.
  EXPECT_GT(list.get()->AclSize, 40 * 28);
  // All entries are of one class, so each new one went to the front: the SID ending in 0 is now at
  // index 39 and the one ending in 39 at index 0. This also shows that growing lost no entry.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(list.find(sidOf(formatString(L"S-1-5-21-7-7-7-%d", i).c_str())), 39 - i);
}

TEST(AccessList, FindStartsAtTheGivenIndex) {
  AccessList list;
  list.add(ace(ACCESS_ALLOWED_ACE_TYPE, INHERITED_ACE, 1, kUsers));
  list.add(ace(ACCESS_ALLOWED_ACE_TYPE, 0, 2, kAdmins));
  list.add(ace(ACCESS_DENIED_ACE_TYPE, 0, 3, kUsers));
  // denied users, allowed admins, inherited users
  const RunTime::Sid users = sidOf(kUsers);
  EXPECT_EQ(list.find(users), 0);
  EXPECT_EQ(list.find(users, 1), 2);
  // A start equal to the count is allowed and finds nothing, so a caller can go on from the last
  // hit plus one without checking the range.
  EXPECT_EQ(list.find(users, 3), -1);
  EXPECT_EQ(list.find(sidOf(kOther)), -1);
}

TEST(AccessList, WithoutSidKeepsDenialsWhenAsked) {
  AccessList list;
  list.add(ace(ACCESS_DENIED_ACE_TYPE, 0, 1, kUsers));
  list.add(ace(ACCESS_ALLOWED_ACE_TYPE, 0, 2, kUsers));
  list.add(ace(ACCESS_ALLOWED_ACE_TYPE, 0, 3, kAdmins));
  list.add(ace(ACCESS_ALLOWED_ACE_TYPE, INHERITED_ACE, 4, kUsers));
  list.add(ace(ACCESS_DENIED_ACE_TYPE, INHERITED_ACE, 5, kUsers));
  const RunTime::Sid users = sidOf(kUsers);
  EXPECT_EQ(describe(list.withoutSid(users, false).get()), Lines{L"0/0/00000003/S-1-5-32-544"});
  // Both denials stay, the explicit and the inherited one, and keep their places around the entry
  // of the other SID.
  EXPECT_EQ(describe(list.withoutSid(users, true).get()),
            (Lines{L"1/0/00000001/S-1-5-32-545", L"0/0/00000003/S-1-5-32-544", L"1/10/00000005/S-1-5-32-545"}));
  EXPECT_EQ(list.count(), 5) << "the list itself is unchanged";
}

TEST(AccessList, WithoutOrphansDropsEntriesNoAccountMapsTo) {
  AccessList list;
  list.add(ace(ACCESS_DENIED_ACE_TYPE, 0, 1, kOrphan));
  list.add(ace(ACCESS_ALLOWED_ACE_TYPE, 0, 2, kAdmins));
  list.add(ace(ACCESS_ALLOWED_ACE_TYPE, INHERITED_ACE, 3, kOrphan));
  list.add(ace(ACCESS_ALLOWED_ACE_TYPE, 0, 4, L"S-1-1-0"));
  // The orphan's denial goes as well: unlike withoutSid(), this has no way to keep denials. The
  // two accounts left are well-known ones that every Windows system can look up.
  EXPECT_EQ(describe(list.withoutOrphans().get()), (Lines{L"0/0/00000004/S-1-1-0", L"0/0/00000002/S-1-5-32-544"}));
}

TEST(AccessList, NormalizedMergesByMaskThenByFlags) {
  // Entries of one type and SID are joined in two passes: first those with equal masks, by joining
  // flags, then those with equal flags, by joining masks. In "both passes", flags 1 and 2 with
  // mask 1 become flags 3, which then matches the third entry and gives mask 1|4 = 5. Inherit-only
  // (8) survives just when all joined entries have it: 0x0B with 0 gives 3, but 0x09 with 0x0A
  // gives 0x0B.
  struct Case {
    const char* name;
    std::vector<std::vector<BYTE>> entries;
    // Chooses whether generic rights are first turned into file rights. Only then does
    // GENERIC_READ equal 0x00120089, so that the pass over equal masks can join the two.
    bool fileMapping;
    Lines expected;
  } cases[] = {
      {"same mask: flags joined",
       {rawAce(0, 1, 0x10, kUsers), rawAce(0, 2, 0x10, kUsers)}, false, {L"0/3/00000010/S-1-5-32-545"}},
      {"inherit-only dropped when one entry applies to the object",
       {rawAce(0, 0x0B, 0x10, kUsers), rawAce(0, 0, 0x10, kUsers)}, false, {L"0/3/00000010/S-1-5-32-545"}},
      {"inherit-only kept when all have it",
       {rawAce(0, 0x09, 0x10, kUsers), rawAce(0, 0x0A, 0x10, kUsers)}, false, {L"0/b/00000010/S-1-5-32-545"}},
      {"same flags: masks joined",
       {rawAce(0, 3, 0x01, kUsers), rawAce(0, 3, 0x02, kUsers)}, false, {L"0/3/00000003/S-1-5-32-545"}},
      {"both passes",
       {rawAce(0, 1, 0x01, kUsers), rawAce(0, 2, 0x01, kUsers), rawAce(0, 3, 0x04, kUsers)}, false,
       {L"0/3/00000005/S-1-5-32-545"}},
      {"types and SIDs stay apart",
       {rawAce(1, 0, 0x01, kUsers), rawAce(0, 0, 0x01, kUsers), rawAce(0, 0, 0x01, kAdmins)}, false,
       {L"1/0/00000001/S-1-5-32-545", L"0/0/00000001/S-1-5-32-544", L"0/0/00000001/S-1-5-32-545"}},
      {"without mapping generic bits stay",
       {rawAce(0, 3, GENERIC_READ, kUsers), rawAce(0, 0, 0x00120089, kUsers)}, false,
       {L"0/0/00120089/S-1-5-32-545", L"0/3/80000000/S-1-5-32-545"}},
      {"file mapping makes generic rights equal to specific ones",
       {rawAce(0, 3, GENERIC_READ, kUsers), rawAce(0, 0, 0x00120089, kUsers)}, true, {L"0/3/00120089/S-1-5-32-545"}},
      {"file mapping of every generic right",
       {rawAce(0, 0, GENERIC_ALL | GENERIC_EXECUTE, kAdmins), rawAce(1, 0, GENERIC_WRITE, kUsers)}, true,
       {L"1/0/00120116/S-1-5-32-545", L"0/0/001f01ff/S-1-5-32-544"}},
      {"an entry that becomes inherited moves behind the explicit ones",
       {rawAce(0, 0, 0x01, kUsers), rawAce(0, 0, 0x02, kAdmins), rawAce(0, INHERITED_ACE, 0x01, kUsers)}, false,
       {L"0/0/00000002/S-1-5-32-544", L"0/10/00000001/S-1-5-32-545"}},
  };
  // The lists are read in by the insertion rule, which reverses the order within a class.
  for (const Case& c : cases) {
    const std::vector<BYTE> acl = rawAcl(c.entries);
    const AccessList list(aclOf(acl));
    const AccessList normal = list.normalized(c.fileMapping ? &RunTime::fileGenericMapping : nullptr);
    // The case name goes into the message because all cases share this one check.
    EXPECT_EQ(describe(normal.get()), c.expected) << c.name;
  }
}

TEST(AccessList, NormalizedKeepsObjectEntriesOfDifferentObjectsApart) {
  std::vector<BYTE> first = rawAce(ACCESS_ALLOWED_OBJECT_ACE_TYPE, 0, 1, kUsers);
  std::vector<BYTE> second = first;
  first[12] = 0x42;
  const std::vector<BYTE> acl = rawAcl({first, second});
  EXPECT_EQ(AccessList(aclOf(acl)).normalized(nullptr).count(), 2);
  const std::vector<BYTE> same = rawAcl({second, second});
  EXPECT_EQ(AccessList(aclOf(same)).normalized(nullptr).count(), 1);
}

// An object entry holds only the GUIDs its flags name: its SID is found after them, also
// when it carries fewer than two.
TEST(AccessList, ObjectEntriesAreReadByTheGuidsTheyHold) {
  struct Case {
    BYTE type;
    DWORD objectFlags;
  } cases[] = {{ACCESS_ALLOWED_OBJECT_ACE_TYPE, 0},
               {ACCESS_DENIED_OBJECT_ACE_TYPE, ACE_OBJECT_TYPE_PRESENT},
               {ACCESS_ALLOWED_OBJECT_ACE_TYPE, ACE_INHERITED_OBJECT_TYPE_PRESENT},
               {ACCESS_DENIED_OBJECT_ACE_TYPE, kBothObjectGuids}};
  for (const Case& c : cases) {
    const std::vector<BYTE> acl =
        rawAcl({rawAce(ACCESS_ALLOWED_ACE_TYPE, 0, 1, kAdmins), rawAce(c.type, 0, 2, kOther, c.objectFlags)});
    const AccessList list(aclOf(acl));
    EXPECT_EQ(list.find(sidOf(kOther)), c.type == ACCESS_DENIED_OBJECT_ACE_TYPE ? 0 : 1) << c.objectFlags;
    EXPECT_EQ(describe(list.withoutSid(sidOf(kOther), false).get()), Lines{L"0/0/00000001/S-1-5-32-544"})
        << c.objectFlags;
    EXPECT_EQ(list.normalized(nullptr).count(), 2) << c.objectFlags;
  }
}

TEST(AccessList, EveryoneFullIsWhatNoDaclMeans) {
  // Flags 3 pass the entry on to files and folders below, and 10000000 is GENERIC_ALL for
  // Everyone: the access Windows grants when an object has no DACL.
  EXPECT_EQ(describe(AccessList::everyoneFull().get()), Lines{L"0/3/10000000/S-1-1-0"});
}

TEST(AccessList, UnsupportedEntryTypesAreRefused) {
  // An audit entry in a DACL has no canonical place.
  EXPECT_EQ(failureText([] {
              const std::vector<BYTE> acl = rawAcl({rawAce(ACCESS_ALLOWED_ACE_TYPE, 0, 1, kUsers),
                                                    rawAce(SYSTEM_AUDIT_ACE_TYPE, 0, 1, kUsers)});
              // The constructor refuses the whole list, although its first entry is a supported
              // one.
              AccessList list(aclOf(acl));
            }).rfind("Invalid ACE type: (87) ", 0),
            0u);
  std::vector<BYTE> callback = rawAce(ACCESS_ALLOWED_ACE_TYPE, 0, 1, kUsers);
  // The first byte of an entry is its type, so this changes the type and leaves the rest as it
  // was.
  callback[0] = ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
  try {
    AccessList::entrySid(reinterpret_cast<const ACE_HEADER*>(callback.data()));
    // Without this line the test would pass when entrySid() returns normally.
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unsupported ACE type (9)");
  }
  std::vector<BYTE> compound = callback;
  compound[0] = 4;
  EXPECT_THROW(AccessList::entrySid(reinterpret_cast<const ACE_HEADER*>(compound.data())), std::runtime_error);
}

TEST(AccessList, CopiesAreIndependent) {
  AccessList list;
  list.add(ace(ACCESS_ALLOWED_ACE_TYPE, 0, 1, kUsers));
  AccessList copy = list;
  copy.add(ace(ACCESS_ALLOWED_ACE_TYPE, 0, 1, kAdmins));
  // Adding to the copy must not reach the list it was made from, so each needs a buffer of its
  // own.
  EXPECT_EQ(list.count(), 1);
  EXPECT_EQ(copy.count(), 2);
  list = copy;
  EXPECT_EQ(list.count(), 2);
}

}  // namespace
