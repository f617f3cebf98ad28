#pragma once
// Security identifiers of the RunTime family: an owned copy of a SID's bytes with its
// account name looked up once; failures raise through RunTime::throwError.
#include <windows.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace RunTime {

class Sid {
 public:
  // Built from an authority and up to eight sub-authorities.
  Sid(const SID_IDENTIFIER_AUTHORITY& authority, std::initializer_list<DWORD> subAuthorities);
  // A copy of the bytes of a valid SID.
  explicit Sid(PSID sid);

  static Sid localSystem();     // S-1-5-18
  static Sid administrators();  // S-1-5-32-544
  static Sid users();           // S-1-5-32-545
  static Sid guests();          // S-1-5-32-546
  static Sid everyone();        // S-1-1-0
  // The owner, or the user, of the calling thread's token, or of the process token when
  // the thread has none.
  static Sid tokenOwner();
  static Sid tokenUser();
  // The user of the token of `process`.
  static Sid tokenUser(HANDLE process);

  PSID get() const { return PSID(bytes_.data()); }
  operator PSID() const { return get(); }
  DWORD length() const { return DWORD(bytes_.size()); }
  bool operator==(const Sid& other) const { return bytes_ == other.bytes_; }
  bool operator!=(const Sid& other) const { return !(*this == other); }

  // "S-1-..."
  std::wstring toString() const;
  // The account of the SID on `system` (the local one when empty), looked up on first use;
  // an unmapped SID raises NoneMappedException.
  const std::wstring& accountName(const std::wstring& system = std::wstring()) const;
  const std::wstring& domainName(const std::wstring& system = std::wstring()) const;
  SID_NAME_USE accountType(const std::wstring& system = std::wstring()) const;

 private:
  void lookup(const std::wstring& system) const;

  std::vector<BYTE> bytes_;
  mutable bool looked_ = false;
  mutable std::wstring system_, name_, domain_;
  mutable SID_NAME_USE type_ = SidTypeUnknown;
};

}  // namespace RunTime
