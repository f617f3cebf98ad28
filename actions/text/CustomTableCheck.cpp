#include "actions/text/CustomTableCheck.h"

#include <cwctype>

#include "actions/text/ActionTypes.h"
#include "actions/text/InstallerCondition.h"
#include "actions/text/SecretCheck.h"
#include "entry/text/Masking.h"
#include "runtime/text/TextUtil.h"

namespace {

const wchar_t* const kTableName = L"TevraCustomActions";
// Compared exactly, so a stage in capitals counts as unknown.
const wchar_t* const kStages[] = {L"normal", L"precommit", L"postinstall", L"preinstall"};

// Ties a column's header name to the row member that receives it, so one table drives both the
// search for missing columns and the filling of rows.
struct ReadColumn {
  const wchar_t* name;
  std::wstring CustomTableRow::*field;
};

// The order here is also the order in which missing columns are reported.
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
    // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start one,
    // such as a stray continuation byte. For E2 82 AC, 0xE2 >> 4 is 14, so the length is 3 and the
    // code builds up to 0x20AC.
    const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    unsigned long code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    // The length test comes first so that a sequence cut off by the end of the input is never read
    // past it.
    bool valid = length != 0 && i + length <= bytes.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      valid = (next >> 6) == 2;
      code = (code << 6) | (next & 0x3F);
    }
    static const unsigned long kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, surrogates and codes above 0x10FFFF. C0 80 decodes to 0, below the
    // 0x80 a two-byte form must reach, so it becomes two U+FFFD, one per byte.
    valid = valid && code >= kSmallest[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    if (!valid) {
      text += wchar_t(0xFFFD);
      // Advances by one byte, not by the claimed length, so that a valid character right after a
      // broken lead byte is still read.
      ++i;
      continue;
    }
    if (code > 0xFFFF && sizeof(wchar_t) == 2) {
      // Where wchar_t has 16 bits, a code above 0xFFFF needs a surrogate pair: 0x1F600 leaves
      // 0xF600, giving 0xD83D and 0xDE00.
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

// Keeps empty parts, so n delimiters always give n + 1 parts and even an empty text gives one. The
// field counts and the unchecked access to the first field in parseCustomTable rely on this.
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
  // A final line feed leaves one empty part that is no line. Just that one is dropped, so empty
  // input yields no lines at all.
  if (!result.empty() && result.back().empty()) result.pop_back();
  return result;
}

// Exception messages are narrow strings, so each character outside ASCII is shown as a question
// mark.
std::string narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += c < 0x80 ? char(c) : '?';
  return out;
}

// Exact, case-sensitive search; the first of several equal names wins, and -1 means absent.
int columnIndex(const std::vector<std::wstring>& columns, const std::wstring& name) {
  for (size_t n = 0; n < columns.size(); ++n)
    if (columns[n] == name) return int(n);
  return -1;
}

// A whole number as add-to-package takes it into an integer column: an optional "-", digits.
bool isDecimal(const std::wstring& text) {
  size_t digits = !text.empty() && text[0] == L'-' ? 1 : 0;
  if (digits == text.size()) return false;
  for (size_t n = digits; n < text.size(); ++n)
    if (text[n] < L'0' || text[n] > L'9') return false;
  return true;
}

std::wstring lowered(std::wstring text) {
  for (wchar_t& c : text) c = wchar_t(std::towlower(c));
  return text;
}

// The group name has no entry among the rules looped over here; checkType accepts it separately,
// so it is added by hand to close the list.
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
  // Both lists are built from the table of root names, with emptiness telling the first entry from
  // the later ones: neither "A" nor "B" in one, "A" (key) or "B" (key) in the other.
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

// Only exactly "true" starts; every other text stops the service. A property may say either.
void checkServiceFlag(const CustomTableRow& row, const std::wstring& piece, std::vector<TableFinding>& findings) {
  if (piece == L"true" || piece == L"false" || piece.find(L'[') != std::wstring::npos) return;
  findings.push_back({row.key, L"Parameters",
                      L"the first piece \"" + piece + L"\" stops the service: only exactly \"true\" starts it",
                      L"\"true\" to start the service or \"false\" to stop it, in lower case"});
}

// Formatted text is judged once the installer has expanded it, which the table does not show.
void checkRegistryValue(const CustomTableRow& row, const std::wstring& piece, std::vector<TableFinding>& findings) {
  if (piece.find(L'[') != std::wstring::npos) return;
  uint32_t stored = 0;
  const std::wstring range = L"0 to 4294967295, or -2147483648 to -1";
  if (!dwordDecimal(piece, stored)) {
    findings.push_back({row.key, L"Parameters",
                        L"the value \"" + piece + L"\" lies beyond a DWORD: its creator rejects it and the whole stage fails",
                        L"a decimal value from " + range});
  } else if (!isDecimal(piece)) {
    findings.push_back({row.key, L"Parameters",
                        L"the value \"" + piece + L"\" is not written in decimal digits alone: it is stored as " +
                            std::to_wstring(stored),
                        L"the value in decimal digits, from " + range + L" (\"0x10\" is written 16)"});
  }
}

// What the creators ask of single pieces, once their count is right.
void checkPieces(const CustomTableRow& row, const ActionTypeRule& rule, const std::vector<std::wstring>& pieces,
                 std::vector<TableFinding>& findings) {
  if (rule.id == ActionTypeId::backupFolder || rule.id == ActionTypeId::restoreFolder)
    checkFolder(row, pieces[0], findings);
  if (rule.id == ActionTypeId::writeRegistryDWORD) {
    checkRegistryRoot(row, pieces[0], findings);
    checkRegistryValue(row, pieces[3], findings);
  }
  if (rule.id == ActionTypeId::startStopService) checkServiceFlag(row, pieces[0], findings);
}

void checkType(const CustomTableRow& row, std::vector<TableFinding>& findings) {
  // A group row needs no rule, and its parameters are not examined.
  if (row.actionType == kGroupActionName) return;
  const ActionTypeRule* rule = findActionTypeRule(row.actionType);
  if (!rule) {
    std::wstring fix = L"one of " + typeNames() + L" (the names are case-sensitive)";
    // A name that differs only in case gets that single spelling as its fix instead of the whole
    // list.
    for (const ActionTypeRule& candidate : kActionTypeRules)
      if (lowered(candidate.name) == lowered(row.actionType)) fix = std::wstring(L"\"") + candidate.name + L"\"";
    findings.push_back({row.key, L"ActionType", L"unknown action type \"" + row.actionType +
                            L"\": the whole stage fails before any of its actions runs", fix});
    // Without a rule there is no piece count to hold the parameters against.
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
  // Works character by character, so nothing is escaped twice: a quotation mark becomes &quot;,
  // while a literal &quot; in the table becomes &amp;quot;.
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
  // Resuming at at + 1 steps over the quotation mark just put in place of the six characters.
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
                      L"the password marker \u2018" + opening + L"\u2019 has no closing \u2018" + closing +
                          L"\u2019 after its value where the stage logs the row: the logged list is cut after the "
                          L"marker, or hidden up to a later row's \u2018" + closing + L"\u2019",
                      L"end the value with \u2018" + closing + L"\u2019" +
                          (closing == L"," && !inText ? L" (a trailing comma adds no piece)" : L"")});
}

// What the module makes of a whole number in Critical: any value but zero ("00" and "-0" are zero).
bool readsAsCritical(const std::wstring& critical) {
  return isDecimal(critical) && critical.find_first_not_of(L"-0") != std::wstring::npos;
}

bool blankOnly(const std::wstring& text) {
  return text.find_first_not_of(L' ') == std::wstring::npos;
}

// The properties of an uninstall that decide the usual conditions: the product is installed
// and everything is being removed.
const std::vector<std::pair<std::wstring, std::wstring>> kUninstall = {{L"Installed", L"00:00:00"},
                                                                     {L"REMOVE", L"ALL"}};

void checkCondition(const CustomTableRow& row, std::vector<TableFinding>& findings) {
  const std::wstring fix = L"an installer condition, \"1\" for a row that always runs";
  if (blankOnly(row.condition)) {
    findings.push_back({row.key, L"Condition",
                        std::wstring(row.condition.empty() ? L"empty" : L"blank") +
                            L" condition: the installer refuses it after about 84 seconds and the preparation fails",
                        fix});
    return;
  }
  const ConditionSyntaxError error = conditionSyntaxError(row.condition);
  if (!error.problem.empty()) {
    findings.push_back({row.key, L"Condition",
                        L"the condition cannot be read at character " + std::to_wstring(error.position) + L": " +
                            error.problem +
                            L"; the installer refuses it after about 84 seconds and the preparation fails",
                        fix});
    return;
  }
  if (!readsAsCritical(row.critical)) return;
  if (conditionTruth(row.condition, kUninstall) == ConditionTruth::isFalse) return;
  findings.push_back({row.key, L"Condition",
                      L"the row is critical and its condition \"" + row.condition +
                          L"\" lets it run when the product is uninstalled, where its files may be gone and its "
                          L"failure ends the uninstall with 1603",
                      L"a condition that leaves the uninstall out: \u2018NOT Installed\u2019 (first install), "
                      L"\u2018Installed AND NOT REMOVE~=\"ALL\"\u2019 (repair and upgrade) or \u2018" +
                          (row.condition == L"1" ? L"" : L"(" + row.condition + L") AND ") +
                          L"NOT REMOVE~=\"ALL\"\u2019",
                      true});
}

// The largest value an integer column of that type ("I2", "i4", ...) holds; 0 for another type.
long long integerLimit(const std::wstring& type) {
  if (type.size() != 2 || (type[0] != L'i' && type[0] != L'I')) return 0;
  return type[1] == L'2' ? 32767 : type[1] == L'4' ? 2147483647 : 0;
}

// A whole number the column cannot hold: the import refuses it or wraps it around, and
// stores the column's null for the one just below its most negative value.
bool beyondColumn(const std::wstring& number, const std::wstring& type) {
  const size_t first = number.find_first_not_of(L"-0");
  if (!integerLimit(type) || !isDecimal(number) || first == std::wstring::npos) return false;
  const std::wstring digits = number.substr(first);
  return digits.size() > 10 || std::stoll(digits) > integerLimit(type);
}

TableFinding beyondFinding(const CustomTableRow& row, const wchar_t* column, const std::wstring& value,
                           const std::wstring& type, const std::wstring& fix) {
  const std::wstring limit = std::to_wstring(integerLimit(type));
  return {row.key, column,
          L"\"" + value + L"\" is beyond what an " + type + L" column holds (-" + limit + L" to " + limit +
              L"): the import refuses it, wraps it around or stores a null",
          fix};
}

void checkOrder(const CustomTableRow& row, const std::wstring& type, std::vector<TableFinding>& findings) {
  if (!isDecimal(row.order)) {
    findings.push_back({row.key, L"Order",
                        L"\"" + row.order + L"\" is not a whole number: add-to-package refuses it, and an integer "
                                             L"column cannot hold it",
                        L"a whole number, digits only"});
    return;
  }
  if (!beyondColumn(row.order, type)) return;
  const std::wstring limit = std::to_wstring(integerLimit(type));
  findings.push_back(beyondFinding(row, L"Order", row.order, type, L"a whole number from -" + limit + L" to " + limit));
}

void checkCritical(const CustomTableRow& row, const std::wstring& type, std::vector<TableFinding>& findings) {
  const std::wstring fix = L"0 (a failure only warns) or 1 (a failure stops the stage)";
  if (row.critical == L"0" || row.critical == L"1") return;
  if (row.critical.empty()) {
    findings.push_back({row.key, L"Critical", L"null Critical: the preparation of the lists fails", fix});
    return;
  }
  if (beyondColumn(row.critical, type)) {
    findings.push_back(beyondFinding(row, L"Critical", row.critical, type, fix));
    return;
  }
  const wchar_t* reading =
      readsAsCritical(row.critical) ? L"\" is neither 0 nor 1: it makes the row critical like 1"
      : isDecimal(row.critical)     ? L"\" is neither 0 nor 1: it reads as 0, the row is not critical"
                                    : L"\" is not a whole number: add-to-package refuses it, and an integer column "
                                      L"cannot hold it";
  findings.push_back({row.key, L"Critical", L"\"" + row.critical + reading, fix});
}

bool missing(const CustomTable& table, const wchar_t* column) {
  for (const std::wstring& name : table.missingColumns)
    if (name == column) return true;
  return false;
}

// The row's checks, leaving out those of columns the table lacks (reported once, for the table).
std::vector<TableFinding> checkRow(const CustomTableRow& row, const CustomTable* table) {
  const auto has = [table](const wchar_t* column) { return !table || !missing(*table, column); };
  std::vector<TableFinding> findings;
  bool knownStage = false;
  for (const wchar_t* stage : kStages) knownStage = knownStage || row.stage == stage;
  if (has(L"Stage") && !knownStage)
    findings.push_back({row.key, L"Stage", L"unknown stage \"" + row.stage + L"\": the row is never read",
                        L"\"normal\", \"precommit\", \"postinstall\" or \"preinstall\" (lower case)"});
  if (has(L"Condition")) checkCondition(row, findings);
  if (has(L"ActionType") && has(L"Parameters")) checkType(row, findings);
  if (has(L"Order")) checkOrder(row, table ? table->orderType : L"", findings);
  if (has(L"Critical")) checkCritical(row, table ? table->criticalType : L"", findings);
  checkMarkers(row, findings);
  for (TableFinding& finding : literalSecretFindings(row)) findings.push_back(std::move(finding));
  return findings;
}

// Rows sort by the column as the installer sorts it: a text column puts "10" before "9".
void checkOrderType(const CustomTable& table, std::vector<TableFinding>& findings) {
  if (missing(table, L"Order") || table.orderType.empty() || table.orderType[0] == L'i' || table.orderType[0] == L'I')
    return;
  findings.push_back({L"", L"Order",
                      L"the column is declared as \"" + table.orderType +
                          L"\", a text column: its rows sort as texts, so \"10\" runs before \"9\"",
                      L"declare Order as an integer column, \"I4\" (or \"I2\") on line 2"});
}

// Keys name the rows: the import refuses a table that repeats one.
void checkKeys(const CustomTable& table, std::vector<TableFinding>& findings) {
  for (size_t n = 0; n < table.rows.size(); ++n)
    for (size_t earlier = 0; earlier < n; ++earlier) {
      if (table.rows[earlier].key != table.rows[n].key) continue;
      findings.push_back({table.rows[n].key, L"key",
                          L"the key is that of an earlier row: the import of the table refuses it",
                          L"a key of its own for every row"});
      break;
    }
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
  const std::vector<std::wstring> types = cut(text[1], L'\t');
  if (columnIndex(columns, L"Order") >= 0) table.orderType = types[size_t(columnIndex(columns, L"Order"))];
  if (columnIndex(columns, L"Critical") >= 0) table.criticalType = types[size_t(columnIndex(columns, L"Critical"))];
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

std::vector<TableFinding> checkCustomTableRow(const CustomTableRow& row) { return checkRow(row, nullptr); }

std::vector<TableFinding> checkCustomTable(const CustomTable& table) {
  std::vector<TableFinding> findings;
  for (const std::wstring& column : table.missingColumns)
    findings.push_back({L"", column, L"the table has no column " + column + L": the query of every stage fails",
                        L"add the column " + column});
  checkOrderType(table, findings);
  checkKeys(table, findings);
  for (const CustomTableRow& row : table.rows)
    for (TableFinding& finding : checkRow(row, &table)) findings.push_back(std::move(finding));
  return findings;
}

std::wstring describeFinding(const TableFinding& finding) {
  const std::wstring where = finding.rowKey.empty() ? L"table" : L"row '" + finding.rowKey + L"'";
  return (finding.warning ? L"warning: " : L"") + where + L", column " + finding.column + L": " + finding.problem +
         L". Write instead: " + finding.fix;
}
