#pragma once
// Owners of the service control manager's handles, for the service operations only.
#include <windows.h>

#include <string>
#include <utility>

#include "runtime/vexception.h"

// One connection to the service control manager; every operation opens its own.
class servicemanager {
 public:
  // Raises "OpenSCManager".
  servicemanager(DWORD access, const wchar_t* machine, const wchar_t* database);
  ~servicemanager();
  servicemanager(const servicemanager&) = delete;
  servicemanager& operator=(const servicemanager&) = delete;

  SC_HANDLE get() const { return handle_; }

 private:
  SC_HANDLE handle_;
};

namespace service {

// One service handle; none when opening failed (the error is then in GetLastError()).
class ServiceHandle {
 public:
  ServiceHandle(const servicemanager& manager, const std::wstring& name, DWORD access)
      : handle_(OpenServiceW(manager.get(), name.c_str(), access)) {}
  ~ServiceHandle() {
    if (handle_) CloseServiceHandle(handle_);
  }
  ServiceHandle(ServiceHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  ServiceHandle& operator=(ServiceHandle&&) = delete;

  SC_HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  SC_HANDLE handle_;
};

// The service opened with `access`; raises "OpenService '<name>'" at `location`.
ServiceHandle openService(const servicemanager& manager, const std::wstring& name, DWORD access,
                          ThrowLocation location);

}  // namespace service
