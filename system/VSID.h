#pragma once
// Security identifiers of the vexception family: an owned SID of a well-known group and
// the account name of a SID.
#include <windows.h>

#include <string>

// Owns one SID allocated by the platform.
class VSID {
 public:
  ~VSID();
  VSID(VSID&& other) noexcept : sid_(other.sid_) { other.sid_ = nullptr; }
  VSID& operator=(VSID&&) = delete;
  VSID(const VSID&) = delete;
  VSID& operator=(const VSID&) = delete;

  // Everyone, S-1-1-0.
  static VSID everyone();
  // BUILTIN\Administrators, S-1-5-32-544.
  static VSID admins();
  // Local System, S-1-5-18.
  static VSID system();
  // The account name of `sid` on the local system, and its domain when asked.
  static std::wstring findAccount(PSID sid, std::wstring* domain = nullptr);

  PSID get() const { return sid_; }
  operator PSID() const { return sid_; }

 private:
  explicit VSID(PSID sid) : sid_(sid) {}
  PSID sid_;
};
