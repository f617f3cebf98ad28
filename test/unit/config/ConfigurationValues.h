#pragma once
// What the configuration tests change in the registry of the shared prefix, put back as it
// was when the test ends: values of the panel's configuration key, and whole key trees.
#include <windows.h>

#include <string>
#include <vector>

#include "system/Registry.h"

struct SavedValue {
  std::wstring name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// The values of an open key.
inline std::vector<SavedValue> keyValues(HKEY key) {
  std::vector<SavedValue> values;
  for (DWORD index = 0;; ++index) {
    wchar_t name[16384];
    DWORD nameLength = 16384, type = 0, size = 0;
    if (RegEnumValueW(key, index, name, &nameLength, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    SavedValue value{std::wstring(name, nameLength), type, std::vector<BYTE>(size)};
    nameLength = 16384;
    RegEnumValueW(key, index, name, &nameLength, nullptr, &type, value.data.data(), &size);
    values.push_back(value);
  }
  return values;
}

// A key of HKEY_LOCAL_MACHINE (in this 32-bit program's view) with its values and sub-keys,
// recreated as it was, or removed if it was absent.
class SavedKeyTree {
 public:
  explicit SavedKeyTree(const std::wstring& path) : path_(path) {
    HKEY key = nullptr;
    existed_ = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS;
    if (existed_) {
      tree_ = save(key, L"");
      RegCloseKey(key);
    }
  }
  ~SavedKeyTree() {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, path_.c_str());
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, path_.c_str());
    if (existed_) restore(path_, tree_);
  }
  SavedKeyTree(const SavedKeyTree&) = delete;
  SavedKeyTree& operator=(const SavedKeyTree&) = delete;

 private:
  struct Node {
    std::wstring name;
    std::vector<SavedValue> values;
    std::vector<Node> children;
  };

  static Node save(HKEY key, const std::wstring& name) {
    Node node{name, keyValues(key), {}};
    for (DWORD index = 0;; ++index) {
      wchar_t child[256];
      DWORD length = 256;
      if (RegEnumKeyExW(key, index, child, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      HKEY opened = nullptr;
      if (RegOpenKeyExW(key, child, 0, KEY_READ, &opened) != ERROR_SUCCESS) continue;
      node.children.push_back(save(opened, child));
      RegCloseKey(opened);
    }
    return node;
  }

  static void restore(const std::wstring& path, const Node& node) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
      return;
    for (const SavedValue& value : node.values)
      RegSetValueExW(key, value.name.c_str(), 0, value.type, value.data.data(), DWORD(value.data.size()));
    RegCloseKey(key);
    for (const Node& child : node.children) restore(path + L"\\" + child.name, child);
  }

  std::wstring path_;
  bool existed_ = false;
  Node tree_;
};

// Values of the panel's configuration key, in the 32-bit view as the module reads them. The
// whole "SOFTWARE\Tevra" tree of that view is put back afterwards.
class ConfigurationValues {
 public:
  ConfigurationValues() : saved_(L"SOFTWARE\\Tevra") {
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, registry::configurationKey, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                    nullptr, &key_, nullptr);
  }
  ~ConfigurationValues() { RegCloseKey(key_); }
  ConfigurationValues(const ConfigurationValues&) = delete;
  ConfigurationValues& operator=(const ConfigurationValues&) = delete;

  void setDword(const std::wstring& name, DWORD value) const { setRaw(name, REG_DWORD, &value, sizeof value); }
  void setText(const std::wstring& name, const std::wstring& text) const {
    setRaw(name, REG_SZ, text.c_str(), DWORD((text.size() + 1) * sizeof(wchar_t)));
  }
  void setRaw(const std::wstring& name, DWORD type, const void* data, DWORD size) const {
    RegSetValueExW(key_, name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
  }
  void remove(const std::wstring& name) const { RegDeleteValueW(key_, name.c_str()); }

 private:
  SavedKeyTree saved_;
  HKEY key_ = nullptr;
};
