#pragma once
#include <cstdint>
#include <string>

struct _FILETIME;

// A calendar time with the layout of the Windows SYSTEMTIME.
struct VDateTime {
  uint16_t year = 0, month = 0, dayOfWeek = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;

  static VDateTime now();  // local time
  static VDateTime fromFileTime(const _FILETIME& time);

  std::wstring toString(const std::wstring& separator) const;
  std::wstring dateString() const;
  std::wstring timeString() const;

  // Ordered by the calendar fields; the day of week takes no part.
  friend bool operator<(const VDateTime& a, const VDateTime& b) { return a.key() < b.key(); }
  friend bool operator==(const VDateTime& a, const VDateTime& b) { return a.key() == b.key(); }

 private:
  uint64_t key() const;
};
