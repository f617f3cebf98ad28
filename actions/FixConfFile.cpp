#include "actions/FixConfFile.h"

#include "actions/FixFileIO.h"
#include "actions/text/ActionTypes.h"
#include "actions/text/ConfEdit.h"
#include "fs/VFile.h"
#include "runtime/Boundary.h"
#include "runtime/LogManager.h"
#include "runtime/Strings.h"
#include "runtime/text/TextUtil.h"
#include "runtime/vexception.h"

FixConfFile::FixConfFile(std::wstring file, std::wstring name, std::wstring matchSuffix, std::wstring value,
                         std::wstring text)
    : NoRollbackAction(std::move(text)),
      file_(std::move(file)),
      name_(std::move(name)),
      matchSuffix_(std::move(matchSuffix)),
      value_(std::move(value)) {}

std::unique_ptr<Action> FixConfFile::CreateAction(const std::wstring& parameters, const std::wstring& text) {
  const std::vector<std::wstring> pieces = splitParameters(parameters);
  if (!actionTypeRule(ActionTypeId::fixConfFile).accepts(pieces.size()))
    throw vexception(L"Invalid arguments on call FixConfFile", VLOC("FixConfFile::CreateAction"));
  // Three pieces are accepted as well as four, so the size is tested before pieces[3] is read.
  return std::make_unique<FixConfFile>(pieces[0], pieces[1], pieces[2], pieces.size() == 4 ? pieces[3] : L"", text);
}

void FixConfFile::Commit(vmsi&) {
  if (!fileExist(file_))
    throw vexception(L"Cannot fix Conf-file: " + file_ + L". File is not found.", VLOC("FixConfFile::Commit"));
  logAndSwallow(LogWarning, "FixConfFile::Commit", __LINE__, L"Fix Conf-file", [&] {
    const FileText file = readFileText(file_, [](const std::string& bytes) { return wstr(bytes, CP_ACP); });
    const auto encode = [](const std::wstring& piece) { return cstr(piece, CP_ACP); };
    // Room for the added carriage returns and a new line.
    EncodingFileWriter out(file_, encode,
                           file.bytes.size() + file.bytes.size() / 16 + 2 * (name_.size() + value_.size()) + 4);
    if (!editConfText(file.text, name_, matchSuffix_, value_, [&out](std::wstring_view piece) { out.write(piece); }))
      return;
    if (!encodesBack(file, encode))
      throw vexception(L"Cannot fix Conf-file: " + file_ +
                           formatString(L". It is no text in the ANSI code page %u: its bytes would change",
                                        unsigned(GetACP())),
                       VLOC("FixConfFile::Commit"));
    out.finish();
  });
}
