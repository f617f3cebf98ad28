/*
 * Builds an installer database on disk from properties and custom action rows, then opens it as a
 * session for the test. The constructor works in a fixed order: tables, rows, summary, commit,
 * close, message handler, open. From then on the installer calls `onMessage`, which appends to
 * `messages_`, and the text queries read from there. The destructor ends the session, puts the
 * previous handler back and deletes the file.
 */
#include "support/TestPackage.h"

#include <msiquery.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include "fs/RunTimePath.h"

namespace {

// A failed ASSERT_EQ leaves this helper but not its caller, which carries on with the failure
// recorded. The fields of `record` fill the `?` markers in order; 0 serves statements without
// markers.
void run(MSIHANDLE database, const std::wstring& sql, MSIHANDLE record = 0) {
  MSIHANDLE view = 0;
  ASSERT_EQ(MsiDatabaseOpenViewW(database, sql.c_str(), &view), 0u) << std::string(sql.begin(), sql.end());
  ASSERT_EQ(MsiViewExecute(view, record), 0u) << std::string(sql.begin(), sql.end());
  MsiCloseHandle(view);
}

// A name of its own: a temporary file name deleted again could be taken by a parallel test.
std::wstring temporaryPackagePath() {
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  return std::wstring(folder) + L"tpk-" + RunTime::newGuidString(true) + L".msi";
}

void writeSummary(MSIHANDLE database) {
  MSIHANDLE summary = 0;
  // The 20 is how many values may be changed; with 0 the summary would be read-only. Persisting
  // puts the values into the database, so this has to come before the commit.
  ASSERT_EQ(MsiGetSummaryInformationW(database, nullptr, 20, &summary), 0u);
  MsiSummaryInfoSetPropertyW(summary, 7 /* template */, VT_LPSTR, 0, nullptr, L"Intel;1033");
  MsiSummaryInfoSetPropertyW(summary, 9 /* revision */, VT_LPSTR, 0, nullptr, L"{8C8A0C63-6E8F-4D3B-9E53-6F1C7B2D4A10}");
  MsiSummaryInfoSetPropertyW(summary, 14 /* page count */, VT_I4, 200, nullptr, nullptr);
  MsiSummaryInfoSetPropertyW(summary, 15 /* word count */, VT_I4, 2, nullptr, nullptr);
  ASSERT_EQ(MsiSummaryInfoPersist(summary), 0u);
  MsiCloseHandle(summary);
}

// Fields 1 to 8 follow the column list of the INSERT statement, so both must change together. The
// index keeps the primary key unique: index 0 gives `row0`. The caller closes the record.
MSIHANDLE rowRecord(const CustomActionRow& row, size_t index) {
  MSIHANDLE record = MsiCreateRecord(8);
  MsiRecordSetStringW(record, 1, (L"row" + std::to_wstring(index)).c_str());
  MsiRecordSetStringW(record, 2, row.stage.c_str());
  MsiRecordSetStringW(record, 3, row.condition.c_str());
  MsiRecordSetStringW(record, 4, row.type.c_str());
  MsiRecordSetStringW(record, 5, row.parameters.c_str());
  MsiRecordSetStringW(record, 6, row.text.c_str());
  MsiRecordSetInteger(record, 7, row.order);
  // Without a value, field 8 stays null and so does the column, which differs from a stored 0.
  if (row.critical) MsiRecordSetInteger(record, 8, *row.critical);
  return record;
}

}  // namespace

TestPackage::TestPackage(const Properties& properties, const CustomActionRows& rows)
    : path_(temporaryPackagePath()) {
  MSIHANDLE database = 0;
  EXPECT_EQ(MsiOpenDatabaseW(path_.c_str(), MSIDBOPEN_CREATE, &database), 0u);
  run(database, L"CREATE TABLE `Property` (`Property` CHAR(72) NOT NULL, `Value` LONGCHAR NOT NULL PRIMARY KEY `Property`)");
  run(database,
      L"CREATE TABLE `TevraCustomActions` (`Id` CHAR(72) NOT NULL, `Stage` CHAR(32), `Condition` CHAR(255), "
      L"`ActionType` CHAR(72), `Parameters` LONGCHAR, `ProgressText` CHAR(255), `Order` SHORT, `Critical` SHORT "
      L"PRIMARY KEY `Id`)");
  std::vector<std::pair<std::wstring, std::wstring>> all = {
      {L"ProductCode", L"{5B1C3E2A-9A41-4C8E-8F0B-2D6E1A7C9B34}"}, {L"ProductName", L"Tevra Test"},
      {L"ProductVersion", L"1.0.0"}, {L"ProductLanguage", L"1033"}, {L"Manufacturer", L"Tevra"}};
  // `Property` is the primary key, so a caller's property that repeats one of the names above
  // makes its INSERT fail.
  all.insert(all.end(), properties.begin(), properties.end());
  for (const auto& [name, value] : all) {
    if (value.empty()) continue;  // an empty property is an undefined one
    MSIHANDLE record = MsiCreateRecord(2);
    MsiRecordSetStringW(record, 1, name.c_str());
    MsiRecordSetStringW(record, 2, value.c_str());
    run(database, L"INSERT INTO `Property` (`Property`, `Value`) VALUES (?, ?)", record);
    MsiCloseHandle(record);
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    MSIHANDLE record = rowRecord(rows[i], i);
    run(database,
        L"INSERT INTO `TevraCustomActions` (`Id`, `Stage`, `Condition`, `ActionType`, `Parameters`, `ProgressText`, "
        L"`Order`, `Critical`) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        record);
    MsiCloseHandle(record);
  }
  writeSummary(database);
  // Closing a database without a commit discards its changes, and the package is opened from the
  // file below.
  EXPECT_EQ(MsiDatabaseCommit(database), 0u);
  MsiCloseHandle(database);

  MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
  // Set before the package is opened, so that messages sent during opening are captured too. The
  // handler keeps `this` as its context, so the object must stay at its address.
  previousHandler_ = MsiSetExternalUIW(&TestPackage::onMessage,
                                       INSTALLLOGMODE_INFO | INSTALLLOGMODE_ERROR | INSTALLLOGMODE_WARNING |
                                           INSTALLLOGMODE_ACTIONDATA | INSTALLLOGMODE_PROGRESS,
                                       this);
  EXPECT_EQ(MsiOpenPackageW(path_.c_str(), &session_), 0u);
}

TestPackage::~TestPackage() {
  // The session goes first because it uses the file, and the handler is replaced before the object
  // it points to is gone.
  if (session_) MsiCloseHandle(session_);
  MsiSetExternalUIW(previousHandler_, 0, nullptr);
  DeleteFileW(path_.c_str());
}

INT CALLBACK TestPackage::onMessage(LPVOID context, UINT type, LPCWSTR text) {
  // The installer announces its log with a line of its own before the first message.
  if (text && wcsncmp(text, L"=== Logging started", 19) == 0) return 0;
  // The top byte is the message type and the rest holds box flags: an error with an icon,
  // 0x01000010, is stored as 0x01000000.
  static_cast<TestPackage*>(context)->messages_.push_back(
      {INSTALLMESSAGE(type & 0xFF000000u), text ? std::wstring(text) : std::wstring()});
  return 0;
}

std::wstring TestPackage::property(const std::wstring& name) const {
  wchar_t value[4096] = L"";
  DWORD length = 4096;
  // The result is not checked: an undefined property reads as empty, and a value above 4095
  // characters comes back cut off.
  MsiGetPropertyW(session_, name.c_str(), value, &length);
  return value;
}

std::vector<std::wstring> TestPackage::texts(INSTALLMESSAGE type) const {
  std::vector<std::wstring> out;
  for (const InstallerMessage& m : messages_)
    if (m.type == type) out.push_back(m.text);
  return out;
}

std::wstring TestPackage::infoLog() const {
  std::wstring out;
  for (const std::wstring& line : texts(INSTALLMESSAGE_INFO)) out += line + L"\n";
  return out;
}
