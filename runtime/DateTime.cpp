/*
 * Builds VDateTime values from the system clock and from file times, and formats or orders them.
 * now() gives local time while fromFileTime() gives UTC, so values from the two differ by the
 * zone's offset and should not be compared.
 */
#include "runtime/DateTime.h"

#include <windows.h>

#include "runtime/Strings.h"
#include "runtime/vexception.h"

namespace {
VDateTime fromSystemTime(const SYSTEMTIME& t) {
  return VDateTime{t.wYear, t.wMonth, t.wDayOfWeek, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}
}  // namespace

VDateTime VDateTime::now() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return fromSystemTime(t);
}

VDateTime VDateTime::fromFileTime(const FILETIME& time) {
  SYSTEMTIME t;
  if (!FileTimeToSystemTime(&time, &t)) throwOsError(L"FileTimeToSystemTime", GetLastError(), VLOC("VDateTime::VDateTime"));
  return fromSystemTime(t);
}

std::wstring VDateTime::toString(const std::wstring& separator) const {
  return formatString(L"%04d%s%02d%s%02d %02d:%02d:%02d.%03d", int(year), separator, int(month), separator, int(day),
                      int(hour), int(minute), int(second), int(millisecond));
}

std::wstring VDateTime::dateString() const { return formatString(L"%04d%02d%02d", int(year), int(month), int(day)); }

std::wstring VDateTime::timeString() const { return formatString(L"%02d:%02d:%02d", int(hour), int(minute), int(second)); }

uint64_t VDateTime::key() const {
  uint64_t k = year;
  for (uint16_t field : {month, day, hour, minute, second}) k = k * 100 + field;
  return k * 1000 + millisecond;
}
