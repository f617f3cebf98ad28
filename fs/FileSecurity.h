#pragma once
// Security of single files and the privileges of the calling thread's token, in the
// vexception family.
#include <windows.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "runtime/Sync.h"
#include "runtime/vexception.h"

// The named-security query for a file; `descriptor` receives the block that holds the
// parts and is freed by the caller with LocalFree. Out pointers may be null.
void getFileSecurityInfo(const std::wstring& path, SECURITY_INFORMATION information, PSID* owner, PSID* group,
                         PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor);
// Writes the `information` parts of the descriptor to the file.
void setFileAccess(const std::wstring& path, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor);
// Gives `destination` the owner, group and access list of `source`; the owner stays the
// caller's where the token may not give it away.
void copyFileSecurity(const std::wstring& source, const std::wstring& destination);
// Carries the owner, group and access list of files over to their copies, on a thread of
// its own beside the next copies: reads each source once and writes only where the copy
// would not get them by itself. What a new file gets in a folder is the same for every file
// that this process creates there: it is read from the first copy in each folder.
class FileSecurityCarrier {
 public:
  struct Failure {
    std::wstring source, destination;
    vexception error;
  };

  FileSecurityCarrier();
  // Waits for what is queued.
  ~FileSecurityCarrier();
  FileSecurityCarrier(const FileSecurityCarrier&) = delete;
  FileSecurityCarrier& operator=(const FileSecurityCarrier&) = delete;

  // Queues a copy just made; waits while the queue is full.
  void carry(const std::wstring& source, const std::wstring& destination);
  // Waits for the queue; the copies that did not get their source's security, deleted.
  std::vector<Failure> finish();

 private:
  struct Copy {
    std::wstring source, destination;
  };
  class Worker;

  void work();
  void carryNow(const Copy& copy);
  void fail(const Copy& copy, const vexception& error);

  CriticalSection section_;
  VEvent queued_, taken_;
  std::deque<Copy> queue_;
  bool closed_ = false;
  std::vector<Failure> failures_;
  std::wstring folder_;
  std::vector<BYTE> source_, natural_;
  VHandle token_;
  std::unique_ptr<Worker> worker_;
};
// Enables or disables one privilege in the thread's token, or the process token when the
// thread has none; a privilege the token does not hold raises with error 1300.
void setPrivilege(const std::wstring& name, bool enable);
