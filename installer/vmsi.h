#pragma once
// The module's only way to the Windows Installer session: properties, queries, conditions,
// the formatter, actions and messages. It is also a log sink and a child-output sink, so
// that the library's lines and child processes' output reach the installer log.
#include <windows.h>
#include <msi.h>

#include <string>

#include "runtime/LogManager.h"
#include "runtime/Strings.h"

// The sink for a child process's 8-bit output.
class IPipeMessageHandler {
 public:
  virtual ~IPipeMessageHandler();
  // `position` is the offset up to which `buffer` was consumed; `final` marks the last call.
  virtual void onPipeMessage(const std::string& buffer, size_t& position, bool final) = 0;
};

// Owns one installer record handle.
class vmsirecord {
 public:
  explicit vmsirecord(MSIHANDLE handle = 0) : handle_(handle) {}
  // A new record of `fields` fields.
  static vmsirecord create(unsigned fields);
  ~vmsirecord();
  vmsirecord(vmsirecord&& other) noexcept : handle_(other.release()) {}
  vmsirecord& operator=(vmsirecord&& other) noexcept;
  vmsirecord(const vmsirecord&) = delete;
  vmsirecord& operator=(const vmsirecord&) = delete;

  std::wstring GetString(unsigned field) const;
  int GetInteger(unsigned field) const;
  void SetString(unsigned field, const std::wstring& text);
  void SetInteger(unsigned field, int value);

  MSIHANDLE get() const { return handle_; }
  MSIHANDLE release() { MSIHANDLE h = handle_; handle_ = 0; return h; }

 private:
  MSIHANDLE handle_;
};

// Owns an executed view and its current record; the record accessors work on that record.
class vmsirecordset {
 public:
  explicit vmsirecordset(MSIHANDLE view) : view_(view) {}
  ~vmsirecordset();
  vmsirecordset(const vmsirecordset&) = delete;
  vmsirecordset& operator=(const vmsirecordset&) = delete;

  bool Next();
  std::wstring GetString(unsigned field) const { return record_.GetString(field); }
  int GetInteger(unsigned field) const { return record_.GetInteger(field); }

 private:
  MSIHANDLE view_;
  vmsirecord record_;
};

class vmsi : public ILogHandler, public IPipeMessageHandler {
 public:
  vmsi(MSIHANDLE session, bool registerAsLogHandler);
  ~vmsi() override;
  vmsi(const vmsi&) = delete;
  vmsi& operator=(const vmsi&) = delete;

  void log(int level, const std::wstring& text) override;
  virtual void logInfo(const std::wstring& text);
  virtual void DoAction(const std::wstring& name);
  void onPipeMessage(const std::string& buffer, size_t& position, bool final) override;

  template <class A0, class... A>
  void logInfo(const wchar_t* format, const A0& first, const A&... rest) {
    logInfo(formatString(format, first, rest...));
  }

  std::wstring GetProperty(const std::wstring& name);
  // A secret value is shown as "*" in the failure text; any other value is shown masked.
  void SetProperty(const std::wstring& name, const std::wstring& value, bool secret = false);
  MSIHANDLE query(const std::wstring& sql, const vmsirecord* parameters = nullptr);
  bool evaluateCondition(const std::wstring& condition);
  std::wstring formatRecord(const std::wstring& text);
  void error(const std::wstring& text);
  void warning(const std::wstring& text);
  // False when the user cancelled.
  bool progress(const std::wstring& text, int ticks);

 private:
  int send(INSTALLMESSAGE type, const vmsirecord& record);
  void message(INSTALLMESSAGE type, const std::wstring& text);

  MSIHANDLE session_;
};

// The name of a log level as information lines show it.
const wchar_t* logLevelName(int level);
