/*
 * Turns the optional paging and search values into the client's query, one key per present value.
 */
#include "context/master/infrastructure/list_query.h"

namespace kmcp::master::infrastructure {

korvanta::Query BuildListQuery(const std::optional<std::int64_t>& page,
                               const std::optional<std::int64_t>& perPage,
                               const std::optional<std::string>& search) {
  korvanta::Query query;
  // For example page 2 goes out as the text "2" under "page", and a page of -1 as "-1".
  if (page) query["page"] = {std::to_string(*page)};
  if (perPage) query["per_page"] = {std::to_string(*perPage)};
  // The search text is copied as given, with no trimming or escaping here.
  if (search) query["search"] = {*search};
  return query;
}

}  // namespace kmcp::master::infrastructure
