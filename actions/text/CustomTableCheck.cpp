#include "actions/text/CustomTableCheck.h"

#include <cwctype>

#include "actions/text/ActionTypes.h"
#include "actions/text/SecretCheck.h"
#include "entry/text/Masking.h"
#include "runtime/text/TextUtil.h"

namespace {

const wchar_t* const kTableName = L"TevraCustomActions";
const wchar_t* const kStages[] = {L"normal", L"precommit", L"postinstall", L"preinstall"};

struct ReadColumn {
  const wchar_t* name;
  std::wstring CustomTableRow::*field;
};

const ReadColumn kReadColumns[] = {
    {L"Stage", &CustomTableRow::stage},           {L"Condition", &CustomTableRow::condition},
    {L"ActionType", &CustomTableRow::actionType}, {L"Parameters", &CustomTableRow::parameters},
    {L"ProgressText", &CustomTableRow::progressText}, {L"Order", &CustomTableRow::order},
    {L"Critical", &CustomTableRow::critical},
};

// Lenient UTF-8: every byte that does not start a well-formed sequence reads as U+FFFD.
std::wstring decodeUtf8(const std::string& bytes) {
  std::wstring text;
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    unsigned long code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    bool valid = length != 0 && i + length <= bytes.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      valid = (next >> 6) == 2;
      code = (code << 6) | (next & 0x3F);
    }
    static const unsigned long kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && code >= kSmallest[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    if (!valid) {
      text += wchar_t(0xFFFD);
      ++i;
      continue;
    }
    if (code > 0xFFFF && sizeof(wchar_t) == 2) {
      code -= 0x10000;
      text += wchar_t(0xD800 + (code >> 10));
      text += wchar_t(0xDC00 + (code & 0x3FF));
    } else {
      text += wchar_t(code);
    }
    i += length;
  }
  return text;
}

std::vector<std::wstring> cut(const std::wstring& text, wchar_t delimiter) {
  std::vector<std::wstring> parts(1);
  for (wchar_t c : text) {
    if (c == delimiter)
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}

std::vector<std::wstring> lines(const std::wstring& text) {
  std::vector<std::wstring> result = cut(text, L'\n');
  for (std::wstring& line : result)
    if (!line.empty() && line.back() == L'\r') line.pop_back();
  if (!result.empty() && result.back().empty()) result.pop_back();
  return result;
}

std::string narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += c < 0x80 ? char(c) : '?';
  return out;
}

int columnIndex(const std::vector<std::wstring>& columns, const std::wstring& name) {
  for (size_t n = 0; n < columns.size(); ++n)
    if (columns[n] == name) return int(n);
  return -1;
}

bool isDecimal(const std::wstring& text) {
  size_t digits = !text.empty() && (text[0] == L'+' || text[0] == L'-') ? 1 : 0;
  if (digits == text.size()) return false;
  for (size_t n = digits; n < text.size(); ++n)
    if (text[n] < L'0' || text[n] > L'9') return false;
  return true;
}

std::wstring lowered(std::wstring text) {
  for (wchar_t& c : text) c = wchar_t(std::towlower(c));
  return text;
}

std::wstring typeNames() {
  std::wstring names;
  for (const ActionTypeRule& rule : kActionTypeRules) names += std::wstring(L"\"") + rule.name + L"\", ";
  return names + L"or \"" + kGroupActionName + L"\"";
}

void checkFolder(const CustomTableRow& row, const std::wstring& piece, std::vector<TableFinding>& findings) {
  if (actionFolder(piece).empty())
    findings.push_back({row.key, L"Parameters",
                        L"the folder \"" + piece +
                            L"\" is empty once its trailing separators are dropped: its creator rejects it and the "
                            L"whole stage fails",
                        L"the path of a folder, such as [INSTALLDIR]data"});
}

void checkRegistryRoot(const CustomTableRow& row, const std::wstring& piece, std::vector<TableFinding>& findings) {
  if (registryRoot(piece) != RegistryRoot::unknown) return;
  std::wstring names, fix;
  for (const RegistryRootName& name : kRegistryRootNames) {
    names += std::wstring(names.empty() ? L"neither \"" : L" nor \"") + name.piece + L"\"";
    fix += std::wstring(fix.empty() ? L"\"" : L" or \"") + name.piece + L"\" (" + name.key + L")";
  }
  findings.push_back({row.key, L"Parameters",
                      L"the registry root \"" + piece + L"\" is " + names +
                          L": its creator rejects it and the whole stage fails",
                      fix + L" as the first piece, in capitals"});
}

// What the creators ask of single pieces, once their count is right.
void checkPieces(const CustomTableRow& row, const ActionTypeRule& rule, const std::vector<std::wstring>& pieces,
                 std::vector<TableFinding>& findings) {
  if (rule.id == ActionTypeId::backupFolder || rule.id == ActionTypeId::restoreFolder)
    checkFolder(row, pieces[0], findings);
  if (rule.id == ActionTypeId::writeRegistryDWORD) checkRegistryRoot(row, pieces[0], findings);
}

void checkType(const CustomTableRow& row, std::vector<TableFinding>& findings) {
  if (row.actionType == kGroupActionName) return;
  const ActionTypeRule* rule = findActionTypeRule(row.actionType);
  if (!rule) {
    std::wstring fix = L"one of " + typeNames() + L" (the names are case-sensitive)";
    for (const ActionTypeRule& candidate : kActionTypeRules)
      if (lowered(candidate.name) == lowered(row.actionType)) fix = std::wstring(L"\"") + candidate.name + L"\"";
    findings.push_back({row.key, L"ActionType", L"unknown action type \"" + row.actionType +
                            L"\": the whole stage fails before any of its actions runs", fix});
    return;
  }
  const std::vector<std::wstring> pieces = splitParameters(row.parameters);
  if (rule->accepts(pieces.size())) {
    checkPieces(row, *rule, pieces, findings);
    return;
  }
  findings.push_back({row.key, L"Parameters",
                      std::wstring(L"\"") + rule->name + L"\" takes " + rule->describeCount() + L" pieces, this has " +
                          std::to_wstring(pieces.size()) + L": its creator rejects it and the whole stage fails",
                      rule->describeCount() + L" pieces separated by \",\" (there is no quoting; empty pieces are "
                                              L"dropped, so a piece can hold neither a comma nor be empty)"});
}

// An attribute value as the list's XML writes it; of its escapes only these two change what
// a password marker sees.
std::wstring xmlAttribute(const std::wstring& value) {
  std::wstring escaped;
  for (wchar_t c : value) escaped += c == L'&' ? L"&amp;" : c == L'"' ? L"&quot;" : std::wstring(1, c);
  return escaped;
}

// The row's element in the list the stage logs (masked) before it runs the list.
std::wstring loggedElement(const CustomTableRow& row, const std::wstring& parameters) {
  return L"<action type=\"" + xmlAttribute(row.actionType) + L"\" parameters=\"" + xmlAttribute(parameters) +
         L"\" text=\"" + xmlAttribute(row.progressText) + L"\" critical=\"" + xmlAttribute(row.critical) + L"\"/>";
}

// A marker as it is written in the table: the log's "&quot;" is a quotation mark there.
std::wstring asWritten(const std::wstring& marker) {
  std::wstring written = marker;
  for (size_t at = written.find(L"&quot;"); at != std::wstring::npos; at = written.find(L"&quot;", at + 1))
    written.replace(at, 6, L"\"");
  return written;
}

void checkMarkers(const CustomTableRow& row, std::vector<TableFinding>& findings) {
  const PasswordMarker* marker = findUnclosedPasswordMarker(loggedElement(row, row.parameters));
  if (!marker) return;
  // Left open without the parameters too: the marker is in the text, logged after them.
  const bool inText = findUnclosedPasswordMarker(loggedElement(row, L"")) != nullptr;
  const std::wstring opening = asWritten(marker->opening), closing = asWritten(marker->closing);
  findings.push_back({row.key, inText ? L"ProgressText" : L"Parameters",
                      L"the password marker [" + opening + L"] has no closing [" + closing +
                          L"] after its value where the stage logs the row: the logged list is cut after the marker, "
                          L"or hidden up to a later row's [" + closing + L"]",
                      L"end the value with [" + closing + L"]" +
                          (closing == L"," && !inText ? L" (a trailing comma adds no piece)" : L"")});
}

}  // namespace

CustomTable parseCustomTable(const std::string& idt) {
  std::wstring decoded = decodeUtf8(idt);
  if (!decoded.empty() && decoded[0] == wchar_t(0xFEFF)) decoded.erase(0, 1);  // a byte-order mark
  const std::vector<std::wstring> text = lines(decoded);
  if (text.size() < 3) throw CustomTableFormatError("fewer than the three header lines of an .idt file");
  const std::vector<std::wstring> columns = cut(text[0], L'\t');
  const std::vector<std::wstring> declaration = cut(text[2], L'\t');
  if (declaration[0] != kTableName)
    throw CustomTableFormatError("line 3 names the table \"" + narrow(declaration[0]) + "\", not TevraCustomActions");
  if (cut(text[1], L'\t').size() != columns.size())
    throw CustomTableFormatError("line 2 does not give one type for each column of line 1");
  CustomTable table;
  for (const ReadColumn& column : kReadColumns)
    if (columnIndex(columns, column.name) < 0) table.missingColumns.push_back(column.name);
  std::vector<int> keys;
  for (size_t n = 1; n < declaration.size(); ++n)
    if (columnIndex(columns, declaration[n]) >= 0) keys.push_back(columnIndex(columns, declaration[n]));
  for (size_t line = 3; line < text.size(); ++line) {
    if (text[line].empty()) continue;
    const std::vector<std::wstring> fields = cut(text[line], L'\t');
    if (fields.size() != columns.size())
      throw CustomTableFormatError("line " + std::to_string(line + 1) + " has " + std::to_string(fields.size()) +
                                   " fields, the table has " + std::to_string(columns.size()) + " columns");
    CustomTableRow row;
    for (int key : keys) row.key += (row.key.empty() ? L"" : L"/") + fields[size_t(key)];
    if (keys.empty()) row.key = L"line " + std::to_wstring(line + 1);
    for (const ReadColumn& column : kReadColumns) {
      const int index = columnIndex(columns, column.name);
      if (index >= 0) row.*column.field = fields[size_t(index)];
    }
    table.rows.push_back(row);
  }
  return table;
}

std::vector<TableFinding> checkCustomTableRow(const CustomTableRow& row) {
  std::vector<TableFinding> findings;
  bool knownStage = false;
  for (const wchar_t* stage : kStages) knownStage = knownStage || row.stage == stage;
  if (!knownStage)
    findings.push_back({row.key, L"Stage", L"unknown stage \"" + row.stage + L"\": the row is never read",
                        L"\"normal\", \"precommit\", \"postinstall\" or \"preinstall\" (lower case)"});
  if (row.condition.empty())
    findings.push_back({row.key, L"Condition",
                        L"empty condition: the installer refuses it after about 84 seconds and the preparation fails",
                        L"an installer condition, \"1\" for a row that always runs"});
  checkType(row, findings);
  if (!isDecimal(row.order))
    findings.push_back({row.key, L"Order", L"\"" + row.order + L"\" is not a number: it is read as " +
                                               std::to_wstring(runtimeDecimal(row.order)),
                        L"a whole number, digits only"});
  if (row.critical.empty())
    findings.push_back({row.key, L"Critical", L"null Critical: the preparation of the lists fails",
                        L"0 (a failure only warns) or 1 (a failure stops the stage)"});
  checkMarkers(row, findings);
  for (TableFinding& finding : literalSecretFindings(row)) findings.push_back(std::move(finding));
  return findings;
}

std::vector<TableFinding> checkCustomTable(const CustomTable& table) {
  std::vector<TableFinding> findings;
  for (const std::wstring& column : table.missingColumns)
    findings.push_back({kTableName, column, L"the table has no column " + column + L": the query of every stage fails",
                        L"add the column " + column});
  for (const CustomTableRow& row : table.rows)
    for (TableFinding& finding : checkCustomTableRow(row)) findings.push_back(std::move(finding));
  return findings;
}

std::wstring describeFinding(const TableFinding& finding) {
  return L"row '" + finding.rowKey + L"', column " + finding.column + L": " + finding.problem +
         L". Write instead: " + finding.fix;
}
