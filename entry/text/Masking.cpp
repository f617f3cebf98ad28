#include "entry/text/Masking.h"

namespace {

// Applied in this order, each on the result of the previous one. Lists stored as XML write
// a quotation mark as "&quot;", hence the entity forms beside the plain ones.
const PasswordMarker kPasswordMarkers[] = {
    {L"&quot;--password=", L"&quot;"},
    {L"-password=\"", L"\""},
    {L"-password=&quot;", L"&quot;"},
    {L"-password=", L" "},
    {L"-passwd \"", L"\""},
    {L"-passwd &quot;", L"&quot;"},
    {L"-password ", L"\""},
    {L",-password,", L"\""},
    {L"-database-user-password ", L" "},
    {L"_PASSWORD$=", L"\""},
    {L"@@DATABASE_PASSWORD@@=", L","},
    {L"@@DB_USER_PASSWORD@@=", L"\""},
};

// maskDelimited, telling whether the rest of the text was dropped.
std::wstring maskValues(const std::wstring& text, const std::wstring& opening, const std::wstring& closing, bool& cut) {
  std::wstring out;
  size_t pos = 0;
  cut = false;
  for (;;) {
    const size_t found = text.find(opening, pos);
    if (found == std::wstring::npos) return out.append(text, pos, std::wstring::npos);
    const size_t value = found + opening.size();
    out.append(text, pos, value - pos).append(L"*");
    // The first character of the value is always hidden, even when it is the closing marker.
    const size_t closingAt = value + 1 <= text.size() ? text.find(closing, value + 1) : std::wstring::npos;
    cut = closingAt == std::wstring::npos;
    if (cut) return out;
    pos = closingAt;
  }
}

}  // namespace

std::wstring maskDelimited(const std::wstring& text, const std::wstring& opening, const std::wstring& closing) {
  bool cut = false;
  return maskValues(text, opening, closing, cut);
}

std::wstring maskPasswords(const std::wstring& text) {
  std::wstring masked = text;
  for (const PasswordMarker& pair : kPasswordMarkers) masked = maskDelimited(masked, pair.opening, pair.closing);
  return masked;
}

// The masking itself, stopped at its first cut: one pass per marker, as maskPasswords makes.
const PasswordMarker* findUnclosedPasswordMarker(const std::wstring& text) {
  std::wstring masked = text;
  for (const PasswordMarker& marker : kPasswordMarkers) {
    bool cut = false;
    masked = maskValues(masked, marker.opening, marker.closing, cut);
    if (cut) return &marker;
  }
  return nullptr;
}
