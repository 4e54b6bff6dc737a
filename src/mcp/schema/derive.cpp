/*
 * Helpers for schema derivation: refusing field descriptions that tag parsers would misread,
 * building a schema with a single type, and reordering an object schema's parallel key and schema
 * vectors by key.
 */
#include "mcp/schema/derive.h"

#include <algorithm>
#include <numeric>

#include "mcp/json/go_format.h"

namespace kmcp::schema::detail {

std::optional<Error> CheckDescription(std::string_view key, std::string_view description) {
  if (description.empty()) return Errorf("field {}: empty description", key);
  // With no blank at all, blank is npos, so any "=" is refused; "a=b c" fails since 1 < 3, while
  // "a b=c" passes.
  const auto blank = description.find_first_of(" \t\n");
  const auto equals = description.find('=');
  if (equals != std::string_view::npos && equals < blank) {
    return Errorf("field {}: description {} has \"=\" before the first blank", key,
                  json::Quote(description));
  }
  return std::nullopt;
}

Schema Scalar(std::string type) {
  Schema schema;
  schema.types.push_back(std::move(type));
  return schema;
}

void SortProperties(Schema& schema) {
  // The indices are sorted rather than the entries, so the parallel propertyKeys and
  // propertySchemas are moved together; std::sort is not stable, so duplicate keys keep no set
  // order.
  std::vector<std::size_t> order(schema.propertyKeys.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&](auto a, auto b) { return schema.propertyKeys[a] < schema.propertyKeys[b]; });
  std::vector<std::string> keys;
  std::vector<Schema> schemas;
  for (auto i : order) {
    // The moved-from entries are left behind and are dropped when both vectors are replaced whole
    // below.
    keys.push_back(std::move(schema.propertyKeys[i]));
    schemas.push_back(std::move(schema.propertySchemas[i]));
  }
  schema.propertyKeys = std::move(keys);
  schema.propertySchemas = std::move(schemas);
}

}  // namespace kmcp::schema::detail
