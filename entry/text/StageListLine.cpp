#include "entry/text/StageListLine.h"

#include <algorithm>
#include <cwctype>
#include <vector>

#include "entry/text/Masking.h"
#include "process/text/CommandDisplay.h"
#include "runtime/text/TextUtil.h"

namespace {

struct Attribute {
  std::wstring name;
  size_t valueBegin, valueEnd;  // the value's escaped text, without its quotation marks
};

// The attributes of the start tag whose name ends at `at`; `at` comes back at the tag's end.
std::vector<Attribute> attributes(const std::wstring& xml, size_t& at) {
  std::vector<Attribute> found;
  for (;;) {
    while (at < xml.size() && std::iswspace(xml[at])) ++at;
    if (at >= xml.size() || xml[at] == L'>' || xml[at] == L'/') return found;
    const size_t name = at;
    while (at < xml.size() && xml[at] != L'=' && !std::iswspace(xml[at]) && xml[at] != L'>') ++at;
    Attribute attribute{xml.substr(name, at - name), 0, 0};
    while (at < xml.size() && (std::iswspace(xml[at]) || xml[at] == L'=')) ++at;
    if (at >= xml.size() || (xml[at] != L'"' && xml[at] != L'\'')) return found;
    const wchar_t quote = xml[at++];
    attribute.valueBegin = at;
    at = xml.find(quote, at);
    // A list cut short (a property is read up to its first null) may end inside a value.
    const bool cut = at == std::wstring::npos;
    attribute.valueEnd = cut ? xml.size() : at++;
    found.push_back(attribute);
    if (cut) {
      at = xml.size();
      return found;
    }
  }
}

// A character reference ("&#9;", "&#x9;") at `at`: its character goes to `text`, and `at` past
// it. The list's writer spells blanks other than " " so, a tab between a name and its value too.
bool characterReference(const std::wstring& value, size_t& at, std::wstring& text) {
  if (value.compare(at, 2, L"&#") != 0) return false;
  const bool hex = at + 2 < value.size() && (value[at + 2] == L'x' || value[at + 2] == L'X');
  const size_t digits = at + (hex ? 3 : 2);
  const size_t end = value.find(L';', digits);
  if (end == std::wstring::npos || end == digits || end - digits > 6) return false;
  unsigned long code = 0;
  for (size_t n = digits; n < end; ++n) {
    const wchar_t c = value[n];
    const bool decimal = c >= L'0' && c <= L'9';
    if (!decimal && !(hex && std::iswxdigit(c))) return false;
    code = code * (hex ? 16 : 10) + (decimal ? c - L'0' : (std::towlower(c) - L'a' + 10));
  }
  if (code == 0 || code > 0x10FFFF) return false;
  if (code > 0xFFFF && sizeof(wchar_t) == 2) {
    text += wchar_t(0xD800 + ((code - 0x10000) >> 10));
    text += wchar_t(0xDC00 + ((code - 0x10000) & 0x3FF));
  } else {
    text += wchar_t(code);
  }
  at = end + 1;
  return true;
}

std::wstring unescaped(const std::wstring& value) {
  static const struct {
    const wchar_t* entity;
    wchar_t character;
  } kEntities[] = {{L"&quot;", L'"'}, {L"&apos;", L'\''}, {L"&lt;", L'<'}, {L"&gt;", L'>'}, {L"&amp;", L'&'}};
  std::wstring text;
  for (size_t at = 0; at < value.size();) {
    bool replaced = characterReference(value, at, text);
    for (const auto& e : kEntities) {
      if (replaced) break;
      const std::wstring entity(e.entity);
      if (value.compare(at, entity.size(), entity) == 0) {
        text += e.character;
        at += entity.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) text += value[at++];
  }
  return text;
}

std::wstring escaped(const std::wstring& text) {
  std::wstring value;
  for (wchar_t c : text)
    value += c == L'&' ? L"&amp;" : c == L'"' ? L"&quot;" : c == L'<' ? L"&lt;" : std::wstring(1, c);
  return value;
}

std::wstring joined(const std::vector<std::wstring>& pieces) {
  std::wstring text;
  for (const std::wstring& piece : pieces) text += (text.empty() ? L"" : L",") + piece;
  return text;
}

// The pieces of another type: a value joined to a name that names a password ("{DB_PWD}=x"),
// and the value of a piece that names one, are hidden, whatever they hold. In INI and
// configuration rows `valuePiece` is the value's piece: a section, key, directive or match
// suffix that names a password hides every piece after it up to the value; elsewhere such a
// piece hides the one after it.
std::wstring namedValuesHidden(std::vector<std::wstring> pieces, size_t valuePiece) {
  size_t hiddenUpTo = 0;
  for (size_t n = 0; n < pieces.size(); ++n) {
    const bool namePiece = n >= 1 && n < valuePiece;
    const size_t valueEnd = namePiece ? valuePiece + 1 : n + 2;
    if (n < hiddenUpTo) {
      // A hidden name that names a password still hides its own value.
      if (namePiece && namesPassword(pieces[n])) hiddenUpTo = std::max(hiddenUpTo, valueEnd);
      pieces[n] = L"*";
      continue;
    }
    bool joinedValueFollows = false;
    const std::vector<PasswordValue> values = findArgumentPasswordValues(pieces[n], joinedValueFollows);
    // A name without a value of its own.
    if (values.empty() && namesPassword(pieces[n])) hiddenUpTo = valueEnd;
    for (auto value = values.rbegin(); value != values.rend(); ++value)
      pieces[n].replace(value->begin, value->end - value->begin, L"*");
  }
  return joined(pieces);
}

// The parameters of a row of `type` as the list line shows them.
std::wstring shownParameters(const std::wstring& type, const std::wstring& parameters) {
  std::vector<std::wstring> pieces = splitParameters(parameters);
  if (type == L"ExecPHPScript") return scriptDisplayForm(pieces);
  if (type != L"Cmd" && type != L"CmdSystem") return namedValuesHidden(pieces, type == L"FixConfFile" || type == L"FixIniFile" ? 3 : 0);
  return commandParametersDisplayForm(parameters);
}

const Attribute* named(const std::vector<Attribute>& all, const wchar_t* name) {
  for (const Attribute& attribute : all)
    if (attribute.name == name) return &attribute;
  return nullptr;
}

}  // namespace

std::wstring withCommandParametersShown(const std::wstring& list) {
  static const std::wstring kTag = L"<action";
  std::wstring out;
  size_t copied = 0;
  for (size_t at = list.find(kTag); at != std::wstring::npos; at = list.find(kTag, at)) {
    at += kTag.size();
    if (at < list.size() && !std::iswspace(list[at])) continue;
    const std::vector<Attribute> all = attributes(list, at);
    const Attribute* type = named(all, L"type");
    const Attribute* parameters = named(all, L"parameters");
    if (!type || !parameters) continue;
    const std::wstring value = unescaped(list.substr(parameters->valueBegin, parameters->valueEnd - parameters->valueBegin));
    out.append(list, copied, parameters->valueBegin - copied);
    out += escaped(shownParameters(unescaped(list.substr(type->valueBegin, type->valueEnd - type->valueBegin)), value));
    copied = parameters->valueEnd;
  }
  return out.append(list, copied, std::wstring::npos);
}

std::wstring maskedStageList(const std::wstring& list) { return maskPasswords(withCommandParametersShown(list)); }
