// JSON Schemas of tool inputs and outputs: their JSON form and validation.
//
// A Schema is derived once per record type (derive.h), written into the
// `tools/list` answer with ToJson, and used for every call with Validate.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

namespace kmcp::schema {

struct Schema {
  // One type, or "null" then the type for an optional field.
  std::vector<std::string> types;
  std::optional<std::string> description;
  // The element schema of an array: one entry, or none.
  std::vector<Schema> items;
  // Object schemas only; properties sorted by key in ascending byte order.
  bool isObject = false;
  std::vector<std::string> required;
  std::vector<std::string> propertyKeys;
  std::vector<Schema> propertySchemas;

  const Schema* Property(std::string_view key) const;
};

// Compact form with the members in the order type, description, items,
// required, properties, additionalProperties.
boost::json::value ToJson(const Schema& schema);

// Checks the value; on failure returns the message chain, e.g.
// "validating root: validating /properties/page: type: x has type \"string\",
// want one of \"null, integer\"".
std::optional<std::string> Validate(const Schema& schema, const boost::json::value& value);

}  // namespace kmcp::schema
