#pragma once
// The client of the panel's management service: a panel setting by name, and where an
// optional component (perl, php, python) is installed. The module shares one, created on
// first use and let go when the module unloads.
#include <cstdint>
#include <string>

#include "srvclient/vpipechannel.h"

class TevraSrvClient : public vpipechannel::client {
 public:
  // The pipe named by "kdxpipe" of the panel's configuration key; others for tests.
  TevraSrvClient();
  TevraSrvClient(std::wstring key, std::wstring valueName);

  // The shared client; the first call that succeeds builds and connects it.
  static TevraSrvClient& getInstance();

  // The setting's value, e.g. PRODUCT_ROOT_D, the panel's installation root.
  std::wstring getString(const std::wstring& name);
  // The service's answer about the package; with kind 2 its installation directory, empty
  // when it is not installed.
  std::wstring componentInfo(const std::wstring& package, int32_t kind);
};
