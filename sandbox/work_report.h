// The monthly work report of GET /reports/work_actual/monthly: recorded work
// (and, with with=budget, budgets) summed by month along one to four
// dimensions, narrowed by identifier filters, sorted and paged.
//
//   Query q = Query::Parse("dimension_1=project&dimension_2=user&with=budget");
//   boost::json::object answer = MonthlyWorkReport(world, q, LocalToday(), now);
//   answer["work_report"].at("data");  // one row per (project, user)
//
// Refuses (throws Refusal, status 400) what the service refuses: unknown or
// repeated dimensions, a gap in the dimensions, malformed dates, a period
// longer than 13 months, base_day outside 1..28, per_page above 100, and the
// combinations that budgets do not allow.
#pragma once

#include <boost/json.hpp>

#include <chrono>
#include <string>

#include "sandbox/calendar.h"
#include "sandbox/request.h"
#include "sandbox/sample_data.h"

namespace kmcp::sandbox {

boost::json::object MonthlyWorkReport(const World& world, const Query& query, Date today,
                                      std::chrono::system_clock::time_point now);

}  // namespace kmcp::sandbox
