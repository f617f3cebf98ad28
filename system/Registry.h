#pragma once
// The registry as the module uses it: a key object with string and DWORD values, and
// path functions that read one value, test a key or write one DWORD. The value readers
// return the platform's status and leave the output alone unless it is 0.
#include <windows.h>

#include <string>

namespace registry {

// The panel's settings, under HKEY_LOCAL_MACHINE in the 32-bit view.
inline constexpr wchar_t configurationKey[] = L"SOFTWARE\\Tevra\\KDX Config\\Config";
// READ_CONTROL | KEY_WOW64_32KEY | KEY_QUERY_VALUE: how the configuration key is opened.
constexpr REGSAM configurationAccess = 0x20201;

// View selectors of the path functions.
enum View : unsigned { callerView = 0, view32 = 1, view64 = 2 };
// The access bit of a view selector: 1 the 32-bit view, 2 or 3 the 64-bit view, else none.
REGSAM viewAccess(unsigned view);

// The text with every %NAME% of a set variable replaced by its value; failures raise.
std::wstring expandEnvironmentStrings(const std::wstring& text);

// Owns one open key handle.
class key {
 public:
  key() = default;
  // Opens (openOnly) or creates the key; failures raise.
  key(HKEY root, const std::wstring& subKey, REGSAM desiredAccess, bool openOnly);
  ~key();
  key(const key&) = delete;
  key& operator=(const key&) = delete;

  // Takes ownership of `handle`, closing the key held before.
  void reset(HKEY handle = nullptr) noexcept;
  HKEY get() const { return handle_; }

  // A REG_SZ or REG_EXPAND_SZ value (the latter expanded).
  LONG lookup(const std::wstring& valueName, std::wstring& value) const;
  LONG lookup(const std::wstring& valueName, DWORD& value) const;
  void set(const std::wstring& valueName, const std::wstring& value);
  void set(const std::wstring& valueName, DWORD value);

 private:
  HKEY handle_ = nullptr;
};

void create(HKEY root, const std::wstring& subKey, key& target, REGSAM desiredAccess);
void open(HKEY root, const std::wstring& subKey, key& target, REGSAM desiredAccess);

LONG lookup(HKEY root, const std::wstring& subKey, const std::wstring& valueName, DWORD& value, unsigned view);
// Accepts `expectedType`, and REG_SZ and REG_EXPAND_SZ in place of each other.
LONG lookup(HKEY root, const std::wstring& subKey, const std::wstring& valueName, std::wstring& value,
            DWORD expectedType, unsigned view);
// The REG_SZ value; any non-zero status raises.
std::wstring getstr(HKEY root, const std::wstring& subKey, const std::wstring& valueName, unsigned view);
bool keyExists(HKEY root, const std::wstring& subKey, unsigned view);
// Creates the key when needed; the platform's status, never raises.
LONG writeDWORD(HKEY root, const std::wstring& subKey, const std::wstring& valueName, DWORD value,
                unsigned view) noexcept;

}  // namespace registry
