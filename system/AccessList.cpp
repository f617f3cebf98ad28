#include "system/AccessList.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "runtime/RunTimeError.h"
#include "system/text/AceLayout.h"

namespace RunTime {

// In the order of GENERIC_MAPPING: read, write, execute, all.
const GENERIC_MAPPING fileGenericMapping = {0x00120089, 0x00120116, 0x001200A0, 0x001F01FF};

namespace {

constexpr size_t kEmptyListSize = 268;
// An ACL's size is a 16-bit count of bytes, kept a multiple of four.
constexpr size_t kLargestList = 0xFFFC;

const BYTE* bytesOf(const void* block) { return static_cast<const BYTE*>(block); }

// The mask follows the four-byte header directly. It is copied out bytewise, so the entry's
// alignment does not matter.
ACCESS_MASK maskOf(const BYTE* entry) {
  ACCESS_MASK mask;
  std::memcpy(&mask, entry + sizeof(ACE_HEADER), sizeof(mask));
  return mask;
}
void setMask(BYTE* entry, ACCESS_MASK mask) { std::memcpy(entry + sizeof(ACE_HEADER), &mask, sizeof(mask)); }

// A null ACL counts as 0 bytes, which lets reserve pass an absent list straight through.
size_t bytesInUse(const ACL* acl) { return acl ? acelayout::bytesInUse(bytesOf(acl)) : 0; }

const ACE_HEADER* aceAt(const ACL* acl, int index) {
  return reinterpret_cast<const ACE_HEADER*>(acelayout::entryAt(bytesOf(acl), index));
}

bool sameSidAt(const ACE_HEADER* entry, PSID sid) { return EqualSid(AccessList::entrySid(entry), sid) != FALSE; }

using Entry = std::vector<BYTE>;

// Two entries of one type and SID with equal bytes between the mask and the SID (the
// object part of the object types).
bool sameTrustee(const Entry& a, const Entry& b) {
  const int sidOffset = acelayout::sidOffset(a.data());
  const size_t objectPart = sizeof(ACE_HEADER) + sizeof(ACCESS_MASK);
  return sidOffset >= 0 && a[0] == b[0] && sidOffset == acelayout::sidOffset(b.data()) && std::memcmp(a.data() + objectPart, b.data() + objectPart, sidOffset - objectPart) == 0 &&
         EqualSid(PSID(a.data() + sidOffset), PSID(b.data() + sidOffset));
}

// Merges each entry into the first earlier one that `same` matches, with `merge`.
template <class Same, class Merge>
std::vector<Entry> mergeEntries(std::vector<Entry> entries, Same&& same, Merge&& merge) {
  // Each entry is compared with the kept ones as they stand after earlier merges, not as they came
  // in. The kept entries stay in the order of their first appearance.
  std::vector<Entry> merged;
  for (Entry& entry : entries) {
    auto found = std::find_if(merged.begin(), merged.end(), [&](const Entry& kept) { return same(kept, entry); });
    if (found == merged.end())
      merged.push_back(std::move(entry));
    else
      merge(*found, entry);
  }
  return merged;
}

}  // namespace

Ace::Ace(BYTE type, BYTE flags, ACCESS_MASK mask, PSID sid) {
  if (type != acelayout::kAllowed && type != acelayout::kDenied) throwError(L"Invalid ACE type", ERROR_INVALID_PARAMETER);
  // A SID with one sub-authority, such as Local System, is 12 bytes long, which makes the entry 4
  // + 4 + 12 = 20 bytes.
  const DWORD sidLength = GetLengthSid(sid);
  try {
    bytes_.resize(sizeof(ACE_HEADER) + sizeof(ACCESS_MASK) + sidLength);
  } catch (const std::bad_alloc&) {
    throwError(L"Unable to allocate ACE", 0);
  }
  ACE_HEADER* header = reinterpret_cast<ACE_HEADER*>(bytes_.data());
  header->AceType = type;
  header->AceFlags = flags;
  header->AceSize = WORD(bytes_.size());
  setMask(bytes_.data(), mask);
  if (!CopySid(sidLength, bytes_.data() + sizeof(ACE_HEADER) + sizeof(ACCESS_MASK), sid))
    throwError(L"Unable to copy SID", GetLastError());
}

AccessList::AccessList() { initialize(kEmptyListSize); }

// The empty list is built first because assign takes the present buffer size as its lower limit.
AccessList::AccessList(const ACL* acl) : AccessList() { assign(acl); }

AccessList::AccessList(const AccessList& other) = default;
AccessList& AccessList::operator=(const AccessList& other) = default;

void AccessList::initialize(size_t size) {
  // Rounds up to a multiple of four, so 270 becomes 272. A larger request than an ACL can describe
  // is cut to the limit without an error here; the entry that no longer fits raises later, in
  // insert or append.
  size = std::min((size + 3) & ~size_t(3), kLargestList);
  try {
    // Filling with zeros also discards the entries held so far.
    buffer_.assign(size, 0);
  } catch (const std::bad_alloc&) {
    throwError(L"Unable to allocate new ACL", 0);
  }
  if (!InitializeAcl(get(), DWORD(size), ACL_REVISION)) throwError(L"Unable to initialize ACL", GetLastError());
}

int AccessList::count() const { return acelayout::entryCount(buffer_.data()); }

const ACE_HEADER* AccessList::entry(int index) const { return aceAt(get(), index); }

PSID AccessList::entrySid(const ACE_HEADER* entry) {
  const int offset = acelayout::sidOffset(bytesOf(entry));
  if (offset < 0) throwError(L"Unsupported ACE type (%d)", 0, int(entry->AceType));
  return PSID(bytesOf(entry) + offset);
}

// Does not sort: entries must arrive in canonical order, as they do from reserve and normalized.
void AccessList::append(const BYTE* entry) {
  if (!acelayout::insertEntry(buffer_.data(), count(), entry)) throwError(L"Unable to add ACE", ERROR_INSUFFICIENT_BUFFER);
  useRevisionFor(entry[0]);
}

// The revision is only ever raised, so a plain entry added later does not take it back from a list
// with object entries.
void AccessList::useRevisionFor(BYTE type) {
  // Object entries need the directory-service revision of the list.
  if ((type == acelayout::kObjectAllowed || type == acelayout::kObjectDenied) && get()->AclRevision < ACL_REVISION_DS)
    get()->AclRevision = ACL_REVISION_DS;
}

void AccessList::insert(const ACE_HEADER* entry) {
  // A negative class marks a type that has no canonical place. The position below can be negative
  // too, when the list already holds such an entry.
  const int ownClass = acelayout::canonicalClass(entry->AceType, entry->AceFlags);
  if (ownClass < 0) throwError(L"Invalid ACE type", ERROR_INVALID_PARAMETER);
  const int index = acelayout::canonicalPosition(buffer_.data(), ownClass);
  if (index < 0) throwError(L"Unsupported ACE type in ACL", ERROR_INVALID_PARAMETER);
  if (!acelayout::insertEntry(buffer_.data(), index, bytesOf(entry)))
    throwError(L"Unable to add ACE", ERROR_INSUFFICIENT_BUFFER);
  useRevisionFor(entry->AceType);
}

void AccessList::insertAll(const ACL* other) {
  for (int i = 0, total = other ? other->AceCount : 0; i < total; ++i) insert(aceAt(other, i));
}

// The argument must not point into this list's own buffer, which is cleared before the entries are
// read. The buffer never shrinks here.
void AccessList::assign(const ACL* other) {
  initialize(std::max<size_t>(other ? other->AclSize : 0, buffer_.size()));
  insertAll(other);
}

void AccessList::merge(const ACL* other) {
  reserve(other, nullptr, 0);
  insertAll(other);
}

void AccessList::add(const Ace* entries, size_t count) {
  reserve(nullptr, entries, count);
  for (size_t i = 0; i < count; ++i) {
    const ACE_HEADER* candidate = entries[i].get();
    PSID sid = entrySid(candidate);
    const size_t sidOffset = size_t(acelayout::sidOffset(bytesOf(candidate)));
    bool present = false;
    for (int index = 0, total = this->count(); index < total && !present; ++index) {
      const ACE_HEADER* existing = entry(index);
      present = existing->AceType == candidate->AceType && std::memcmp(existing, candidate, sidOffset) == 0 &&
                sameSidAt(existing, sid);
    }
    if (!present) insert(candidate);
  }
}

void AccessList::reserve(const ACL* extra, const Ace* entries, size_t count) {
  // Counts the bytes in use rather than the full sizes, since an ACL may have free space at its
  // end.
  size_t needed = bytesInUse(get()) + bytesInUse(extra) + sizeof(ACL);
  for (size_t i = 0; i < count; ++i) needed += entries[i].size();
  if (buffer_.size() >= needed) return;
  const std::vector<BYTE> old = std::move(buffer_);
  // Doubling leaves space for later additions: a need of 300 bytes gives 600. initialize caps the
  // result, so a need of 40000 gives 65532.
  initialize(2 * needed);
  // The old entries are in canonical order already: they keep it.
  for (int i = 0, total = acelayout::entryCount(old.data()); i < total; ++i) append(acelayout::entryAt(old.data(), i));
}

int AccessList::find(PSID sid, int start) const {
  // A negative start counts as 0. To walk through all entries of a SID, pass the last result plus
  // one.
  for (int index = std::max(start, 0), total = count(); index < total; ++index)
    if (sameSidAt(entry(index), sid)) return index;
  return -1;
}

AccessList AccessList::withoutSid(PSID sid, bool keepDenials) const {
  AccessList copy(*this);
  // Runs from the end because DeleteAce moves the later entries down: after index 2 goes, the
  // former index 3 sits at 2 and has been looked at already.
  for (int index = copy.count() - 1; index >= 0; --index) {
    const ACE_HEADER* candidate = copy.entry(index);
    if (!sameSidAt(candidate, sid) || (keepDenials && acelayout::isDenial(candidate->AceType))) continue;
    if (!DeleteAce(copy.get(), DWORD(index))) throwError(L"Unable to delete ACL ACE (%d)", GetLastError(), index);
  }
  return copy;
}

AccessList AccessList::withoutOrphans() const {
  AccessList copy(*this);
  for (int index = copy.count() - 1; index >= 0; --index) {
    try {
      // Only the exception for an unmapped SID marks an orphan. Any other failure of the name
      // lookup leaves the function, so an entry is not dropped just because the lookup failed for
      // another reason.
      Sid(entrySid(copy.entry(index))).accountName();
    } catch (const NoneMappedException&) {
      if (!DeleteAce(copy.get(), DWORD(index))) throwError(L"Unable to delete ACL ACE (%d)", GetLastError(), index);
    }
  }
  return copy;
}

AccessList AccessList::normalized(const GENERIC_MAPPING* mapping) const {
  std::vector<Entry> entries;
  for (int index = 0, total = count(); index < total; ++index) {
    const BYTE* source = bytesOf(entry(index));
    if (acelayout::canonicalClass(source[0], source[1]) < 0)
      throwError(L"Unsupported ACE type in ACL", ERROR_INVALID_PARAMETER);
    Entry copy(source, source + acelayout::entrySize(source));
    // Mapped before the merging, so that a generic right and the specific rights it stands for
    // compare as equal masks.
    if (mapping)
      setMask(copy.data(), acelayout::mapGeneric(maskOf(copy.data()), {mapping->GenericRead, mapping->GenericWrite,
                                                                        mapping->GenericExecute, mapping->GenericAll}));
    entries.push_back(std::move(copy));
  }
  // The first pass joins the flags of entries with equal masks, the second the masks of entries
  // with equal flags. Two allowed entries of one SID with flags 0 and masks 0x00120089 and
  // 0x00120116 pass the first unchanged and leave the second as one entry with 0x0012019F. Allowed
  // and denied entries never join, because sameTrustee compares the type.
  entries = mergeEntries(
      std::move(entries),
      [](const Entry& a, const Entry& b) { return sameTrustee(a, b) && maskOf(a.data()) == maskOf(b.data()); },
      [](Entry& kept, const Entry& other) { kept[1] = acelayout::mergedFlags(kept[1], other[1]); });
  entries = mergeEntries(
      std::move(entries), [](const Entry& a, const Entry& b) { return sameTrustee(a, b) && a[1] == b[1]; },
      [](Entry& kept, const Entry& other) { setMask(kept.data(), maskOf(kept.data()) | maskOf(other.data())); });
  // Joined flags can move an entry into the inherited classes: order by class, keeping the
  // order within a class.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return acelayout::canonicalClass(a[0], a[1]) < acelayout::canonicalClass(b[0], b[1]);
  });
  AccessList result;
  size_t bytes = sizeof(ACL);
  for (const Entry& e : entries) bytes += e.size();
  // The new list already has its default size and is set up again only for more. The entries are
  // sorted by now, so append is enough.
  if (bytes > result.buffer_.size()) result.initialize(bytes);
  for (const Entry& e : entries) result.append(e.data());
  return result;
}

AccessList AccessList::everyoneFull() {
  // An empty list would mean the opposite: with a DACL that has no entries the platform grants
  // nobody access, with no DACL it grants everybody.
  AccessList list;
  list.add(Ace(acelayout::kAllowed, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, GENERIC_ALL, Sid::everyone()));
  return list;
}

}  // namespace RunTime
