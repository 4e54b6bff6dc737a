// A work-report answer of about 1 MB as the service sends it for
// get_work_report_monthly: 370 rows by project and user, 13 months of work
// time and budget each, Japanese names and characters that need escaping.
#pragma once

#include <string>

namespace kmcp::bench {

std::string MakeSampleReportAnswer();

}  // namespace kmcp::bench
