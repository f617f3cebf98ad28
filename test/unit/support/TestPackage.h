#pragma once
// An installer package built in-process from a few properties and custom-table rows, and
// opened as a session: the module's installer code runs against the real installer,
// and every message it sends is captured.
#include <windows.h>
#include <msi.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct CustomActionRow {
  std::wstring stage;
  std::wstring condition;
  std::wstring type;
  std::wstring parameters;
  std::wstring text;
  int order = 0;
  std::optional<int> critical = 0;
};

struct InstallerMessage {
  INSTALLMESSAGE type;  // the message type without its box flags
  std::wstring text;
};

using Properties = std::vector<std::pair<std::wstring, std::wstring>>;
using CustomActionRows = std::vector<CustomActionRow>;

class TestPackage {
 public:
  explicit TestPackage(const Properties& properties = {}, const CustomActionRows& rows = {});
  ~TestPackage();
  TestPackage(const TestPackage&) = delete;
  TestPackage& operator=(const TestPackage&) = delete;

  MSIHANDLE session() const { return session_; }
  std::wstring property(const std::wstring& name) const;

  const std::vector<InstallerMessage>& messages() const { return messages_; }
  // The texts of the captured messages of one type, in order.
  std::vector<std::wstring> texts(INSTALLMESSAGE type) const;
  // All information lines joined with line feeds.
  std::wstring infoLog() const;
  void clearMessages() { messages_.clear(); }

 private:
  static INT CALLBACK onMessage(LPVOID context, UINT type, LPCWSTR text);

  std::wstring path_;
  MSIHANDLE session_ = 0;
  std::vector<InstallerMessage> messages_;
  INSTALLUI_HANDLERW previousHandler_ = nullptr;
};
