#pragma once
// Helpers of the security tests: SIDs from their text, access lists built byte by byte or
// from entries and read back as text, and a thread impersonating a token for its scope.
#include <windows.h>
#include <sddl.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/Strings.h"
#include "system/AccessList.h"
#include "system/RunTimeSid.h"

inline RunTime::Sid sidOf(const wchar_t* text) {
  PSID sid = nullptr;
  if (!ConvertStringSidToSidW(text, &sid)) throw std::runtime_error("bad SID text");
  RunTime::Sid copy(sid);
  LocalFree(sid);
  return copy;
}

constexpr DWORD kBothObjectGuids = ACE_OBJECT_TYPE_PRESENT | ACE_INHERITED_OBJECT_TYPE_PRESENT;

// Where the SID of an entry of `type` starts: after the GUIDs that the object flags name
// for the object types.
inline size_t sidStartOf(BYTE type, DWORD objectFlags) {
  if (type < 5 || type > 8) return 8;
  return 12 + ((objectFlags & ACE_OBJECT_TYPE_PRESENT) ? 16 : 0) +
         ((objectFlags & ACE_INHERITED_OBJECT_TYPE_PRESENT) ? 16 : 0);
}

// An entry of any type: for the object types the object flags, then the GUIDs they name
// (zero), so that with both GUIDs the SID starts at byte 44.
inline std::vector<BYTE> rawAce(BYTE type, BYTE flags, ACCESS_MASK mask, const wchar_t* sid,
                                DWORD objectFlags = kBothObjectGuids) {
  const RunTime::Sid owner = sidOf(sid);
  const bool object = type >= 5 && type <= 8;
  const size_t sidStart = sidStartOf(type, objectFlags);
  std::vector<BYTE> bytes(sidStart + owner.length());
  bytes[0] = type;
  bytes[1] = flags;
  const WORD size = WORD(bytes.size());
  std::memcpy(&bytes[2], &size, 2);
  std::memcpy(&bytes[4], &mask, 4);
  if (object) std::memcpy(&bytes[8], &objectFlags, 4);
  std::memcpy(&bytes[sidStart], owner.get(), owner.length());
  return bytes;
}

// An ACL of revision 4 holding the entries as they are, in the order given.
inline std::vector<BYTE> rawAcl(const std::vector<std::vector<BYTE>>& entries) {
  size_t size = sizeof(ACL);
  for (const auto& entry : entries) size += entry.size();
  std::vector<BYTE> buffer(size);
  InitializeAcl(reinterpret_cast<PACL>(buffer.data()), DWORD(size), ACL_REVISION_DS);
  for (const auto& entry : entries)
    AddAce(reinterpret_cast<PACL>(buffer.data()), ACL_REVISION_DS, MAXDWORD, const_cast<BYTE*>(entry.data()),
           DWORD(entry.size()));
  return buffer;
}

// A list of the entries, added one by one as the module adds them.
inline RunTime::AccessList listOf(const std::vector<RunTime::Ace>& entries) {
  RunTime::AccessList list;
  for (const RunTime::Ace& entry : entries) list.add(entry);
  return list;
}

inline const ACL* aclOf(const std::vector<BYTE>& buffer) { return reinterpret_cast<const ACL*>(buffer.data()); }

// Each entry as "type/flags/mask/SID", flags and mask in hexadecimal.
inline std::vector<std::wstring> describe(const ACL* acl) {
  std::vector<std::wstring> lines;
  for (DWORD i = 0; acl && i < acl->AceCount; ++i) {
    void* ace = nullptr;
    GetAce(const_cast<PACL>(acl), i, &ace);
    const BYTE* bytes = static_cast<const BYTE*>(ace);
    ACCESS_MASK mask;
    std::memcpy(&mask, bytes + 4, 4);
    DWORD objectFlags;
    std::memcpy(&objectFlags, bytes + 8, 4);
    lines.push_back(formatString(L"%d/%x/%08x/", int(bytes[0]), int(bytes[1]), unsigned(mask)) +
                    RunTime::Sid(PSID(const_cast<BYTE*>(bytes + sidStartOf(bytes[0], objectFlags)))).toString());
  }
  return lines;
}

// The calling thread runs under `token` (an impersonation token) until the end of the scope.
class Impersonation {
 public:
  explicit Impersonation(HANDLE token) { active_ = SetThreadToken(nullptr, token) != FALSE; }
  ~Impersonation() { RevertToSelf(); }
  Impersonation(const Impersonation&) = delete;
  Impersonation& operator=(const Impersonation&) = delete;
  bool active() const { return active_; }

 private:
  bool active_;
};
