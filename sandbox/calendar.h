// Dates as the Korvanta API writes them ("2025-04-01") and the month
// arithmetic the sample data and the monthly report need.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kmcp::sandbox {

using Date = std::chrono::sys_days;

// "YYYY-MM-DD" with a real calendar date, else nullopt.
std::optional<Date> ParseDate(std::string_view text);
std::string FormatDate(Date date);
// "YYYY-MM"
std::string FormatMonth(std::chrono::year_month month);

// The first and last day of the month `offset` months after the month of `day`.
Date MonthStart(Date day, int offset = 0);
Date MonthEnd(Date day, int offset = 0);
// `day` moved by whole months, the day clamped to the end of a shorter month.
Date AddMonths(Date day, int months);

bool IsWeekday(Date day);

// The date of `when` in the machine's local time zone; today.
Date LocalDateOf(std::chrono::system_clock::time_point when);
Date LocalToday();
// Now in local time, "2025-04-01T09:30:00+09:00".
std::string LocalTimestamp(std::chrono::system_clock::time_point when);

}  // namespace kmcp::sandbox
