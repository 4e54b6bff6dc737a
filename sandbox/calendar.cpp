/*
 * Calendar helpers over std::chrono. They parse and format YYYY-MM-DD dates, move between months,
 * test for weekdays and convert clock time to local dates and timestamps through localtime_r.
 */
#include "sandbox/calendar.h"

#include <charconv>
#include <ctime>

#include <fmt/format.h>

namespace kmcp::sandbox {

using namespace std::chrono;

std::optional<Date> ParseDate(std::string_view text) {
  // Only the exact ten-character form is taken, so "2024-1-05" fails on length.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto number = [&](std::size_t from, std::size_t length) -> std::optional<int> {
    int value = 0;
    const char* first = text.data() + from;
    auto [end, ec] = std::from_chars(first, first + length, value);
    // The whole field must be digits that from_chars consumes, so "2024-0a-05" is refused.
    if (ec != std::errc() || end != first + length) return std::nullopt;
    return value;
  };
  auto y = number(0, 4), m = number(5, 2), d = number(8, 2);
  if (!y || !m || !d) return std::nullopt;
  year_month_day ymd{year(*y), month(static_cast<unsigned>(*m)), day(static_cast<unsigned>(*d))};
  // Rejects impossible dates such as 2023-02-29 or month 13.
  if (!ymd.ok()) return std::nullopt;
  return sys_days(ymd);
}

std::string FormatDate(Date date) {
  year_month_day ymd(date);
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

std::string FormatMonth(year_month month) {
  return fmt::format("{:04}-{:02}", static_cast<int>(month.year()), static_cast<unsigned>(month.month()));
}

Date MonthStart(Date day, int offset) {
  year_month_day ymd(day);
  // Month arithmetic carries into the year, e.g. 2024-11-20 with offset 3 gives 2025-02, so the
  // start is 2025-02-01.
  year_month ym = ymd.year() / ymd.month() + months(offset);
  return sys_days(ym / 1);
}

Date MonthEnd(Date day, int offset) {
  year_month_day ymd(day);
  year_month ym = ymd.year() / ymd.month() + months(offset);
  return sys_days(ym / last);
}

Date AddMonths(Date day, int count) {
  year_month_day ymd(day);
  year_month ym = ymd.year() / ymd.month() + months(count);
  year_month_day_last end(ym.year(), month_day_last(ym.month()));
  // The day is clamped to the target month's last day: 2024-01-31 plus one month gives 2024-02-29.
  return sys_days(ym / std::min(ymd.day(), end.day()));
}

bool IsWeekday(Date day) {
  weekday wd(day);
  return wd != Saturday && wd != Sunday;
}

Date LocalToday() { return LocalDateOf(system_clock::now()); }

Date LocalDateOf(system_clock::time_point when) {
  std::time_t now = system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1.
  return sys_days(year_month_day{year(local.tm_year + 1900), month(static_cast<unsigned>(local.tm_mon + 1)),
                                 day(static_cast<unsigned>(local.tm_mday))});
}

std::string LocalTimestamp(system_clock::time_point when) {
  std::time_t t = system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[32] = "";
  char zone[8] = "";
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  std::strftime(zone, sizeof zone, "%z", &local);
  // "+0900" -> "+09:00"
  const std::string_view offset(zone);
  // %z normally yields five characters such as "+0900". Anything else, including an empty zone, is
  // appended unchanged.
  if (offset.size() != 5) return std::string(stamp) + std::string(offset);
  // "2024-05-01T12:00:00" with "+0900" becomes "2024-05-01T12:00:00+09:00".
  return fmt::format("{}{}:{}", stamp, offset.substr(0, 3), offset.substr(3));
}

}  // namespace kmcp::sandbox
