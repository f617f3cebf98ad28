// The registry wrapper against the prefix's real registry, each test in a key of its own.
#include <windows.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "runtime/vexception.h"
#include "support/Scratch.h"
#include "system/CachedSwitch.h"
#include "system/Registry.h"

namespace {

const HKEY LM = HKEY_LOCAL_MACHINE;

// An unexpected success gives an empty message, which also fails the caller's comparison.
// Exceptions not derived from vexception pass through to the test.
std::wstring failureMessage(const std::function<void()>& body) {
  try {
    body();
  } catch (const vexception& e) {
    return e.message();
  }
  ADD_FAILURE() << "nothing was thrown";
  return std::wstring();
}

TEST(Registry, expandEnvironmentStrings) {
  wchar_t root[MAX_PATH];
  ASSERT_NE(GetEnvironmentVariableW(L"SystemRoot", root, MAX_PATH), 0u);
  SetEnvironmentVariableW(L"TEVRA_LONG_VALUE", std::wstring(5000, L'v').c_str());
  EXPECT_EQ(registry::expandEnvironmentStrings(L"%SystemRoot%\\x"), std::wstring(root) + L"\\x");
  EXPECT_EQ(registry::expandEnvironmentStrings(L"<%TEVRA_LONG_VALUE%>"), L"<" + std::wstring(5000, L'v') + L">");
  EXPECT_EQ(registry::expandEnvironmentStrings(L"%TEVRA_NOT_SET%"), L"%TEVRA_NOT_SET%");
  EXPECT_EQ(registry::expandEnvironmentStrings(L""), L"");
}

TEST(Registry, viewSelector) {
  EXPECT_EQ(registry::viewAccess(1), REGSAM(KEY_WOW64_32KEY));
  EXPECT_EQ(registry::viewAccess(2), REGSAM(KEY_WOW64_64KEY));
  EXPECT_EQ(registry::viewAccess(3), REGSAM(KEY_WOW64_64KEY));
  EXPECT_EQ(registry::viewAccess(0), REGSAM(0));
  EXPECT_EQ(registry::viewAccess(4), REGSAM(0));
}

TEST(Registry, dwordLookups) {
  ScratchKey scratch;
  const DWORD one = 1, two[2] = {7, 8};
  const WORD shortValue = 5;
  scratch.setRaw(L"one", REG_DWORD, &one, sizeof one);
  scratch.setRaw(L"qword", REG_QWORD, two, sizeof two);
  scratch.setRaw(L"short", REG_DWORD, &shortValue, sizeof shortValue);
  scratch.setText(L"text", REG_SZ, L"1");
  scratch.setRaw(L"bigEndian", REG_DWORD_BIG_ENDIAN, &one, sizeof one);

  // 42 reveals whether a lookup wrote its result. A missing or oversized value comes back as a
  // status and leaves 42 in place, while a wrong type or too short a value throws.
  DWORD value = 42;
  EXPECT_EQ(registry::lookup(LM, scratch.subKey(), L"missing", value, registry::view64), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(value, 42u) << "a missing value leaves the default";
  // The QWORD's 8 bytes do not fit a 4-byte DWORD, so the status is ERROR_MORE_DATA, and no
  // exception about the type is raised.
  EXPECT_EQ(registry::lookup(LM, scratch.subKey(), L"qword", value, registry::view64), ERROR_MORE_DATA);
  EXPECT_EQ(value, 42u);
  EXPECT_EQ(registry::lookup(LM, scratch.subKey() + L"\\none", L"one", value, registry::view64), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(registry::lookup(LM, scratch.subKey(), L"one", value, registry::view64), ERROR_SUCCESS);
  EXPECT_EQ(value, 1u);

  const std::wstring shown = scratch.subKey() + L"\\";
  EXPECT_EQ(failureMessage([&] { registry::lookup(LM, scratch.subKey(), L"text", value, registry::view64); }),
            L"RegQueryValueEx invalid type of '" + shown + L"text'");
  EXPECT_EQ(failureMessage([&] { registry::lookup(LM, scratch.subKey(), L"bigEndian", value, registry::view64); }),
            L"RegQueryValueEx invalid type of '" + shown + L"bigEndian'");
  EXPECT_EQ(failureMessage([&] { registry::lookup(LM, scratch.subKey(), L"short", value, registry::view64); }),
            L"RegQueryValueEx invalid size of '" + shown + L"short'");

  registry::key opened(LM, scratch.subKey(), KEY_QUERY_VALUE | KEY_WOW64_64KEY, true);
  EXPECT_EQ(failureMessage([&] { opened.lookup(L"short", value); }), L"RegQueryValueEx invalid size of 'short'");
  EXPECT_EQ(failureMessage([&] { opened.lookup(L"text", value); }), L"RegQueryValueEx invalid type of 'text'");
  EXPECT_EQ(opened.lookup(L"qword", value), ERROR_MORE_DATA);
}

TEST(Registry, stringLookupsByPath) {
  ScratchKey scratch;
  wchar_t root[MAX_PATH];
  ASSERT_NE(GetEnvironmentVariableW(L"SystemRoot", root, MAX_PATH), 0u);
  scratch.setText(L"expand", REG_EXPAND_SZ, L"%SystemRoot%\\x");
  scratch.setText(L"plain", REG_SZ, L"%SystemRoot%");
  scratch.setText(L"empty", REG_SZ, L"");
  // The byte counts are part of the cases: 10 bytes for a, null, b, null, null; 6 for abc with no
  // terminator; 10 for ab, null, cd, again with none.
  scratch.setRaw(L"multi", REG_MULTI_SZ, L"a\0b\0", 10);
  scratch.setRaw(L"unterminated", REG_SZ, L"abc", 6);
  scratch.setRaw(L"inner", REG_SZ, L"ab\0cd", 10);
  scratch.setRaw(L"longest", REG_BINARY, std::wstring(300, L'z').c_str(), 600);

  // The stored type decides whether variables are expanded, while the expected type only decides
  // what is accepted. So the expandable value works under either string type, and the plain one
  // keeps its percent signs even when REG_EXPAND_SZ is asked for. A null ends the result: ab,
  // null, cd gives ab, and the multi-string gives its first entry.
  struct Case {
    const wchar_t* name;
    DWORD expectedType;
    std::wstring result;
  } cases[] = {
      {L"expand", REG_SZ, std::wstring(root) + L"\\x"},
      {L"expand", REG_EXPAND_SZ, std::wstring(root) + L"\\x"},
      {L"plain", REG_EXPAND_SZ, L"%SystemRoot%"},
      {L"empty", REG_SZ, L""},
      {L"unterminated", REG_SZ, L"abc"},
      {L"inner", REG_SZ, L"ab"},
      {L"multi", REG_MULTI_SZ, L"a"},
  };
  for (const Case& c : cases) {
    std::wstring value = L"before";
    EXPECT_EQ(registry::lookup(LM, scratch.subKey(), c.name, value, c.expectedType, registry::view64), ERROR_SUCCESS);
    EXPECT_EQ(value, c.result) << c.name;
  }
  std::wstring value = L"before";
  EXPECT_EQ(registry::lookup(LM, scratch.subKey(), L"missing", value, REG_SZ, registry::view64), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(value, L"before");
  EXPECT_EQ(failureMessage([&] { registry::lookup(LM, scratch.subKey(), L"multi", value, REG_SZ, registry::view64); }),
            L"RegQueryValueEx invalid type of '" + scratch.subKey() + L"\\multi'");
}

TEST(Registry, keyObjectRoundTrip) {
  ScratchKey scratch;
  // The scratch object has not made the key yet; with false as the last argument this constructor
  // creates it. Query access is asked for as well, so the values can be read back.
  registry::key created(LM, scratch.subKey(), KEY_SET_VALUE | KEY_QUERY_VALUE | KEY_WOW64_64KEY, false);
  created.set(L"name", std::wstring(L"value"));
  created.set(L"number", DWORD(0x80000001));
  std::wstring text;
  DWORD number = 0;
  EXPECT_EQ(created.lookup(L"name", text), ERROR_SUCCESS);
  EXPECT_EQ(text, L"value");
  EXPECT_EQ(created.lookup(L"number", number), ERROR_SUCCESS);
  EXPECT_EQ(number, 0x80000001u);

  DWORD type = 0, size = 0;
  // The raw call is needed because lookup returns the text without its terminator. Five characters
  // and a null, at two bytes each, make 12.
  ASSERT_EQ(RegQueryValueExW(created.get(), L"name", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, DWORD(REG_SZ));
  EXPECT_EQ(size, 12u) << "the text and its terminator";

  scratch.setRaw(L"multi", REG_MULTI_SZ, L"a\0\0", 6);
  EXPECT_EQ(failureMessage([&] { created.lookup(L"multi", text); }), L"RegQueryValueEx invalid type of 'multi'");
  EXPECT_EQ(created.lookup(L"missing", text), ERROR_FILE_NOT_FOUND);
}

TEST(Registry, setWithoutWriteAccessRaises) {
  ScratchKey scratch;
  registry::key created(LM, scratch.subKey(), KEY_QUERY_VALUE | KEY_WOW64_64KEY, false);
  try {
    // The handle's own access decides: it was opened without KEY_SET_VALUE, so the write is
    // refused even for a user who may write there.
    created.set(L"name", DWORD(1));
    // FAIL returns from the test and does not throw, so the catch below cannot swallow it.
    FAIL() << "no exception";
  } catch (const VAccessDeniedException& e) {
    EXPECT_NE(e.message().find(L" at RegSetValueEx valueName=name"), std::wstring::npos);
  }
}

TEST(Registry, missingKeysAndValuesRaiseByCode) {
  ScratchKey scratch;
  registry::key opened;
  EXPECT_THROW(registry::open(LM, scratch.subKey(), opened, KEY_QUERY_VALUE | KEY_WOW64_64KEY), VFileNotFoundException);
  EXPECT_EQ(opened.get(), nullptr);
  try {
    // Unlike lookup, getstr raises the missing status as an exception. Here the key itself is
    // absent, which gives the same code 2 as a missing value.
    registry::getstr(LM, scratch.subKey(), L"absent", registry::view64);
    FAIL() << "no exception";
  } catch (const VFileNotFoundException& e) {
    EXPECT_NE(e.message().find(L"(Error code 2) at lookup subKey=" + scratch.subKey() + L" value=absent"),
              std::wstring::npos);
    EXPECT_EQ(e.trace().at(0).function, "registry::getstr");
  }
  EXPECT_FALSE(registry::keyExists(LM, scratch.subKey(), registry::view64));
}

TEST(Registry, writeDWORDCreatesTheKey) {
  ScratchKey scratch;
  const std::wstring deep = scratch.subKey() + L"\\a\\b";
  // Neither a nor b exists yet, nor the scratch key above them, so one call has to create the
  // whole path.
  EXPECT_EQ(registry::writeDWORD(LM, deep, L"flag", 9, registry::view64), ERROR_SUCCESS);
  EXPECT_TRUE(registry::keyExists(LM, deep, registry::view64));
  DWORD value = 0;
  EXPECT_EQ(registry::lookup(LM, deep, L"flag", value, registry::view64), ERROR_SUCCESS);
  EXPECT_EQ(value, 9u);
}

TEST(Registry, thirtyTwoBitViewLandsUnderWow6432Node) {
  ScratchKey redirected(registry::view32);
  EXPECT_EQ(registry::writeDWORD(LM, redirected.subKey(), L"flag", 3, registry::view32), ERROR_SUCCESS);
  // SOFTWARE has 8 characters, so substr(8) keeps the rest from its backslash on: SOFTWARE\X
  // becomes SOFTWARE\Wow6432Node\X. Reading that path through the 64-bit view shows where the
  // 32-bit write landed.
  const std::wstring mirror = L"SOFTWARE\\Wow6432Node" + redirected.subKey().substr(8);
  DWORD value = 0;
  EXPECT_EQ(registry::lookup(LM, mirror, L"flag", value, registry::view64), ERROR_SUCCESS);
  EXPECT_EQ(value, 3u);
  EXPECT_FALSE(registry::keyExists(LM, redirected.subKey(), registry::view64));
  EXPECT_TRUE(registry::keyExists(LM, redirected.subKey(), registry::view32));
}

// A reader that counts its calls and answers a scripted status, value or failure.
struct ScriptedRead {
  int* calls;
  long status;
  uint32_t value;
  bool fail;
  long operator()(uint32_t& out) const {
    ++*calls;
    if (fail) throw vexception(L"wrong type");
    if (status == 0) out = value;
    return status;
  }
};

TEST(CachedSwitch, readsOnEverySixteenthQueryAndCachesBetween) {
  CachedSwitch debug;
  int calls = 0;
  EXPECT_TRUE(debug.query(ScriptedRead{&calls, 0, 1, false}));
  // Queries 1 to 15 would see 0 if they read; still getting true shows that they answer from the
  // value cached by query 0.
  for (int i = 1; i < 16; ++i) EXPECT_TRUE(debug.query(ScriptedRead{&calls, 0, 0, false})) << i;
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(debug.query(ScriptedRead{&calls, 0, 0, false})) << "query 16 reads again";
  EXPECT_EQ(calls, 2);
}

TEST(CachedSwitch, missingValueKeepsTheCacheAndAFailingReadAnswersOff) {
  CachedSwitch debug;
  int calls = 0;
  const auto skipTo16 = [&] {
    // These 15 readers throw if called, and a read between the sixteenths would also show in the
    // final count.
    for (int i = 1; i < 16; ++i) debug.query(ScriptedRead{&calls, 0, 0, true});
  };
  EXPECT_FALSE(debug.query(ScriptedRead{&calls, ERROR_FILE_NOT_FOUND, 1, false})) << "initially off";
  skipTo16();
  EXPECT_TRUE(debug.query(ScriptedRead{&calls, 0, 5, false}));
  skipTo16();
  EXPECT_TRUE(debug.query(ScriptedRead{&calls, ERROR_FILE_NOT_FOUND, 0, false})) << "missing value keeps the cache";
  skipTo16();
  // In query 48 the read throws, and off is answered without being stored. Query 49 then answers
  // from the 5 cached by query 16.
  EXPECT_FALSE(debug.query(ScriptedRead{&calls, 0, 1, true})) << "a failing read answers off";
  EXPECT_TRUE(debug.query(ScriptedRead{&calls, 0, 0, true})) << "the cache itself stays on";
  // The four reads are queries 0, 16, 32 and 48 of the 50 made.
  EXPECT_EQ(calls, 4);
}

}  // namespace
