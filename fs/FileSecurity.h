#pragma once
// Security of single files and the privileges of the calling thread's token, in the
// vexception family.
#include <windows.h>

#include <string>
#include <vector>

#include "system/RunTimeSid.h"

// The named-security query for a file; `descriptor` receives the block that holds the
// parts and is freed by the caller with LocalFree. Out pointers may be null.
void getFileSecurityInfo(const std::wstring& path, SECURITY_INFORMATION information, PSID* owner, PSID* group,
                         PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor);
// Writes the `information` parts of the descriptor to the file.
void setFileAccess(const std::wstring& path, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor);
// Gives `destination` the owner, group and access list of `source`; the owner stays the
// caller's where the token may not give it away.
void copyFileSecurity(const std::wstring& source, const std::wstring& destination);
// Carries the owner, group and access list of files over to their copies, reading each
// source once and writing only where the copy would not get them by itself: a protected
// access list, an entry of the file's own (not inherited), or an owner other than the
// caller's. The copy's folder is expected to carry its source folder's security already.
class FileSecurityCarrier {
 public:
  FileSecurityCarrier();
  void carry(const std::wstring& source, const std::wstring& destination);

 private:
  bool isDefault(PSECURITY_DESCRIPTOR descriptor) const;

  RunTime::Sid owner_;
  std::vector<BYTE> buffer_;
};
// Enables or disables one privilege in the thread's token, or the process token when the
// thread has none; a privilege the token does not hold raises with error 1300.
void setPrivilege(const std::wstring& name, bool enable);
