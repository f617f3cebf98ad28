#include "fs/FileSecurity.h"

#include <aclapi.h>

#include "fs/VFileName.h"
#include "runtime/LocalMemory.h"
#include "runtime/Strings.h"
#include "runtime/Sync.h"
#include "runtime/Thread.h"
#include "runtime/vexception.h"

void getFileSecurityInfo(const std::wstring& path, SECURITY_INFORMATION information, PSID* owner, PSID* group,
                         PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
  const DWORD status = GetNamedSecurityInfoW(VFileName::toExtendedPath(path).c_str(), SE_FILE_OBJECT, information, owner,
                                             group, dacl, sacl, descriptor);
  if (status != ERROR_SUCCESS)
    throwOsError(formatString(L"GetNamedSecurityInfo(%s)", path), status, VLOC("getFileSecurityInfo"));
}

void setFileAccess(const std::wstring& path, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor) {
  if (!SetFileSecurityW(VFileName::toExtendedPath(path).c_str(), information, descriptor))
    throwOsError(formatString(L"SetFileSecurity(%s)", path), GetLastError(), VLOC("setFileAccess"));
}

namespace {

VHandle adjustableToken() {
  const DWORD access = TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY;
  HANDLE token = nullptr;
  // An impersonating thread is checked against its own token, so that one is tried first. TRUE has
  // the open itself checked against the process's identity.
  if (OpenThreadToken(GetCurrentThread(), access, TRUE, &token)) return VHandle(token);
  // Only a missing thread token leads on to the process token; after another error the fallback
  // would change a token the thread does not use.
  if (GetLastError() != ERROR_NO_TOKEN) throwOsError(L"OpenThreadToken", GetLastError(), VLOC("setPrivilege"));
  if (!OpenProcessToken(GetCurrentProcess(), access, &token))
    throwOsError(L"OpenProcessToken", GetLastError(), VLOC("setPrivilege"));
  return VHandle(token);
}

const SECURITY_INFORMATION kCopiedParts = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

// The owner stays the caller's where the token may not give it away.
void writeCopiedSecurity(const std::wstring& destination, PSECURITY_DESCRIPTOR descriptor) {
  if (SetFileSecurityW(VFileName::toExtendedPath(destination).c_str(), kCopiedParts, descriptor)) return;
  if (GetLastError() != ERROR_INVALID_OWNER)
    throwOsError(formatString(L"SetFileSecurity(%s)", destination), GetLastError(), VLOC("copyFileSecurity"));
  setFileAccess(destination, GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, descriptor);
}

// The owner, group and access list of the file in self-relative form, into `descriptor`.
void readCopiedSecurity(const std::wstring& path, std::vector<BYTE>& descriptor) {
  const std::wstring extended = VFileName::toExtendedPath(path);
  if (descriptor.empty()) descriptor.resize(512);
  DWORD needed = 0;
  while (!GetFileSecurityW(extended.c_str(), kCopiedParts, descriptor.data(), DWORD(descriptor.size()), &needed)) {
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= descriptor.size())
      throwOsError(formatString(L"GetFileSecurity(%s)", path), GetLastError(), VLOC("FileSecurityCarrier::carry"));
    descriptor.resize(needed);
  }
  descriptor.resize(GetSecurityDescriptorLength(descriptor.data()));
}

}  // namespace

void copyFileSecurity(const std::wstring& source, const std::wstring& destination) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  getFileSecurityInfo(source, kCopiedParts, nullptr, nullptr, nullptr, nullptr, &descriptor);
  const LocalPtr<void> owned(descriptor);
  writeCopiedSecurity(destination, descriptor);
}

class FileSecurityCarrier::Worker : public VThread {
 public:
  explicit Worker(FileSecurityCarrier& carrier) : VThread(&Worker::start), carrier_(carrier) {}

 private:
  static unsigned __stdcall start(void* self) {
    static_cast<Worker*>(self)->carrier_.work();
    return 0;
  }

  FileSecurityCarrier& carrier_;
};

namespace {
// At most this many copies wait for their security: the queue must not grow with the tree.
constexpr size_t kQueuedCopies = 256;
}  // namespace

// The worker acts with the caller's impersonation token, when it has one.
FileSecurityCarrier::FileSecurityCarrier() : queued_(false, false), taken_(false, false) {
  HANDLE token = nullptr;
  if (OpenThreadToken(GetCurrentThread(), TOKEN_IMPERSONATE, TRUE, &token)) token_.reset(token);
  worker_.reset(new Worker(*this));
  worker_->begin();
}

FileSecurityCarrier::~FileSecurityCarrier() {
  {
    const CriticalSectionLock lock(section_);
    closed_ = true;
  }
  queued_.set();
  WaitForSingleObject(worker_->handle(), INFINITE);
}

void FileSecurityCarrier::carry(const std::wstring& source, const std::wstring& destination) {
  for (;;) {
    {
      const CriticalSectionLock lock(section_);
      if (queue_.size() < kQueuedCopies) {
        queue_.push_back({source, destination});
        break;
      }
    }
    taken_.lock();
  }
  queued_.set();
}

std::vector<FileSecurityCarrier::Failure> FileSecurityCarrier::finish() {
  {
    const CriticalSectionLock lock(section_);
    closed_ = true;
  }
  queued_.set();
  waitForSingleObject(worker_->handle(), INFINITE);
  return std::move(failures_);
}

void FileSecurityCarrier::work() {
  if (token_.valid()) SetThreadToken(nullptr, token_.get());
  for (;;) {
    Copy copy;
    {
      const CriticalSectionLock lock(section_);
      if (queue_.empty() && closed_) return;
      if (!queue_.empty()) {
        copy = std::move(queue_.front());
        queue_.pop_front();
      }
    }
    if (copy.source.empty()) {
      WaitForSingleObject(queued_.handle(), INFINITE);
      continue;
    }
    taken_.set();
    try {
      carryNow(copy);
    } catch (const vexception& e) {
      fail(copy, e);
    } catch (const std::exception& e) {
      fail(copy, vexception(wstr(e.what(), CP_ACP), VLOC("FileSecurityCarrier::work")));
    }
  }
}

void FileSecurityCarrier::fail(const Copy& copy, const vexception& error) {
  DeleteFileW(VFileName::toExtendedPath(copy.destination).c_str());
  const CriticalSectionLock lock(section_);
  failures_.push_back({copy.source, copy.destination, error});
}

void FileSecurityCarrier::carryNow(const Copy& copy) {
  readCopiedSecurity(copy.source, source_);
  const std::wstring folder = VFileName::removeFileSpec(copy.destination);
  if (folder != folder_ || natural_.empty()) {
    readCopiedSecurity(copy.destination, natural_);
    folder_ = folder;
  }
  if (source_ != natural_) writeCopiedSecurity(copy.destination, source_.data());
}

void setPrivilege(const std::wstring& name, bool enable) {
  const VHandle token = adjustableToken();
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  // Zero disables the privilege but leaves it in the token, so it can be enabled again.
  privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
  if (!LookupPrivilegeValueW(nullptr, name.c_str(), &privileges.Privileges[0].Luid))
    throwOsError(L"LookupPrivilegeValue", GetLastError(), VLOC("setPrivilege"));
  // Success with ERROR_NOT_ALL_ASSIGNED means the token does not hold the privilege.
  SetLastError(ERROR_SUCCESS);
  // FALSE limits the change to the listed privilege; TRUE would disable all of them.
  if (!AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr) || GetLastError() != ERROR_SUCCESS)
    throwOsError(L"AdjustTokenPrivileges", GetLastError(), VLOC("setPrivilege"));
}
