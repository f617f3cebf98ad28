// "FormBINDKey" and "WriteRegistryDWORD": creation from parameters, the exact bytes written
// and the registry value in the 32-bit view.
#include <windows.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "actions/Action.h"
#include "actions/FormBINDKeyAction.h"
#include "actions/WriteRegistryDWORD.h"
#include "installer/vmsi.h"
#include "runtime/vexception.h"
#include "support/Scratch.h"

namespace {

// The expected bytes on disk, with CR LF line ends. The key file's content follows directly after
// them.
const char kHeader[] =
    "options {\r\n\tdefault-server\tlocalhost;\r\n\tdefault-key\trndc-key;\r\n};\r\n"
    "server localhost {\r\n\tkey\trndc-key;\r\n};\r\n";

// Binary mode keeps line ends and control characters as given. The temporary stream closes at the
// end of the statement, so the file is complete when the function returns.
void writeBytes(const std::wstring& path, const std::string& bytes) {
  std::ofstream(std::filesystem::path(path), std::ios::binary) << bytes;
}

// Binary mode shows the CR LF pairs and any Ctrl-Z that a text mode read would hide. A file that
// cannot be opened reads as an empty string.
std::string readBytes(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Returns the exception by value so that the caller can check message and trace. If nothing is
// thrown, the test is marked as failed and an empty exception lets the caller go on.
vexception creationFailure(const wchar_t* type, const std::wstring& parameters) {
  try {
    Action::CreateAction(type, parameters, L"text", true);
  } catch (const vexception& e) {
    return e;
  }
  ADD_FAILURE() << "created";
  return vexception(L"");
}

// Takes a finished action, so a test can build it with its constructor and bypass the parameter
// parsing. The session has handle 0: these actions are committed without a running installation.
vexception commitFailure(Action& action) {
  vmsi session(0, false);
  try {
    action.Commit(session);
  } catch (const vexception& e) {
    return e;
  }
  ADD_FAILURE() << "committed";
  return vexception(L"");
}

// Goes the whole way from the parameter string to the commit; an exception from either step leaves
// this function and fails the test.
void commit(const wchar_t* type, const std::wstring& parameters) {
  vmsi session(0, false);
  Action::CreateAction(type, parameters, L"text", true)->Commit(session);
}

// Exactly two pieces are needed, and empty ones do not count: ",,,x,," holds a single piece and is
// refused like "only".
TEST(FormBINDKey, wrongPieceCountsAreRefused) {
  for (const wchar_t* parameters : {L"", L"only", L"a,b,c", L",,,x,,"}) {
    const vexception e = creationFailure(L"FormBINDKey", parameters);
    EXPECT_EQ(e.message(), L"Invalid arguments on call FormBINDKeyAction");
    EXPECT_EQ(e.trace().at(0).function, "FormBINDKeyAction::CreateAction");
  }
}

TEST(FormBINDKey, emptyKeyFileGivesExactlyTheHeader) {
  ScratchFolder folder;
  writeBytes(folder / L"rndc.key", "");
  // The old file is longer than the header, so leftover bytes would show if it were overwritten
  // without being truncated.
  writeBytes(folder / L"rndc.conf", std::string(1000, 'o'));
  // The additional commas yield empty pieces, which are dropped; the configuration and key paths
  // remain as the two arguments.
  commit(L"FormBINDKey", L",," + (folder / L"rndc.conf") + L",," + (folder / L"rndc.key") + L",");
  EXPECT_EQ(readBytes(folder / L"rndc.conf"), kHeader) << "created or truncated";
}

TEST(FormBINDKey, keyFileIsCopiedInTextModeUpToCtrlZ) {
  ScratchFolder folder;
  // The input mixes LF and CR LF, and both come out as CR LF. Reading stops at the Ctrl-Z (0x1A),
  // so "after" is not copied. The literal is split there because the a of "after" would otherwise
  // be taken into the hexadecimal escape.
  writeBytes(folder / L"rndc.key", "key \"rndc-key\" {\n\talgorithm hmac-md5;\r\n\tsecret \"c2VjcmV0\";\n};\n\x1A" "after");
  commit(L"FormBINDKey", (folder / L"rndc.conf") + L"," + (folder / L"rndc.key"));
  EXPECT_EQ(readBytes(folder / L"rndc.conf"),
            std::string(kHeader) + "key \"rndc-key\" {\r\n\talgorithm hmac-md5;\r\n\tsecret \"c2VjcmV0\";\r\n};\r\n");
}

TEST(FormBINDKey, filesThatCannotBeOpenedFailTheAction) {
  ScratchFolder folder;
  writeBytes(folder / L"rndc.key", "k");
  const std::wstring unwritable = folder / L"missing\\rndc.conf", missingKey = folder / L"absent.key";
  // The key file exists here, so only the missing folder of the configuration can make the commit
  // fail.
  FormBINDKeyAction noConfiguration(unwritable, folder / L"rndc.key", L"text");
  EXPECT_NE(commitFailure(noConfiguration).message().find(L"'" + unwritable + L"' for writing"), std::wstring::npos);
  // This content must survive the failed commit, so the key file has to be opened before the
  // configuration is. Opening the configuration for writing first would already have emptied it.
  writeBytes(folder / L"rndc.conf", "previous configuration");
  FormBINDKeyAction noKey(folder / L"rndc.conf", missingKey, L"text");
  const vexception e = commitFailure(noKey);
  EXPECT_NE(e.message().find(L"'" + missingKey + L"' for reading"), std::wstring::npos);
  EXPECT_EQ(e.trace().back().function, "FormBINDKeyAction::Commit");
  EXPECT_EQ(readBytes(folder / L"rndc.conf"), "previous configuration");
}

// A DWORD may be written as an unsigned number or as a negative signed one, so the message names
// two ranges. The value appears as it was typed.
std::wstring beyondRange(const std::wstring& value) {
  return L"Invalid DWORD value " + value +
         L" at call WriteRegistryDWORD: it lies beyond 0 to 4294967295 and -2147483648 to -1";
}

// Windows ignores case and drops trailing blanks and dots in file names, and a hard link is a
// second name for the same file. Comparing the two path strings would miss these cases, and
// opening the configuration for writing would then empty the key file.
TEST(FormBINDKey, aConfigurationThatIsTheKeyFileIsRefusedAndTheKeyKept) {
  const std::string key = "key \"rndc-key\" {\r\n};\r\n";
  const struct {
    const char* name;
    const wchar_t* configuration;  // beside the key file rndc.conf
  } cases[] = {
      {"the same text", L"rndc.conf"},
      {"another case", L"RNDC.CONF"},
      {"a dot component", L".\\rndc.conf"},
      {"a hard link", L"linked.conf"},
      {"a trailing blank", L"rndc.conf "},
      {"a trailing dot", L"rndc.conf."},
      {"a separator doubled", L"sub\\..\\\\rndc.conf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    const std::wstring keyPath = folder / L"rndc.conf", configuration = folder / c.configuration;
    writeBytes(keyPath, key);
    // The link is created in each round, though only the "linked.conf" case uses it. ASSERT stops
    // the test if the volume cannot make links.
    ASSERT_TRUE(CreateHardLinkW((folder / L"linked.conf").c_str(), keyPath.c_str(), nullptr));
    CreateDirectoryW((folder / L"sub").c_str(), nullptr);
    FormBINDKeyAction action(configuration, keyPath, L"text");
    // The message shows both paths as they were passed in, not in a resolved form.
    EXPECT_EQ(commitFailure(action).message(),
              L"The configuration file '" + configuration + L"' is the key file '" + keyPath + L"'");
    EXPECT_EQ(readBytes(keyPath), key);
  }
}

// Four pieces are required, and the root must match exactly: "HKLM", "lm" and "LM " with a blank
// are all refused. 4294967296 is one above the largest unsigned value and -2147483649 one below
// the smallest signed one. All this is refused at creation, before anything is written.
TEST(WriteRegistryDWORD, wrongPieceCountsRootsAndValuesBeyondTheRangeAreRefused) {
  const struct {
    const wchar_t* parameters;
    std::wstring message;
  } cases[] = {
      {L"LM,SOFTWARE\\Example,Flag", L"Invalid arguments on call WriteRegistryDWORD"},
      {L"LM,SOFTWARE\\Example,Flag,1,2", L"Invalid arguments on call WriteRegistryDWORD"},
      {L"HKLM,SOFTWARE\\Example,Flag,1", L"Invalid registry root HKLM at call WriteRegistryDWORD"},
      {L"lm,SOFTWARE\\Example,Flag,1", L"Invalid registry root lm at call WriteRegistryDWORD"},
      {L"LM ,SOFTWARE\\Example,Flag,1", L"Invalid registry root LM  at call WriteRegistryDWORD"},
      {L"LM,SOFTWARE\\Example,Flag,4294967296", beyondRange(L"4294967296")},
      {L"LM,SOFTWARE\\Example,Flag,99999999999", beyondRange(L"99999999999")},
      {L"LM,SOFTWARE\\Example,Flag,-2147483649", beyondRange(L"-2147483649")},
  };
  for (const auto& c : cases) {
    const vexception e = creationFailure(L"WriteRegistryDWORD", c.parameters);
    EXPECT_EQ(e.message(), c.message);
    EXPECT_EQ(e.trace().at(0).function, "WriteRegistryDWORD::CreateAction");
  }
}

TEST(WriteRegistryDWORD, valuesLandInTheThirtyTwoBitView) {
  // Parsing takes the leading decimal number and ignores the rest: " +12x" gives 12, "0x10" stops
  // at the x and gives 0, and "abc" gives 0. Negative values are stored as their 32-bit pattern,
  // so "-2147483648" and "2147483648" both end up as 0x80000000.
  const struct {
    const wchar_t* text;
    DWORD stored;
  } cases[] = {{L"1", 1}, {L"-1", 0xFFFFFFFFu}, {L"abc", 0}, {L"0x10", 0}, {L" +12x", 12},
               {L"2147483648", 0x80000000u}, {L"4294967295", 0xFFFFFFFFu}, {L"-2147483648", 0x80000000u}};
  for (const auto& c : cases) {
    ScratchKey scratch(registry::view32);
    const std::wstring keyPath = scratch.subKey() + L"\\Example";
    commit(L"WriteRegistryDWORD", L"LM," + keyPath + L",Flag," + c.text);
    // A start value that no case stores, so a lookup that leaves the variable untouched cannot
    // pass as a match.
    DWORD value = 0x12345678;
    // substr(8) cuts off "SOFTWARE", so the scratch key's path has to begin with that word. The
    // rest is appended to Wow6432Node, where the 64-bit view shows the 32-bit keys.
    const std::wstring redirected = L"SOFTWARE\\Wow6432Node" + keyPath.substr(8);
    EXPECT_EQ(registry::lookup(HKEY_LOCAL_MACHINE, redirected, L"Flag", value, registry::view64), ERROR_SUCCESS);
    EXPECT_EQ(value, c.stored) << c.text;
    // The plain path must be absent from the 64-bit view, which proves that the value went to the
    // 32-bit view alone.
    EXPECT_FALSE(registry::keyExists(HKEY_LOCAL_MACHINE, keyPath, registry::view64));
  }
}

TEST(WriteRegistryDWORD, classesRoot) {
  // A new GUID in the name keeps the key apart from real classes and from earlier runs.
  const std::wstring keyPath = L"TevraTests-" + RunTime::newGuidString(true);
  commit(L"WriteRegistryDWORD", L"CR," + keyPath + L",Flag,7");
  DWORD value = 0;
  EXPECT_EQ(registry::lookup(HKEY_CLASSES_ROOT, keyPath, L"Flag", value, registry::view32), ERROR_SUCCESS);
  EXPECT_EQ(value, 7u);
  // This key is removed by hand, as no ScratchKey guards it. The checks above are EXPECTs, which
  // do not leave the function, so the deletion is reached even when one of them fails.
  RegDeleteKeyExW(HKEY_CLASSES_ROOT, keyPath.c_str(), KEY_WOW64_32KEY, 0);
}

TEST(WriteRegistryDWORD, registryFailureFailsTheAction) {
  ScratchKey scratch(registry::view32);
  // Registry key names are limited to 255 characters, so creating one with 300 fails on any
  // system.
  const std::wstring keyPath = scratch.subKey() + L"\\" + std::wstring(300, L'k');
  // Built directly, with -5 as a signed number; the message is expected to show it as DWORD(-5)
  // and not as 4294967291.
  WriteRegistryDWORD action(HKEY_LOCAL_MACHINE, keyPath, L"Flag", -5, L"text");
  const vexception e = commitFailure(action);
  EXPECT_NE(e.message().find(L") at Set Registry value " + keyPath + L" to DWORD(-5)"), std::wstring::npos);
  EXPECT_EQ(e.trace().at(0).function, "WriteRegistryDWORD::Commit");
}

}  // namespace
