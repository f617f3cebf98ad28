/*
 * Wraps Windows Installer handles in owning objects: records, record sets over a view, and a
 * session for properties, queries, conditions, actions and messages. Calls that fetch or change
 * data turn a failing status into an exception, while the message methods ignore the status of
 * filling their records. Log lines and pipe output both end in logInfo, and messages of every kind
 * leave through send. Text meant to appear as written passes through verbatimTemplate first;
 * formatRecord is the opposite case and lets the installer expand it.
 */
#include "installer/vmsi.h"

#include <msiquery.h>

#include "diagnostics/DebugSwitch.h"
#include "entry/text/Masking.h"
#include "installer/text/MessageTemplate.h"
#include "runtime/text/LogText.h"
#include "runtime/Sync.h"
#include "runtime/vexception.h"

namespace {

ThrowLocation at(const char* function, int line) { return ThrowLocation{std::wstring(), function, line}; }

// The installer takes the message type and the message box's icon and button flags in one value;
// the cast turns the combined integer back into the enum.
const INSTALLMESSAGE kErrorMessage = INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_ICONERROR | MB_OK);
const INSTALLMESSAGE kWarningMessage = INSTALLMESSAGE(INSTALLMESSAGE_WARNING | MB_ICONWARNING | MB_OK);

}  // namespace

IPipeMessageHandler::~IPipeMessageHandler() = default;

const wchar_t* logLevelName(int level) { return levelName(level, L"Unknown"); }

// ---- vmsirecord ----

vmsirecord vmsirecord::create(unsigned fields) { return vmsirecord(MsiCreateRecord(fields)); }

vmsirecord::~vmsirecord() {
  if (handle_) MsiCloseHandle(handle_);
}

vmsirecord& vmsirecord::operator=(vmsirecord&& other) noexcept {
  // Without this test a self-move would close the handle and then keep it as if it were open.
  if (this != &other) {
    if (handle_) MsiCloseHandle(handle_);
    handle_ = other.release();
  }
  return *this;
}

// When the buffer is too small, the installer reports the needed length without the terminator,
// hence the extra character. A text of 300 characters fails with the first 260, sets length to 300
// and fits the second buffer of 301.
std::wstring vmsirecord::GetString(unsigned field) const {
  std::wstring buffer(260, L'\0');
  for (;;) {
    DWORD length = DWORD(buffer.size());
    const UINT status = MsiRecordGetStringW(handle_, field, &buffer[0], &length);
    if (status == ERROR_SUCCESS) return buffer.substr(0, length);
    if (status != ERROR_MORE_DATA)
      throwOsError(formatString(L"vmsirecord.GetString[%d]", int(field)), status, at("vmsirecord::GetString", 109));
    buffer.assign(size_t(length) + 1, L'\0');
  }
}

int vmsirecord::GetInteger(unsigned field) const {
  const int value = MsiRecordGetInteger(handle_, field);
  // The installer gives this value both for a null field and for text that is no integer, so
  // neither can be mistaken for a number.
  if (value == int(MSI_NULL_INTEGER))
    throw vexception(formatString(L"vmsirecord.GetInteger[%d]", int(field)), at("vmsirecord::GetInteger", 117));
  return value;
}

void vmsirecord::SetString(unsigned field, const std::wstring& text) {
  const UINT status = MsiRecordSetStringW(handle_, field, text.c_str());
  if (status != ERROR_SUCCESS)
    throwOsError(formatString(L"vmsirecord.SetString[%d]=%s", int(field), text), status, at("vmsirecord::SetString", 80));
}

void vmsirecord::SetInteger(unsigned field, int value) {
  const UINT status = MsiRecordSetInteger(handle_, field, value);
  if (status != ERROR_SUCCESS)
    throwOsError(formatString(L"vmsirecord.SetInteger[%d]=%d", int(field), value), status,
                 at("vmsirecord::SetInteger", 86));
}

// ---- vmsirecordset ----

vmsirecordset::~vmsirecordset() {
  // The record is closed before the view it was fetched from; left to the member's own destructor,
  // it would be closed after the view.
  record_ = vmsirecord();
  if (view_) MsiCloseHandle(view_);
}

// The previous row's record is closed before the fetch, so its handle must not be kept across
// calls. At the end of the rows, or on a failure, the set holds no record.
bool vmsirecordset::Next() {
  record_ = vmsirecord();
  MSIHANDLE fetched = 0;
  const UINT status = MsiViewFetch(view_, &fetched);
  if (status == ERROR_NO_MORE_ITEMS) return false;
  if (status != ERROR_SUCCESS) throwOsError(L"vmsirecordset.Next", status, at("vmsirecordset::Next", 179));
  record_ = vmsirecord(fetched);
  return true;
}

// ---- vmsi ----

vmsi::vmsi(MSIHANDLE session, bool registerAsLogHandler) : session_(session) {
  if (registerAsLogHandler) LogManager::instance().addHandler(this);
}

// Removal runs whether or not the constructor registered the object. A registered session is known
// by its address, so it has to stay in place until this point.
vmsi::~vmsi() { LogManager::instance().removeHandler(this); }

// The first call only measures and the second reads: "abc" gives length 3 and a buffer of 4, cut
// back to 3 at the terminator. A property that is not set reads as an empty string, not as an
// error.
std::wstring vmsi::GetProperty(const std::wstring& name) {
  DWORD length = 0;
  wchar_t none[1] = L"";
  UINT status = MsiGetPropertyW(session_, name.c_str(), none, &length);
  if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA)
    throwOsError(formatString(L"GetMsiProperty %s", name), status, at("vmsi::GetProperty", 277));
  std::wstring value(size_t(length) + 1, L'\0');
  length = DWORD(value.size());
  status = MsiGetPropertyW(session_, name.c_str(), &value[0], &length);
  if (status != ERROR_SUCCESS)
    throwOsError(formatString(L"GetMsiProperty %s", name), status, at("vmsi::GetProperty", 282));
  value.resize(wcslen(value.c_str()));
  return value;
}

void vmsi::SetProperty(const std::wstring& name, const std::wstring& value, bool secret) {
  const UINT status = MsiSetPropertyW(session_, name.c_str(), value.c_str());
  // The value ends up in the exception's text, so a secret is replaced whole and other values have
  // their passwords masked.
  if (status != ERROR_SUCCESS)
    throwOsError(formatString(L"SetMsiProperty %s to %s", name, secret ? std::wstring(L"*") : maskPasswords(value)),
                 status, at("vmsi::SetProperty", 250));
}

// The caller owns the returned view and must close it. The database handle is closed on each path,
// and the view too when executing fails. Null parameters run the statement without a record.
MSIHANDLE vmsi::query(const std::wstring& sql, const vmsirecord* parameters) {
  const MSIHANDLE database = MsiGetActiveDatabase(session_);
  MSIHANDLE view = 0;
  UINT status = MsiDatabaseOpenViewW(database, sql.c_str(), &view);
  if (status != ERROR_SUCCESS) {
    MsiCloseHandle(database);
    throwOsError(formatString(L"MsiDatabaseOpenView(%s)", sql), status, at("vmsi::query", 391));
  }
  status = MsiViewExecute(view, parameters ? parameters->get() : 0);
  MsiCloseHandle(database);
  if (status != ERROR_SUCCESS) {
    MsiCloseHandle(view);
    throwOsError(formatString(L"MsiViewExecute(%s)", sql), status, at("vmsi::query", 396));
  }
  return view;
}

bool vmsi::evaluateCondition(const std::wstring& condition) {
  // The installer answers transient failures under load; a condition gets 22 attempts.
  for (int attempts = 0;; ++attempts) {
    try {
      const MSICONDITION answer = MsiEvaluateConditionW(session_, condition.c_str());
      if (answer == MSICONDITION_FALSE) return false;
      if (answer == MSICONDITION_TRUE) return true;
      // An empty condition or an invalid one has neither answer and throws into the handler below,
      // so it is retried like a transient failure. The exception leaves on the last attempt, when
      // attempts is 21, after 21 pauses.
      throwOsError(formatString(L"MsiEvaluateCondition(%s)", condition), uint32_t(answer),
                   at("vmsi::evaluateCondition", 437));
    } catch (...) {
      if (attempts > 20) throw;
    }
    sleep(1000);
  }
}

// Field 0 is the template, so references such as "[NAME]" in the text are replaced by property
// values. The buffer grows as in vmsirecord::GetString.
std::wstring vmsi::formatRecord(const std::wstring& text) {
  vmsirecord record = vmsirecord::create(2);
  record.SetString(0, text);
  record.SetString(1, text);
  std::wstring buffer(1024, L'\0');
  for (;;) {
    DWORD length = DWORD(buffer.size());
    const UINT status = MsiFormatRecordW(session_, record.get(), &buffer[0], &length);
    if (status == ERROR_SUCCESS) return buffer.substr(0, length);
    if (status != ERROR_MORE_DATA)
      throwOsError(formatString(L"MsiFormatRecord(%s)", text), status, at("vmsi::formatRecord", 476));
    buffer.assign(size_t(length) + 1, L'\0');
  }
}

void vmsi::DoAction(const std::wstring& name) {
  // Any status but success throws, including the one for an action the user cancelled.
  const UINT status = MsiDoActionW(session_, name.c_str());
  if (status != ERROR_SUCCESS) throwOsError(L"DoAction(" + name + L")", status, at("vmsi::DoAction", 524));
}

int vmsi::send(INSTALLMESSAGE type, const vmsirecord& record) { return MsiProcessMessage(session_, type, record.get()); }

void vmsi::logInfo(const std::wstring& text) {
  vmsirecord record = vmsirecord::create(1);
  // Field 0 is a formatting template: the escaped text comes out exactly as written.
  MsiRecordSetStringW(record.get(), 0, verbatimTemplate(text).c_str());
  send(INSTALLMESSAGE_INFO, record);
}

// The text goes to the log as an information line before it is sent as an error or warning. The
// button the user chose is not passed on.
void vmsi::message(INSTALLMESSAGE type, const std::wstring& text) {
  logInfo(text);
  vmsirecord record = vmsirecord::create(2);
  MsiRecordSetStringW(record.get(), 0, L"[1]");
  // The installer formats the template after putting the field in: the field needs the
  // same escapes as an information line, or "[NAME]" in it would show a property's value.
  MsiRecordSetStringW(record.get(), 1, verbatimTemplate(text).c_str());
  send(type, record);
}

void vmsi::error(const std::wstring& text) { message(kErrorMessage, text); }

void vmsi::warning(const std::wstring& text) { message(kWarningMessage, text); }

// False means the user cancelled. A cancel on the action data returns at once, without moving the
// progress bar.
bool vmsi::progress(const std::wstring& text, int ticks) {
  vmsirecord data = vmsirecord::create(2);
  // The installer formats action data as it does the fields of an error message.
  MsiRecordSetStringW(data.get(), 1, verbatimTemplate(text).c_str());
  if (send(INSTALLMESSAGE_ACTIONDATA, data) == IDCANCEL) return false;
  vmsirecord step = vmsirecord::create(3);
  // A 2 in field 1 tells the installer to advance the bar by the ticks in field 2.
  MsiRecordSetInteger(step.get(), 1, 2);
  MsiRecordSetInteger(step.get(), 2, ticks);
  MsiRecordSetInteger(step.get(), 3, 0);
  return send(INSTALLMESSAGE_PROGRESS, step) != IDCANCEL;
}

void vmsi::log(int level, const std::wstring& text) {
  // Levels from LogInfo to LogResult, both included, are dropped unless the debug switch is on;
  // levels outside that range are logged regardless.
  if (level <= LogResult && level >= LogInfo && !debugSwitchOn()) return;
  logInfo(L"%s: %s", logLevelName(level), text);
}

// The position is the caller's cursor and moves past each complete line. With "ab\r\ncd" the first
// call logs "ab", sets it to 4 and leaves "cd" until its line feed or the final call arrives.
void vmsi::onPipeMessage(const std::string& buffer, size_t& position, bool final) {
  for (;;) {
    const size_t lineFeed = buffer.find('\n', position);
    std::string line;
    if (lineFeed != std::string::npos) {
      // The comparison keeps the look back inside the unread part: for a line feed at index 0
      // there is no byte before it.
      const size_t end = lineFeed > position && buffer[lineFeed - 1] == '\r' ? lineFeed - 1 : lineFeed;
      line = buffer.substr(position, end - position);
      position = lineFeed + 1;
    } else if (final) {
      line = buffer.substr(position);
    } else {
      return;
    }
    // Conversion waits for the whole line, so a multibyte character split between two reads is not
    // converted in halves. Empty lines are skipped.
    if (!line.empty()) logInfo(L"%s", wstr(line, CP_ACP));
    if (lineFeed == std::string::npos) return;
  }
}
