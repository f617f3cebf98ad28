#include "actions/text/SecretCheck.h"

#include "process/text/CommandDisplay.h"
#include "runtime/text/TextUtil.h"

namespace {

// "[NAME]" references only, as the installer's formatter fills them, quoted or not.
bool onlyReferences(std::wstring value) {
  if (!value.empty() && value.front() == L'"') value.erase(0, 1);
  if (!value.empty() && value.back() == L'"') value.pop_back();
  if (value.empty()) return false;
  for (size_t at = 0; at < value.size();) {
    const size_t end = value.find(L']', at);
    if (value[at] != L'[' || end == std::wstring::npos || end == at + 1 ||
        value.find(L'[', at + 1) < end)
      return false;
    at = end + 1;
  }
  return true;
}

}  // namespace

std::vector<TableFinding> literalSecretFindings(const CustomTableRow& row) {
  std::vector<TableFinding> findings;
  // A command row's piece is a command line; any other piece is one argument or one value.
  const bool commandLines = row.actionType == L"Cmd" || row.actionType == L"CmdSystem";
  bool valueFollows = false;
  for (std::wstring piece : splitParameters(row.parameters)) {
    const std::vector<PasswordValue> values =
        commandLines ? findPasswordValues(piece, valueFollows) : findArgumentPasswordValues(piece, valueFollows);
    bool written = false;
    for (auto value = values.rbegin(); value != values.rend(); ++value) {
      const std::wstring text = piece.substr(value->begin, value->end - value->begin);
      if (onlyReferences(text) || text[0] == L'-') continue;
      piece.replace(value->begin, value->end - value->begin, L"*");
      written = true;
    }
    if (written)
      findings.push_back({row.key, L"Parameters",
                          L"the password at * in [" + piece +
                              L"] is written out: anyone who has the package can read it",
                          L"a property that holds it, listed in MsiHiddenProperties, as its reference, such as "
                          L"[DB_PASSWORD] in the place of *"});
  }
  return findings;
}
