#include "mcp/schema/schema.h"

#include <algorithm>
#include <cmath>

#include <boost/json.hpp>

#include "mcp/json/go_format.h"

namespace kmcp::schema {
namespace {

std::string_view JsonType(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return "boolean";
    case boost::json::kind::int64:
    case boost::json::kind::uint64: return "integer";
    case boost::json::kind::double_: {
      const double number = value.get_double();
      return std::isfinite(number) && std::trunc(number) == number ? "integer" : "number";
    }
    case boost::json::kind::string: return "string";
    case boost::json::kind::array: return "array";
    case boost::json::kind::object: return "object";
  }
  return "null";
}

bool TypeAllowed(const Schema& schema, std::string_view type) {
  for (const auto& allowed : schema.types) {
    if (allowed == type || (allowed == "number" && type == "integer")) return true;
  }
  return false;
}

std::string TypeMessage(const Schema& schema, const boost::json::value& value, std::string_view type) {
  std::string message = "type: " + json::FormatValue(value) + " has type " + json::Quote(type);
  if (schema.types.size() == 1) return message + ", want " + json::Quote(schema.types[0]);
  std::string joined;
  for (const auto& allowed : schema.types) {
    if (!joined.empty()) joined += ", ";
    joined += allowed;
  }
  return message + ", want one of " + json::Quote(joined);
}

// Returns the innermost message prefixed by this level's "validating ...".
std::optional<std::string> ValidateAt(const Schema& schema, const boost::json::value& value,
                                      const std::string& location) {
  const auto fail = [&](const std::string& message) {
    return std::optional<std::string>("validating " + location + ": " + message);
  };
  const std::string_view type = JsonType(value);
  if (!TypeAllowed(schema, type)) return fail(TypeMessage(schema, value, type));

  const std::string base = location == "root" ? std::string() : location;
  if (value.is_array() && !schema.items.empty()) {
    const std::string itemLocation = base + "/items";
    for (const auto& element : value.get_array()) {
      if (auto inner = ValidateAt(schema.items.front(), element, itemLocation)) return fail(*inner);
    }
  }
  if (value.is_object() && schema.isObject) {
    const auto& object = value.get_object();
    for (std::size_t i = 0; i < schema.propertyKeys.size(); ++i) {
      const auto* member = object.if_contains(schema.propertyKeys[i]);
      if (member == nullptr) continue;
      if (auto inner = ValidateAt(schema.propertySchemas[i], *member,
                                  base + "/properties/" + schema.propertyKeys[i])) {
        return fail(*inner);
      }
    }
    std::vector<std::string> undeclared;
    for (const auto& member : object) {
      if (schema.Property(member.key()) == nullptr) undeclared.emplace_back(member.key());
    }
    if (!undeclared.empty()) {
      std::sort(undeclared.begin(), undeclared.end());
      return fail("unexpected additional properties " + json::QuoteList(undeclared));
    }
    std::vector<std::string> missing;
    for (const auto& key : schema.required) {
      if (!object.contains(key)) missing.push_back(key);
    }
    if (!missing.empty()) return fail("required: missing properties: " + json::QuoteList(missing));
  }
  return std::nullopt;
}

}  // namespace

const Schema* Schema::Property(std::string_view key) const {
  auto it = std::lower_bound(propertyKeys.begin(), propertyKeys.end(), key);
  if (it == propertyKeys.end() || *it != key) return nullptr;
  return &propertySchemas[static_cast<std::size_t>(it - propertyKeys.begin())];
}

boost::json::value ToJson(const Schema& schema) {
  boost::json::object object;
  if (schema.types.size() == 1) {
    object.emplace("type", schema.types[0]);
  } else {
    boost::json::array types;
    for (const auto& type : schema.types) types.emplace_back(type);
    object.emplace("type", std::move(types));
  }
  if (schema.description) object.emplace("description", *schema.description);
  if (!schema.items.empty()) object.emplace("items", ToJson(schema.items.front()));
  if (schema.isObject) {
    if (!schema.required.empty()) {
      boost::json::array required;
      for (const auto& key : schema.required) required.emplace_back(key);
      object.emplace("required", std::move(required));
    }
    boost::json::object properties;
    for (std::size_t i = 0; i < schema.propertyKeys.size(); ++i) {
      properties.emplace(schema.propertyKeys[i], ToJson(schema.propertySchemas[i]));
    }
    object.emplace("properties", std::move(properties));
    object.emplace("additionalProperties", false);
  }
  return object;
}

std::optional<std::string> Validate(const Schema& schema, const boost::json::value& value) {
  return ValidateAt(schema, value, "root");
}

}  // namespace kmcp::schema
