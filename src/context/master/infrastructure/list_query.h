// The query of a master lookup: page, per_page and search, each sent only when
// present.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "shared/infra/korvanta/client.h"

namespace kmcp::master::infrastructure {

// A present value is sent even when it is zero, negative or an empty text;
// the service's rules (defaults, the per_page limit) are left to the service.
korvanta::Query BuildListQuery(const std::optional<std::int64_t>& page,
                               const std::optional<std::int64_t>& perPage,
                               const std::optional<std::string>& search);

}  // namespace kmcp::master::infrastructure
