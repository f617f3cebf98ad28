#include "system/Registry.h"

#include <algorithm>
#include <vector>

#include "runtime/Strings.h"
#include "runtime/vexception.h"

namespace registry {
namespace {

bool isString(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

// The value's type and its text up to the first zero character or the end of the data.
LONG queryText(HKEY handle, const std::wstring& valueName, DWORD& type, std::wstring& text) {
  DWORD longest = 0;
  LONG status = RegQueryInfoKeyW(handle, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 &longest, nullptr, nullptr);
  if (status != ERROR_SUCCESS) return status;
  // The longest data of the key's values sets the size, plus one character. If that is 8 bytes,
  // the buffer gets 8 / 2 + 1 = 5 characters.
  std::vector<wchar_t> data(longest / sizeof(wchar_t) + 1);
  DWORD size = DWORD(data.size() * sizeof(wchar_t));
  // A value that grew since the size was asked for comes back as an error status, not as cut text.
  status = RegQueryValueExW(handle, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
  if (status != ERROR_SUCCESS) return status;
  const wchar_t* begin = data.data();
  // Registry text need not end in a zero, so the search is bounded by the size actually read.
  const wchar_t* end = begin + size / sizeof(wchar_t);
  text.assign(begin, std::find(begin, end, L'\0'));
  return ERROR_SUCCESS;
}

LONG acceptText(DWORD type, const std::wstring& text, bool accepted, const std::wstring& shownName, std::wstring& value) {
  if (!accepted) throw vexception(L"RegQueryValueEx invalid type of '" + shownName + L"'", VLOC("registry::lookup"));
  value = type == REG_EXPAND_SZ ? expandEnvironmentStrings(text) : text;
  return ERROR_SUCCESS;
}

// Reads into a local and copies it out last, so value changes only when status, type and size are
// all right. The shown name serves the messages alone and may carry the key's path.
LONG queryDword(HKEY handle, const std::wstring& valueName, const std::wstring& shownName, DWORD& value) {
  DWORD type = REG_NONE, data = 0, size = sizeof data;
  const LONG status =
      RegQueryValueExW(handle, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
  if (status != ERROR_SUCCESS) return status;
  if (type == REG_DWORD && size != sizeof data)
    throw vexception(L"RegQueryValueEx invalid size of '" + shownName + L"'", VLOC("registry::lookup"));
  if (type != REG_DWORD)
    throw vexception(L"RegQueryValueEx invalid type of '" + shownName + L"'", VLOC("registry::lookup"));
  value = data;
  return ERROR_SUCCESS;
}

// A missing key or denied access is returned, not raised, and leaves the target as it was.
LONG openForQuery(HKEY root, const std::wstring& subKey, unsigned view, key& target) {
  HKEY handle = nullptr;
  const LONG status = RegOpenKeyExW(root, subKey.c_str(), 0, KEY_QUERY_VALUE | viewAccess(view), &handle);
  if (status == ERROR_SUCCESS) target.reset(handle);
  return status;
}

}  // namespace

std::wstring expandEnvironmentStrings(const std::wstring& text) {
  DWORD size = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  std::vector<wchar_t> buffer;
  // The environment may grow between the size query and the expansion: ask again then.
  while (size != 0 && size > buffer.size()) {
    buffer.resize(size_t(size) + 1);
    size = ExpandEnvironmentStringsW(text.c_str(), buffer.data(), DWORD(buffer.size()));
  }
  if (size == 0)
    throwOsError(formatString(L"ExpandEnvironmentStrings(%s)", text), GetLastError(),
                 VLOC("registry::expandEnvironmentStrings"));
  return buffer.data();
}

// The result is meant to be combined with other access rights. For any other view it is 0, which
// leaves the choice to the platform's default for the process.
REGSAM viewAccess(unsigned view) {
  if (view == view32) return KEY_WOW64_32KEY;
  if (view == 2 || view == 3) return KEY_WOW64_64KEY;
  return 0;
}

key::key(HKEY root, const std::wstring& subKey, REGSAM desiredAccess, bool openOnly) {
  if (openOnly)
    open(root, subKey, *this, desiredAccess);
  else
    create(root, subKey, *this, desiredAccess);
}

key::~key() { reset(); }

// Takes ownership of the handle and closes the one held before, so passing the handle already held
// would leave a closed one behind.
void key::reset(HKEY handle) noexcept {
  if (handle_) RegCloseKey(handle_);
  handle_ = handle;
}

LONG key::lookup(const std::wstring& valueName, std::wstring& value) const {
  DWORD type = REG_NONE;
  std::wstring text;
  const LONG status = queryText(handle_, valueName, type, text);
  if (status != ERROR_SUCCESS) return status;
  // Either string type is accepted here, unlike in the free lookup, where the caller names the
  // type.
  return acceptText(type, text, isString(type), valueName, value);
}

LONG key::lookup(const std::wstring& valueName, DWORD& value) const {
  return queryDword(handle_, valueName, valueName, value);
}

void key::set(const std::wstring& valueName, const std::wstring& value) {
  // The size is in bytes and includes the closing zero: "abc" is stored as (3 + 1) * 2 = 8 bytes.
  const LONG status = RegSetValueExW(handle_, valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                     DWORD((value.size() + 1) * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS) throwOsError(L"RegSetValueEx valueName=" + valueName, DWORD(status), VLOC("registry::set"));
}

void key::set(const std::wstring& valueName, DWORD value) {
  const LONG status =
      RegSetValueExW(handle_, valueName.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  if (status != ERROR_SUCCESS) throwOsError(L"RegSetValueEx valueName=" + valueName, DWORD(status), VLOC("registry::set"));
}

// Opens the key when it exists and creates it otherwise; a created key outlasts a restart. On
// failure the target keeps its former key, because the error is raised before reset.
void create(HKEY root, const std::wstring& subKey, key& target, REGSAM desiredAccess) {
  HKEY handle = nullptr;
  const LONG status = RegCreateKeyExW(root, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, desiredAccess, nullptr,
                                      &handle, nullptr);
  if (status != ERROR_SUCCESS) throwOsError(L"RegCreateKeyEx subKey=" + subKey, DWORD(status), VLOC("registry::create"));
  target.reset(handle);
}

// Unlike create, raises when the key is missing.
void open(HKEY root, const std::wstring& subKey, key& target, REGSAM desiredAccess) {
  HKEY handle = nullptr;
  const LONG status = RegOpenKeyExW(root, subKey.c_str(), 0, desiredAccess, &handle);
  if (status != ERROR_SUCCESS) throwOsError(L"RegOpenKeyEx subKey=" + subKey, DWORD(status), VLOC("registry::open"));
  target.reset(handle);
}

LONG lookup(HKEY root, const std::wstring& subKey, const std::wstring& valueName, DWORD& value, unsigned view) {
  key opened;
  const LONG status = openForQuery(root, subKey, view, opened);
  if (status != ERROR_SUCCESS) return status;
  return queryDword(opened.get(), valueName, subKey + L"\\" + valueName, value);
}

LONG lookup(HKEY root, const std::wstring& subKey, const std::wstring& valueName, std::wstring& value,
            DWORD expectedType, unsigned view) {
  DWORD type = REG_NONE;
  std::wstring text;
  {
    key opened;
    const LONG status = openForQuery(root, subKey, view, opened);
    if (status != ERROR_SUCCESS) return status;
    const LONG read = queryText(opened.get(), valueName, type, text);
    if (read != ERROR_SUCCESS) return read;
  }
  // The two string types stand in for each other: expecting REG_SZ also admits REG_EXPAND_SZ. Any
  // other type has to match exactly, and its data is still read as text up to the first zero.
  const bool accepted = type == expectedType || (isString(type) && isString(expectedType));
  return acceptText(type, text, accepted, subKey + L"\\" + valueName, value);
}

// For values that must exist: a missing key or value raises here, where lookup would return the
// status.
std::wstring getstr(HKEY root, const std::wstring& subKey, const std::wstring& valueName, unsigned view) {
  std::wstring value;
  const LONG status = lookup(root, subKey, valueName, value, REG_SZ, view);
  if (status != ERROR_SUCCESS)
    throwOsError(L"lookup subKey=" + subKey + L" value=" + valueName, DWORD(status), VLOC("registry::getstr"));
  return value;
}

bool keyExists(HKEY root, const std::wstring& subKey, unsigned view) {
  HKEY handle = nullptr;
  // Every failure to open counts as false, denied access included.
  if (RegOpenKeyExW(root, subKey.c_str(), 0, READ_CONTROL | viewAccess(view), &handle) != ERROR_SUCCESS) return false;
  key opened;
  opened.reset(handle);
  return true;
}

// Creates the key when it is missing. Failures come back as a status because the function must not
// throw.
LONG writeDWORD(HKEY root, const std::wstring& subKey, const std::wstring& valueName, DWORD value,
                unsigned view) noexcept {
  HKEY handle = nullptr;
  const LONG status = RegCreateKeyExW(root, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                      KEY_SET_VALUE | viewAccess(view), nullptr, &handle, nullptr);
  if (status != ERROR_SUCCESS) return status;
  // Owns the handle until the return, so the key is closed after the value is written, whether or
  // not that worked.
  key created;
  created.reset(handle);
  return RegSetValueExW(handle, valueName.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

}  // namespace registry
