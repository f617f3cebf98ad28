#include "actions/FixIniFile.h"

#include "actions/FixFileIO.h"
#include "actions/text/ActionTypes.h"
#include "actions/text/IniEdit.h"
#include "fs/VFile.h"
#include "runtime/Boundary.h"
#include "runtime/LogManager.h"
#include "runtime/Strings.h"
#include "runtime/text/TextUtil.h"
#include "runtime/vexception.h"

FixIniFile::FixIniFile(std::wstring file, std::wstring section, std::wstring key, std::wstring value, bool enable,
                       std::wstring text)
    : NoRollbackAction(std::move(text)),
      file_(std::move(file)),
      section_(std::move(section)),
      key_(std::move(key)),
      value_(std::move(value)),
      enable_(enable) {}

std::unique_ptr<Action> FixIniFile::CreateAction(const std::wstring& parameters, const std::wstring& text) {
  const std::vector<std::wstring> pieces = splitParameters(parameters);
  if (!actionTypeRule(ActionTypeId::fixIniFile).accepts(pieces.size()))
    throw vexception(L"Invalid arguments on call FixIniFile", VLOC("FixIniFile::CreateAction"));
  // Four pieces enable the entry, and the first test keeps pieces[4] from being read then. With
  // five, just an exact "0" disables: "00" or "false" still enables.
  const bool enable = pieces.size() == 4 || pieces[4] != L"0";
  return std::make_unique<FixIniFile>(pieces[0], pieces[1], pieces[2], pieces[3], enable, text);
}

void FixIniFile::Commit(vmsi&) {
  const std::wstring failure = L"Cannot fix INI-file: " + file_ + L". ";
  if (!fileExist(file_)) throw vexception(failure + L"File is not found.", VLOC("FixIniFile::Commit"));
  logAndSwallow(LogWarning, "FixIniFile::Commit", __LINE__, L"Fix INI-file", [&] {
    const FileText file = readFileText(file_, tFromOEM);
    const std::wstring& text = file.text;
    const IniEdit edit = planIniEdit(text, section_, key_, value_, enable_);
    if (edit.result == IniEditResult::sectionNotFound)
      throw vexception(failure + L"Section is not found: " + section_, VLOC("FixIniFile::Commit"));
    if (edit.result != IniEditResult::changed) return;
    if (!encodesBack(file, tToOEM))
      throw vexception(failure + formatString(L"It is no text in the OEM code page %u: its bytes would change",
                                              unsigned(GetOEMCP())),
                       VLOC("FixIniFile::Commit"));
    const std::wstring_view whole(text);
    EncodingFileWriter out(file_, tToOEM, file.bytes.size() + edit.insert.size() * 2);
    out.write(whole.substr(0, edit.position));
    out.write(edit.insert);
    out.write(whole.substr(edit.position + edit.erase));
    out.finish();
  });
}
