// The event log and the console, seen from a second process. Wine's event log is a stub: here
// the registration shows in the keys it writes (the calls themselves are seen in test/e2e).
// The console is the probe's standard output.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogTestSupport.h"
#include "runtime/Strings.h"

namespace {

const wchar_t logKey[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Tevra";

std::wstring sourceKey() { return std::wstring(logKey) + L"\\tevra_log_probe.exe"; }

DWORD dword(const std::wstring& key, const wchar_t* name) {
  DWORD value = 0, size = sizeof value;
  return RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &size) == ERROR_SUCCESS
             ? value
             : DWORD(-1);
}

std::wstring text(const std::wstring& key, const wchar_t* name) {
  wchar_t value[1024];
  DWORD size = sizeof value;
  return RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size) == ERROR_SUCCESS
             ? std::wstring(value)
             : std::wstring(L"(none)");
}

TEST(EventLog, RegistrationWritesTheKeysOfTheLogAndTheSource) {
  SavedKeyTree saved(logKey);
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, logKey);
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, logKey);
  PanelRoot panel;
  EXPECT_EQ(Probe(L"1 3 registered").finish().exitCode, 0u);
  EXPECT_EQ(dword(logKey, L"MaxSize"), 0x800000u);
  EXPECT_EQ(dword(logKey, L"Retention"), 0u);
  EXPECT_EQ(dword(sourceKey(), L"TypesSupported"), 7u);
  EXPECT_EQ(text(sourceKey(), L"EventMessageFile"), panel.path() + L"\\admin\\bin64\\eventmsg.dll");
}

// An existing log key is left as it is.
TEST(EventLog, AnExistingLogKeyKeepsItsValues) {
  SavedKeyTree saved(logKey);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, logKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD size = 4096;
  RegSetValueExW(key, L"MaxSize", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&size), sizeof size);
  RegDeleteValueW(key, L"Retention");
  RegCloseKey(key);
  PanelRoot panel;
  EXPECT_EQ(Probe(L"1 3 registered").finish().exitCode, 0u);
  EXPECT_EQ(dword(logKey, L"MaxSize"), 4096u);
  EXPECT_EQ(dword(logKey, L"Retention"), DWORD(-1));
  EXPECT_EQ(dword(sourceKey(), L"TypesSupported"), 7u);
}

// A volatile log key takes no lasting source key below it: the registration fails.
TEST(EventLog, AFailingRegistrationLeavesTheOtherSinks) {
  SavedKeyTree saved(logKey);
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, logKey);
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, logKey);
  HKEY volatileKey = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, logKey, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
                            &volatileKey, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(volatileKey);
  PanelRoot panel;
  const std::wstring marker = L"unregistered-" + RunTime::newGuidString(true);
  const ProbeRun run = Probe(L"2 3 " + marker).finish();
  ASSERT_EQ(run.exitCode, 0u);
  EXPECT_EQ(text(sourceKey(), L"EventMessageFile"), L"(none)");
  size_t lines = 0;
  for (const FileLine& line : panel.debugLines()) lines += line.text == L"Error: " + marker;
  EXPECT_EQ(lines, 2u);
  EXPECT_EQ(run.output, cstr(marker + L"\n" + marker, CP_UTF8).insert(marker.size(), "\r"));
}

TEST(Console, MessagesInUtf8SeparatedByOneLineFeed) {
  PanelRoot panel;
  const ProbeRun run = Probe(L"1 0 info 1 warning 2 \"first r\x00e9sult\" 3 error 5 \"last \x20ac\"").finish();
  ASSERT_EQ(run.exitCode, 0u);
  // The C runtime writes the line feed of its text-mode output as CR LF.
  EXPECT_EQ(run.output, "first r\xc3\xa9sult\r\nerror\r\nlast \xe2\x82\xac");
}

}  // namespace
