/*
 * Writes each present optional into a korvanta::Query as a one-element list under its key; an
 * absent one leaves the query untouched.
 */
#include "context/project/infrastructure/query_helpers.h"

namespace kmcp::project::infrastructure {

void setOptionalInt(korvanta::Query& query, std::string_view key,
                    const std::optional<std::int64_t>& value) {
  // std::to_string gives plain decimal text, so 0 is sent as "0" and -5 as "-5".
  if (value) query[std::string(key)] = {std::to_string(*value)};
}

void setOptionalString(korvanta::Query& query, std::string_view key,
                       const std::optional<std::string>& value) {
  if (value) query[std::string(key)] = {*value};
}

}  // namespace kmcp::project::infrastructure
