#include "actions/WriteRegistryDWORD.h"

#include "actions/text/ActionTypes.h"
#include "runtime/Boundary.h"
#include "runtime/Strings.h"
#include "runtime/text/TextUtil.h"
#include "runtime/vexception.h"
#include "system/Registry.h"

WriteRegistryDWORD::WriteRegistryDWORD(HKEY root, std::wstring keyPath, std::wstring valueName, DWORD value,
                                       std::wstring text)
    : NoRollbackAction(std::move(text)),
      root_(root),
      keyPath_(std::move(keyPath)),
      valueName_(std::move(valueName)),
      value_(value) {}

std::unique_ptr<Action> WriteRegistryDWORD::CreateAction(const std::wstring& parameters, const std::wstring& text) {
  const std::vector<std::wstring> pieces = splitParameters(parameters);
  if (!actionTypeRule(ActionTypeId::writeRegistryDWORD).accepts(pieces.size()))
    throw vexception(L"Invalid arguments on call WriteRegistryDWORD", VLOC("WriteRegistryDWORD::CreateAction"));
  const RegistryRoot root = registryRoot(pieces[0]);
  if (root == RegistryRoot::unknown)
    throw vexception(L"Invalid registry root " + pieces[0] + L" at call WriteRegistryDWORD",
                     VLOC("WriteRegistryDWORD::CreateAction"));
  uint32_t value = 0;
  if (!dwordDecimal(pieces[3], value))
    throw vexception(L"Invalid DWORD value " + pieces[3] +
                         L" at call WriteRegistryDWORD: it lies beyond 0 to 4294967295 and -2147483648 to -1",
                     VLOC("WriteRegistryDWORD::CreateAction"));
  return std::make_unique<WriteRegistryDWORD>(root == RegistryRoot::classesRoot ? HKEY_CLASSES_ROOT : HKEY_LOCAL_MACHINE,
                                              pieces[1], pieces[2], value, text);
}

void WriteRegistryDWORD::Commit(vmsi&) {
  VBOUNDARY("WriteRegistryDWORD::Commit", [&] { return formatString(L"Write %s\\%s", keyPath_, valueName_); }, [&] {
    const LONG status = registry::writeDWORD(root_, keyPath_, valueName_, value_, registry::view32);
    if (status != ERROR_SUCCESS)
      throwOsError(formatString(L"Set Registry value %s to DWORD(%d)", keyPath_, int(value_)), DWORD(status),
                   VLOC("WriteRegistryDWORD::Commit"));
  });
}
