// The INI, configuration and template actions on real files: bytes on disk, code pages,
// the warning-level boundary, and the ".new"/".bak" handling of the template.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "actions/Action.h"
#include "actions/FixFileIO.h"
#include "installer/vmsi.h"
#include "runtime/LogManager.h"
#include "runtime/vexception.h"
#include "support/FileHolder.h"
#include "support/TestPackage.h"

namespace {

using namespace std::string_literals;

// The exception is handed to the log by reference, so its parts are copied here and outlive it.
// The first trace entry is the place of the throw, and later ones are added as the exception
// passes outward.
struct LoggedFailure {
  int level;
  std::wstring message;
  std::vector<ThrowLocation> trace;
};

// A handle that keeps another writer (share read) and any rename (no share delete) out.
class HeldFile {
 public:
  // Opening for reading with read sharing only lets content() and an action still read the file,
  // while an open for writing or a rename fails until the destructor runs. The file must exist
  // already, otherwise held() is false.
  explicit HeldFile(const std::wstring& path)
      : handle_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  ~HeldFile() { CloseHandle(handle_); }
  // A copy would close the same handle a second time.
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// Encodes text as a file in that code page would hold it, to build expected bytes. A character the
// page lacks silently becomes the default character, so a test that depends on exact characters
// has to check the page first.
std::string ansiBytes(const std::wstring& text, UINT codePage) {
  // Four bytes per UTF-16 unit is room enough for the multibyte code pages. The call returns the
  // length really used, and the string is cut to it; empty text gives zero and so an empty string.
  std::string bytes(text.size() * 4, '\0');
  bytes.resize(WideCharToMultiByte(codePage, 0, text.data(), int(text.size()), &bytes[0], int(bytes.size()),
                                   nullptr, nullptr));
  return bytes;
}

// A scratch folder of files, an installer session for Commit, and the captured log.
class FixFiles : public ::testing::Test, public ILogHandler {
 protected:
  FixFiles() : session_(package_.session(), false) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The process id keeps test processes that run side by side out of each other's folder. The
    // closing backslash lets path() simply append a name.
    folder_ = std::wstring(temp) + L"tevra-fix-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
              std::to_wstring(GetTickCount()) + L"\\";
    CreateDirectoryW(folder_.c_str(), nullptr);
    LogManager::instance().addHandler(this);
  }
  // Unregisters first, so that no log call reaches an object whose members are going away. The
  // clean-up is flat: DeleteFileW fails on subfolders, on "." and ".." and on read-only files, and
  // RemoveDirectoryW needs an empty folder. A test that makes a subfolder or a read-only file must
  // therefore undo it itself.
  ~FixFiles() override {
    LogManager::instance().removeHandler(this);
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW((folder_ + L"*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
      do DeleteFileW((folder_ + entry.cFileName).c_str());
      while (FindNextFileW(search, &entry));
      // An open search handle keeps the folder in use, so it has to be closed before the folder is
      // removed.
      FindClose(search);
    }
    RemoveDirectoryW(folder_.c_str());
  }

  void log(int level, const std::wstring& text) override { lines_.push_back(text); }
  void logException(int level, const vexception& e) override { failures_.push_back({level, e.message(), e.trace()}); }

  std::wstring path(const std::wstring& name) const { return folder_ + name; }
  // Replaces the whole file if it exists, and fails on one that is read-only or held. The ASSERT
  // leaves only this function, so the calling test runs on after such a failure.
  void put(const std::wstring& name, const std::string& bytes) const {
    const HANDLE file = CreateFileW(path(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(file);
  }
  // Returns the bytes unchanged, NULs included, because the length comes from the file size. Every
  // failure to open gives "<missing>", which lets a test compare an absent file like any other
  // content.
  std::string content(const std::wstring& name) const {
    const HANDLE file = CreateFileW(path(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<missing>";
    std::string bytes(GetFileSize(file, nullptr), '\0');
    DWORD read = 0;
    ReadFile(file, &bytes[0], DWORD(bytes.size()), &read, nullptr);
    CloseHandle(file);
    return bytes;
  }
  // Lists files only, so a subfolder does not show up. Sorting makes the result independent of the
  // order in which the file system reports names, and tests can compare it with a fixed list to
  // find leftovers.
  std::vector<std::wstring> fileNames() const {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW((folder_ + L"*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return names;
    do
      if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(entry.cFileName);
    while (FindNextFileW(search, &entry));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
  }
  bool exists(const std::wstring& name) const { return GetFileAttributesW(path(name).c_str()) != INVALID_FILE_ATTRIBUTES; }

  // Builds the action from its type name and comma-separated parameters, as one string, and runs
  // it at once. A failure the action doesn't absorb leaves as an exception and fails the test.
  void commit(const std::wstring& type, const std::wstring& parameters) {
    Action::CreateAction(type, parameters, L"Fixing", true)->Commit(session_);
  }
  // The message of the vexception that committing throws, or "" when it succeeds.
  std::wstring commitFailure(const std::wstring& type, const std::wstring& parameters) {
    try {
      commit(type, parameters);
    } catch (const vexception& e) {
      return e.message();
    }
    return L"";
  }

  // Members are built in the order of declaration, and session_ takes its handle from package_.
  // The package must stay first, which also makes it the last of the two to be destroyed.
  TestPackage package_;
  vmsi session_;
  std::wstring folder_;
  std::vector<std::wstring> lines_;
  // Failures that were logged rather than thrown. An action that only warns leaves an entry here
  // and commitFailure() returns ""; one that fails does the reverse, so tests look at both to tell
  // the two apart.
  std::vector<LoggedFailure> failures_;
};

TEST_F(FixFiles, CreatorsRejectWrongPieceCounts) {
  // Empty pieces do not count. "a.conf,,Port," has four fields but only two pieces, and is
  // refused, while four filled pieces are accepted for this action elsewhere in these tests.
  // FixIniFile takes four or five pieces, so three and six are the nearest wrong counts.
  const struct {
    const wchar_t* type;
    const wchar_t* parameters;
    const char* location;
  } cases[] = {
      {L"FixIniFile", L"a.ini,Main,key", "FixIniFile::CreateAction"},
      {L"FixIniFile", L"a.ini,Main,key,value,0,x", "FixIniFile::CreateAction"},
      {L"FixConfFile", L"a.conf,,Port,", "FixConfFile::CreateAction"},
      {L"FixConfFile", L"a.conf,Port,80,8080,x", "FixConfFile::CreateAction"},
      {L"FixTemplateFile", L",,", "FixTemplateFile::CreateAction"},
  };
  for (const auto& c : cases) {
    try {
      Action::CreateAction(c.type, c.parameters, L"", true);
      // Reached only when nothing was thrown. It is not fatal, so the remaining cases still run.
      ADD_FAILURE() << "no failure for " << c.location;
    } catch (const vexception& e) {
      EXPECT_EQ(e.message(), std::wstring(L"Invalid arguments on call ") + c.type);
      // Stops the test before front() is called on an empty vector.
      ASSERT_FALSE(e.trace().empty());
      EXPECT_EQ(e.trace().front().function, c.location);
    }
  }
}

TEST_F(FixFiles, IniEntryIsAddedEnabledOrDisabledInPlace) {
  // A new entry goes directly under its section header, ahead of x=1. A disabled entry is enabled
  // where it stands, and ",0" puts a semicolon before an active one. The match is exact:
  // "extension = mod_a.dll" with spaces is a different line, so the entry is added above it. The
  // last case carries a NUL, kept by the s suffix, to show that the text after it survives.
  const struct {
    std::string before;
    const wchar_t* tail;
    std::string after;
  } cases[] = {
      {"[Main]\r\nx=1\r\n", L"", "[Main]\r\nextension=mod_a.dll\r\nx=1\r\n"},
      {"[Main]\r\nx=1\r\n;extension=mod_a.dll\r\n", L"", "[Main]\r\nx=1\r\nextension=mod_a.dll\r\n"},
      {"[Main]\r\nextension=mod_a.dll\r\n", L",0", "[Main]\r\n;extension=mod_a.dll\r\n"},
      {"[Main]\r\nextension = mod_a.dll\r\n", L",1", "[Main]\r\nextension=mod_a.dll\r\nextension = mod_a.dll\r\n"},
      {"[Main]\r\nx=1\r\n\0tail=2\r\n"s, L"", "[Main]\r\nextension=mod_a.dll\r\nx=1\r\n\0tail=2\r\n"s},
  };
  for (const auto& c : cases) {
    put(L"app.ini", c.before);
    commit(L"FixIniFile", path(L"app.ini") + L",Main,extension,mod_a.dll" + c.tail);
    EXPECT_EQ(content(L"app.ini"), c.after) << c.before;
  }
  EXPECT_TRUE(failures_.empty());
}

TEST_F(FixFiles, AFixedFileIsNotRewritten) {
  // Each file already has the state its action asks for: the entry disabled, the entry enabled,
  // the value replaced, the line commented out.
  const struct {
    const wchar_t* type;
    const wchar_t* tail;
    std::string fixed;
  } cases[] = {
      {L"FixIniFile", L",Main,extension,mod_a.dll,0", "[Main]\r\n;extension=mod_a.dll\r\n"},
      {L"FixIniFile", L",Main,extension,mod_a.dll", "[Main]\r\nextension=mod_a.dll\r\n"},
      {L"FixConfFile", L",Port,80,8080", "Port 8080\r\n"},
      {L"FixConfFile", L",Module,old", "#Moduleold x\n"},
  };
  for (const auto& c : cases) {
    put(L"fixed", c.fixed);
    // Has to come after put(), which needs to write. The action can still read the file to find
    // that there is nothing to change.
    const HeldFile held(path(L"fixed"));
    ASSERT_TRUE(held.held());
    commit(c.type, path(L"fixed") + c.tail);
    EXPECT_EQ(content(L"fixed"), c.fixed);
  }
  // A rewrite would have failed on the held file and been logged.
  EXPECT_TRUE(failures_.empty());
}

TEST_F(FixFiles, FailuresInsideTheFixAreWarningsAndTheActionSucceeds) {
  // The file exists but lacks the section Main. The fix does not add a section; it gives up and
  // leaves the file alone.
  put(L"app.ini", "[Other]\r\nx=1\r\n");
  EXPECT_EQ(commitFailure(L"FixIniFile", path(L"app.ini") + L",Main,extension,mod_a.dll"), L"");
  put(L"held.conf", "Port 80\r\n");
  {
    const HeldFile held(path(L"held.conf"));
    EXPECT_EQ(commitFailure(L"FixConfFile", path(L"held.conf") + L",Port,80,8080"), L"");
  }
  EXPECT_EQ(content(L"app.ini"), "[Other]\r\nx=1\r\n");
  EXPECT_EQ(content(L"held.conf"), "Port 80\r\n");
  // Both commits returned normally, so the log is the only sign of the failures. The count must be
  // right before the entries are indexed.
  ASSERT_EQ(failures_.size(), 2u);
  EXPECT_EQ(failures_[0].level, LogWarning);
  EXPECT_EQ(failures_[0].message, L"Cannot fix INI-file: " + path(L"app.ini") + L". Section is not found: Main");
  // One entry for the throw and one added by Commit, which supplies the context text.
  ASSERT_EQ(failures_[0].trace.size(), 2u);
  EXPECT_EQ(failures_[0].trace[1].context, L"Fix INI-file");
  EXPECT_EQ(failures_[0].trace[1].function, "FixIniFile::Commit");
  EXPECT_EQ(failures_[1].level, LogWarning);
  // Only the part that names the file is compared, so the rest of the message may vary.
  EXPECT_NE(failures_[1].message.find(L"Open file '" + path(L"held.conf") + L"'"), std::wstring::npos)
      << failures_[1].message;
  EXPECT_EQ(failures_[1].trace.back().context, L"Fix Conf-file");
}

// Here the line between warning and failure is crossed: a missing file is thrown out of Commit and
// not logged, unlike a missing section or a file that cannot be written.
TEST_F(FixFiles, AMissingFileFailsTheAction) {
  EXPECT_EQ(commitFailure(L"FixIniFile", path(L"none.ini") + L",Main,k,v"),
            L"Cannot fix INI-file: " + path(L"none.ini") + L". File is not found.");
  EXPECT_EQ(commitFailure(L"FixConfFile", path(L"none.conf") + L",Port,80,8080"),
            L"Cannot fix Conf-file: " + path(L"none.conf") + L". File is not found.");
  EXPECT_TRUE(failures_.empty());
  EXPECT_FALSE(exists(L"none.ini"));
}

TEST_F(FixFiles, IniFilesAreOemAndConfFilesAnsi) {
  const std::wstring word = L"caf\u00e9";
  // The test needs an accented letter with different bytes in the two code pages, such as 0x82 in
  // OEM 437 and 0xE9 in ANSI 1252. Where both pages agree it could not tell them apart, so it
  // stops.
  const std::string oem = ansiBytes(word, GetOEMCP()), ansi = ansiBytes(word, GetACP());
  ASSERT_NE(oem, ansi);
  // The old line holds the letter too, so the test covers both decoding what is there and encoding
  // what is added.
  put(L"app.ini", "[Main]\r\nold=" + oem + "\r\n");
  commit(L"FixIniFile", path(L"app.ini") + L",Main,name," + word);
  EXPECT_EQ(content(L"app.ini"), "[Main]\r\nname=" + oem + "\r\nold=" + oem + "\r\n");
  put(L"server.conf", "Old " + ansi + "\n");
  // No line starts with Name, so the directive is appended at the end after a "\r\n" of its own.
  // The existing "\n" is kept as it is, which gives the empty line in the expected bytes.
  commit(L"FixConfFile", path(L"server.conf") + L",Name,x," + word);
  EXPECT_EQ(content(L"server.conf"), "Old " + ansi + "\n\r\nName " + ansi + "\r\n");
}

TEST_F(FixFiles, AFailedConversionLeavesTheFileAsItWas) {
  put(L"app.ini", "old content");
  int pieces = 0;
  // The converter fails on its second piece, when one piece has already been converted. The text
  // must be long enough to be split, or nothing would throw and the test would fail.
  EncodingFileWriter out(path(L"app.ini"), [&pieces](const std::wstring& piece) {
    if (++pieces == 2) throw vexception(L"conversion failed");
    return std::string(piece.begin(), piece.end());
  }, 0);
  // Both calls are inside because the conversion may happen in either of them. The writer is still
  // alive when the content is compared, so the file is intact even before its destructor runs.
  EXPECT_THROW({
    out.write(std::wstring(100000, L'x'));
    out.finish();
  }, vexception);
  EXPECT_EQ(content(L"app.ini"), "old content");
}

TEST_F(FixFiles, ConfLinesAreReplacedOrCommentedOut) {
  // The last line has no line end, and the replaced line gets "\r\n".
  put(L"server.conf", "Port 80");
  commit(L"FixConfFile", path(L"server.conf") + L",Port,80,8080");
  EXPECT_EQ(content(L"server.conf"), "Port 8080\r\n");
  // With three pieces the matching line is commented out instead of replaced. "moduleOld a"
  // matches although its case differs, and keeps its own spelling. The empty line after it goes,
  // the line that is already a comment gets no second mark, and "Module new" does not match.
  put(L"server.conf", "moduleOld a\n\n# Moduleold b\nModule new\n");
  commit(L"FixConfFile", path(L"server.conf") + L",Module,old");
  EXPECT_EQ(content(L"server.conf"), "#moduleOld a\n# Moduleold b\nModule new\n");
}

TEST_F(FixFiles, TemplateBecomesTheTargetAndTheOldTargetTheBackup) {
  put(L"my.ini.tpl", "r={ROOT} e={E} u={U}\nA B X\r\n");
  put(L"my.ini", "previous");
  put(L"my.ini.bak", "older");
  // Replacements run in the order given, each on the result of the one before: "A B X" becomes "B
  // B X", then "C C X", then "C C XX". The inserted XX is not searched again. Escape() doubles the
  // backslashes of its value and UNIX() turns them into slashes.
  commit(L"FixTemplateFile", path(L"my.ini.tpl") + L">" + path(L"my.ini") +
                                 L",{ROOT}=C:\\app,Escape({E})=C:\\app,UNIX({U})=C:\\app,A=B,B=C,X=XX");
  EXPECT_EQ(content(L"my.ini"), "r=C:\\app e=C:\\\\app u=C:/app\r\nC C XX\r\n");
  EXPECT_EQ(content(L"my.ini.bak"), "previous");
  EXPECT_FALSE(exists(L"my.ini.new"));
  EXPECT_EQ(content(L"my.ini.tpl"), "r={ROOT} e={E} u={U}\nA B X\r\n");
  EXPECT_EQ(fileNames(), (std::vector<std::wstring>{L"my.ini", L"my.ini.bak", L"my.ini.tpl"}));
}

TEST_F(FixFiles, TemplateAloneIsRewrittenInPlace) {
  put(L"a.tpl", "x\ny=1\n");
  // Without ">" the template is its own target. The parameter splits at "=", so "y" is replaced by
  // "2" and "y=1" becomes "2=1". Line ends become "\r\n" in the result, while the backup keeps the
  // original bytes.
  commit(L"FixTemplateFile", path(L"a.tpl") + L",y=2");
  EXPECT_EQ(content(L"a.tpl"), "x\r\n2=1\r\n");
  EXPECT_EQ(content(L"a.tpl.bak"), "x\ny=1\n");
  EXPECT_FALSE(exists(L"a.tpl.new"));
}

TEST_F(FixFiles, TemplateFilesThatCannotBeOpenedChangeNothing) {
  EXPECT_EQ(commitFailure(L"FixTemplateFile", path(L"none.tpl") + L">" + path(L"out") + L",a=b"),
            L"Unable open file " + path(L"none.tpl") + L" for reading");
  put(L"a.tpl", "a\n");
  // The folder "missing" does not exist, so the ".new" file cannot be created. That file is opened
  // before the target is touched.
  const std::wstring unreachable = path(L"missing\\out");
  EXPECT_EQ(commitFailure(L"FixTemplateFile", path(L"a.tpl") + L">" + unreachable),
            L"Unable open file " + unreachable + L".new for writing");
  EXPECT_FALSE(exists(L"out"));
  EXPECT_FALSE(exists(L"out.new"));
  EXPECT_EQ(content(L"a.tpl"), "a\n");
}

TEST_F(FixFiles, TemplateLeavesTargetAndOlderBackupWhenTheTargetCannotMove) {
  put(L"a.tpl", "{P}\n");
  put(L"out", "previous");
  put(L"out.bak", "older");
  // Stays open to the end of the test body, so the target cannot be renamed during the commit. It
  // is released before the fixture deletes the folder.
  const HeldFile held(path(L"out"));
  ASSERT_TRUE(held.held());
  EXPECT_NE(commitFailure(L"FixTemplateFile", path(L"a.tpl") + L">" + path(L"out") + L",{P}=v"), L"");
  EXPECT_EQ(content(L"out"), "previous");
  EXPECT_EQ(content(L"out.bak"), "older");
  EXPECT_FALSE(exists(L"out.new"));
}

// The target has already moved onto ".bak" when the new file cannot take its name.
TEST_F(FixFiles, TemplateKeepsTargetAndOlderBackupWhenTheNewFileIsHeld) {
  const struct {
    const char* name;
    bool olderBackup;
    bool readOnlyBackup;
  } cases[] = {{"an older backup", true, false}, {"a read-only older backup", true, true}, {"no older backup", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(L"a.tpl", "{P}\n");
    put(L"out", "previous");
    if (c.olderBackup) put(L"out.bak", "older");
    // Set after put(), which could not overwrite a read-only file.
    if (c.readOnlyBackup) SetFileAttributesW(path(L"out.bak").c_str(), FILE_ATTRIBUTE_READONLY);
    // The file has to exist before it can be held. Write sharing lets the action fill it, but
    // without delete sharing the final rename fails, and by then the old target must be brought
    // back from ".bak" and the older backup restored.
    put(L"out.new", "");
    {
      // Another writer may share it; its name cannot change while this handle is open.
      const HANDLE held = CreateFileW(path(L"out.new").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(held, INVALID_HANDLE_VALUE);
      EXPECT_NE(commitFailure(L"FixTemplateFile", path(L"a.tpl") + L">" + path(L"out") + L",{P}=v"), L"");
      CloseHandle(held);
    }
    EXPECT_EQ(content(L"out"), "previous");
    EXPECT_EQ(content(L"out.bak"), c.olderBackup ? "older" : "<missing>");
    if (c.readOnlyBackup) {
      // The backup has to return with its attribute as well as its bytes. The attribute is then
      // cleared, since a read-only file could not be deleted for the next case.
      EXPECT_NE(GetFileAttributesW(path(L"out.bak").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
      SetFileAttributesW(path(L"out.bak").c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    DeleteFileW(path(L"out.bak").c_str());
    // The held handle may have kept the action from removing this file, so the test deletes it and
    // makes no claim about it.
    DeleteFileW(path(L"out.new").c_str());
    // Nothing is left beside them under another name.
    EXPECT_EQ(fileNames(), (std::vector<std::wstring>{L"a.tpl", L"out"}));
  }
}

TEST_F(FixFiles, AFolderNamedLikeTheBackupFailsTheTemplateAndKeepsItsName) {
  put(L"a.tpl", "{P}\n");
  put(L"out", "previous");
  ASSERT_TRUE(CreateDirectoryW(path(L"out.bak").c_str(), nullptr));
  // A file inside means the folder cannot be removed as an empty one, and shows afterwards whether
  // the folder was left alone.
  put(L"out.bak\\kept", "kept");
  EXPECT_NE(commitFailure(L"FixTemplateFile", path(L"a.tpl") + L">" + path(L"out") + L",{P}=v"), L"");
  EXPECT_EQ(content(L"out"), "previous");
  EXPECT_EQ(content(L"out.bak\\kept"), "kept");
  // Folders are not listed, so out.bak is absent here; the list shows that no ".new" or other
  // temporary file remains.
  EXPECT_EQ(fileNames(), (std::vector<std::wstring>{L"a.tpl", L"out"}));
  DeleteFileW(path(L"out.bak\\kept").c_str());
  RemoveDirectoryW(path(L"out.bak").c_str());
}

// A ".new" left behind may be another name of a file that must keep its bytes.
TEST_F(FixFiles, ALeftoverNewFileThatLinksToAnotherFileLeavesItsBytes) {
  // If the action wrote into the existing out.new, the bytes would change under the linked name
  // too. In the first case the old target would be overwritten before it became the backup, and
  // out.bak would hold "v" instead of "previous".
  const struct {
    const wchar_t* linked;
    const char* linkedAfter;
    const char* backupAfter;
  } cases[] = {{L"out", "v\r\n", "previous"}, {L"other.txt", "other", "previous"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.linked);
    // Removing the names first ends any link from the previous case, so put() writes to separate
    // files.
    for (const wchar_t* name : {L"out", L"out.bak", L"other.txt"}) DeleteFileW(path(name).c_str());
    put(L"a.tpl", "{P}\n");
    put(L"out", "previous");
    put(L"out.bak", "older");
    put(L"other.txt", "other");
    ASSERT_TRUE(CreateHardLinkW(path(L"out.new").c_str(), path(c.linked).c_str(), nullptr));
    EXPECT_EQ(commitFailure(L"FixTemplateFile", path(L"a.tpl") + L">" + path(L"out") + L",{P}=v"), L"");
    EXPECT_EQ(content(L"out"), "v\r\n");
    EXPECT_EQ(content(L"out.bak"), c.backupAfter);
    EXPECT_EQ(content(c.linked), c.linkedAfter);
    EXPECT_FALSE(exists(L"out.new"));
  }
}

TEST_F(FixFiles, ATemplateThatIsTheNewOrBackupFileIsRefusedAndKept) {
  const struct {
    // Writing ".new" or moving the target onto ".bak" would destroy such a template, so the action
    // refuses before it changes anything. In the last case the names differ only in case, which
    // Windows treats as the same file.
    const wchar_t* templateName;
    const wchar_t* written;  // the file the template would be
  } cases[] = {{L"x.conf.new", L"x.conf.new"}, {L"y.conf.bak", L"y.conf.bak"}, {L"Z.CONF.BAK", L"z.conf.bak"}};
  for (const auto& c : cases) {
    // The first six characters are the target: "x.conf" from "x.conf.new".
    const std::wstring target = std::wstring(c.written).substr(0, 6);
    put(c.templateName, "line {P}\n");
    put(target, "previous");
    EXPECT_EQ(commitFailure(L"FixTemplateFile", path(c.templateName) + L">" + path(target) + L",{P}=v"),
              L"The template " + path(c.templateName) + L" is the file " + path(c.written) +
                  L" that the action writes beside its target")
        << c.templateName;
    EXPECT_EQ(content(c.templateName), "line {P}\n") << c.templateName;
    EXPECT_EQ(content(target), "previous") << c.templateName;
  }
}

TEST_F(FixFiles, AReadOnlyTargetDoesNotBreakTheNextRun) {
  put(L"a.tpl", "{P}\n");
  put(L"out", "first");
  ASSERT_TRUE(SetFileAttributesW(path(L"out").c_str(), FILE_ATTRIBUTE_READONLY));
  const std::wstring parameters = path(L"a.tpl") + L">" + path(L"out");
  // A rename carries the read-only attribute along, so a read-only target becomes a read-only
  // backup that the next run has to replace. The first run meets the read-only target, the second
  // and third a read-only backup.
  for (const char* run : {"first run", "second run", "third run"}) {
    const std::string previous = content(L"out");
    EXPECT_EQ(commitFailure(L"FixTemplateFile", parameters + L",{P}=" + std::wstring(run, run + std::strlen(run))), L"")
        << run;
    EXPECT_EQ(content(L"out"), run + "\r\n"s) << run;
    EXPECT_EQ(content(L"out.bak"), previous) << run;
    EXPECT_FALSE(exists(L"out.new")) << run;
    EXPECT_EQ(fileNames(), (std::vector<std::wstring>{L"a.tpl", L"out", L"out.bak"})) << run;
    // The test holds the backup read-only as a read-only target would leave it.
    SetFileAttributesW(path(L"out.bak").c_str(), FILE_ATTRIBUTE_READONLY);
  }
  // Cleared so that the fixture can delete the file.
  SetFileAttributesW(path(L"out.bak").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Whether the ANSI code page holds `text` (so that a test can pick a case for the prefix's).
bool ansiHolds(const std::wstring& text) {
  // The call only measures, but still reports whether some character had to be replaced. Without
  // the flag, a merely similar character would count as a match. Empty text and a failed call give
  // zero and therefore false; a UTF-8 code page refuses this flag and so also gives false.
  BOOL usedDefault = FALSE;
  return WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), int(text.size()), nullptr, 0, nullptr,
                             &usedDefault) > 0 &&
         !usedDefault;
}

TEST_F(FixFiles, TemplateValuesAreWrittenInTheAnsiCodePage) {
  // The euro sign lies above U+00FF but is 0x80 in code page 1252, so a plain cut to the low byte
  // would not produce it.
  const std::wstring value = L"C:\\M\u00fcller \u20ac";
  ASSERT_TRUE(ansiHolds(value)) << "ANSI code page " << GetACP();
  put(L"a.tpl", "p={P};\nnext\n");
  commit(L"FixTemplateFile", path(L"a.tpl") + L">" + path(L"out") + L",{P}=" + value);
  EXPECT_EQ(content(L"out"), "p=" + ansiBytes(value, CP_ACP) + ";\r\nnext\r\n");
}

TEST_F(FixFiles, TemplateTextTheFileCannotHoldFailsAndChangesNothing) {
  const std::wstring beyond = L"C:\\\u041f\u0440\u043e\u0433\\x";
  // The reverse condition: under a Cyrillic code page the value would fit and there would be no
  // failure to test.
  ASSERT_FALSE(ansiHolds(beyond)) << "ANSI code page " << GetACP();
  const struct {
    const char* name;
    std::string templateBytes;
    std::wstring value;
    std::wstring message;
  } cases[] = {
      {"a value", "a\np={P}\nb\n", beyond,
       L"The value of {P} in line 2 of the template " + path(L"a.tpl") + L" cannot be written to " + path(L"out.new") +
           L": the ANSI code page " + std::to_wstring(GetACP()) + L" has no character for part of it"},
      {"a NUL", "a\nb\0c\n"s, L"v",
       L"The template " + path(L"a.tpl") + L" holds a NUL character in line 2: it is no text in the ANSI code page"},
      {"UTF-16", "\xff\xfep\0=\0{\0P\0}\0"s, L"v",
       L"The template " + path(L"a.tpl") + L" holds a NUL character in line 1: it is no text in the ANSI code page"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(L"a.tpl", c.templateBytes);
    put(L"out", "previous");
    EXPECT_EQ(commitFailure(L"FixTemplateFile", path(L"a.tpl") + L">" + path(L"out") + L",{P}=" + c.value), c.message);
    EXPECT_EQ(content(L"out"), "previous");
    EXPECT_FALSE(exists(L"out.new"));
    // No backup exists because the text is checked before the target is moved.
    EXPECT_FALSE(exists(L"out.bak"));
  }
}

// Runs only under ANSI code page 1251 (ctest -R AnsiCyrillic): see CMakeLists.txt.
class AnsiCyrillic : public FixFiles {};

TEST_F(AnsiCyrillic, TemplateValuesBeyondLatin1AreWrittenWhole) {
  ASSERT_EQ(GetACP(), 1251u);
  // Cutting these characters to their low byte would give wrong text: U+041F must become 0xCF in
  // this page, not 0x1F.
  const std::wstring value = L"C:\\\u041f\u0440\u043e\u0433\\x", group = L"\u0410\u0434\u043c\u0438\u043d\u044b";
  put(L"a.tpl", "root={ROOT}\ngroup={GROUP}\nnext\n");
  commit(L"FixTemplateFile", path(L"a.tpl") + L">" + path(L"out") + L",{ROOT}=" + value + L",{GROUP}=" + group);
  EXPECT_EQ(content(L"out"), "root=" + ansiBytes(value, 1251) + "\r\ngroup=" + ansiBytes(group, 1251) + "\r\nnext\r\n");
}

// An indexer or virus scanner holds the older backup with delete sharing: its name must not
// block the new backup.
TEST_F(FixFiles, TemplateOverABackupHeldWithDeleteSharing) {
  put(L"a.tpl", "{P}\n");
  put(L"out", "previous");
  put(L"out.bak", "older");
  {
    // The block keeps the backup open during the commit. A file opened this way can be deleted or
    // renamed, but a deleted one may keep its name in use until the last handle closes.
    const FileHolder holder(path(L"out.bak"), L"rwd");
    commit(L"FixTemplateFile", path(L"a.tpl") + L">" + path(L"out") + L",{P}=v");
  }
  EXPECT_EQ(content(L"out"), "v\r\n");
  EXPECT_EQ(content(L"out.bak"), "previous");
  EXPECT_FALSE(exists(L"out.new"));
}

// Runs only under a double-byte OEM code page (ctest -R OemDoubleByte): see CMakeLists.txt.
class OemDoubleByte : public FixFiles {};

TEST_F(OemDoubleByte, IniFilesLargerThanOnePieceKeepEveryByte) {
  CPINFO info{};
  ASSERT_TRUE(GetCPInfo(CP_OEMCP, &info));
  ASSERT_EQ(info.MaxCharSize, 2u) << "OEM code page " << GetOEMCP() << " is not double-byte";
  std::wstring lines;
  // More than one conversion piece is needed for a border to fall inside the text. The growing key
  // numbers shift the two-byte characters, so they meet borders at odd and even offsets.
  for (int i = 0; lines.size() < 80000; ++i) lines += L"key" + std::to_wstring(i) + L"=\u8a2d\u5b9a\u5024\u3067\u3059\r\n";
  const std::string body = ansiBytes(lines, CP_OEMCP);
  // Two bytes per Japanese character make the body longer than the text; default characters would
  // have left it the same length.
  ASSERT_GT(body.size(), lines.size());
  put(L"big.ini", "[Main]\r\n" + body);
  commit(L"FixIniFile", path(L"big.ini") + L",Main,extension,\u62e1\u5f35.dll");
  EXPECT_EQ(content(L"big.ini"), "[Main]\r\nextension=" + ansiBytes(L"\u62e1\u5f35.dll", CP_OEMCP) + "\r\n" + body);
  EXPECT_TRUE(failures_.empty());
}

// Runs only under Japanese code pages, 932 for OEM and ANSI (ctest -R DoubleByteFiles): see CMakeLists.txt.
class DoubleByteFiles : public FixFiles {};

// Bytes that are no text in the file's code page would come back as other bytes.
TEST_F(DoubleByteFiles, BytesThatAreNoTextInTheCodePageFailTheFixAndStayAsTheyWere) {
  ASSERT_EQ(GetOEMCP(), 932u);
  ASSERT_EQ(GetACP(), 932u);
  // The first two lines cannot be decoded cleanly. The third can, but its character has another
  // code that encoding prefers, so it would come back changed.
  const struct {
    const char* name;
    std::string line;
  } lines[] = {
      {"an unassigned pair", "name=\x85\x40x"},
      {"a lead byte before the line end", "name=x\x81"},
      {"a second code of one character", "name=\xed\x40"},
  };
  const struct {
    const wchar_t* type;
    std::string first;
    const wchar_t* change;
    std::wstring failure;
  } actions[] = {
      {L"FixIniFile", "[Main]", L",Main,extension,x.dll", L"Cannot fix INI-file: " + path(L"a.txt") +
                                                               L". It is no text in the OEM code page 932: its bytes would change"},
      {L"FixConfFile", "Port 80", L",Port,80,8080", L"Cannot fix Conf-file: " + path(L"a.txt") +
                                                        L". It is no text in the ANSI code page 932: its bytes would change"},
  };
  for (const auto& a : actions)
    for (const auto& l : lines) {
      SCOPED_TRACE(testing::Message() << a.type << ", " << l.name);
      // The bad line is not the one being changed, yet the whole file is refused, because a
      // rewrite would encode every line again.
      const std::string before = a.first + "\r\n" + l.line + "\r\n[Other]\r\n";
      put(L"a.txt", before);
      // The six combinations share one fixture, so warnings from the previous one must not be
      // counted.
      failures_.clear();
      commit(a.type, path(L"a.txt") + a.change);
      EXPECT_EQ(content(L"a.txt"), before);
      EXPECT_EQ(failures_.size(), 1u);
      // The count check above does not stop the test, so the index needs its own guard.
      if (!failures_.empty()) EXPECT_EQ(failures_[0].message, a.failure);
    }
}

}  // namespace
