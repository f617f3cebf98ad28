#pragma once
// Security descriptors built from access entries, for the create calls of kernel objects.
#include <windows.h>
#include <aclapi.h>

#include <vector>

#include "runtime/LocalMemory.h"

struct AccessEntry {
  PSID trustee;
  DWORD mask;
  DWORD inheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  bool group = true;
};

class SecurityDescriptor {
 public:
  // Each entry sets its trustee's access, replacing whatever else would grant it; the owner
  // and the group are set when given (the descriptor keeps copies of them).
  explicit SecurityDescriptor(const std::vector<AccessEntry>& entries, PSID owner = nullptr, PSID group = nullptr);

  // Keeps inheritable entries of the parent out of an object created with it.
  void protectAccessList();

  PSECURITY_DESCRIPTOR get() const { return descriptor_.get(); }
  // For create calls; handles are not inherited.
  SECURITY_ATTRIBUTES attributes() const;

 private:
  LocalPtr<ACL> dacl_;
  LocalPtr<void> descriptor_;
  std::vector<BYTE> owner_, group_;
};
