// Filling a service query from optional parameters: a present value is sent
// even when it is zero or empty, an absent one leaves its key out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shared/infra/korvanta/client.h"

namespace kmcp::project::infrastructure {

// Sets `key` to the decimal text of `value`, as its single value, when present.
void setOptionalInt(korvanta::Query& query, std::string_view key,
                    const std::optional<std::int64_t>& value);

// Sets `key` to `value` unchanged, as its single value, when present.
void setOptionalString(korvanta::Query& query, std::string_view key,
                       const std::optional<std::string>& value);

}  // namespace kmcp::project::infrastructure
