/*
 * Writes a Schema in its JSON Schema form and checks JSON values against it. Validate starts
 * ValidateAt at the root; each level checks the value's type, then every array element against the
 * one items schema, then the object's members against the declared properties. Checking stops at
 * the first failure, and each level adds its own "validating <location>" prefix as the message
 * comes back up. Location is a chain of parent pointers living in the recursive calls' frames, so
 * path text is built only on failure. Property needs propertyKeys sorted, as SortProperties leaves
 * them.
 */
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
    // An integral finite double counts as "integer": 5.0 and 5e0 pass where an integer is wanted,
    // while 5.5 and infinities are "number".
    case boost::json::kind::double_: {
      const double number = value.get_double();
      return std::isfinite(number) && std::trunc(number) == number ? "integer" : "number";
    }
    case boost::json::kind::string: return "string";
    case boost::json::kind::array: return "array";
    case boost::json::kind::object: return "object";
  }
  // Reached only if kind() returns a value none of the cases name.
  return "null";
}

bool TypeAllowed(const Schema& schema, std::string_view type) {
  for (const auto& allowed : schema.types) {
    // An integer value passes where "number" is allowed, but a number value never passes where
    // only "integer" is allowed.
    if (allowed == type || (allowed == "number" && type == "integer")) return true;
  }
  return false;
}

std::string TypeMessage(const Schema& schema, const boost::json::value& value, std::string_view type) {
  std::string message = "type: " + json::FormatValue(value) + " has type " + json::Quote(type);
  // With types {"null", "integer"} the message ends with want one of "null, integer": the joined
  // list is quoted once as a whole.
  if (schema.types.size() == 1) return message + ", want " + json::Quote(schema.types[0]);
  std::string joined;
  for (const auto& allowed : schema.types) {
    if (!joined.empty()) joined += ", ";
    joined += allowed;
  }
  return message + ", want one of " + json::Quote(joined);
}

// The location of a schema level, kept as a chain of segments so that the
// text is built only when a check fails.
struct Location {
  // A null parent marks the root, whose text is "root" and which adds no segment to its children's
  // paths.
  const Location* parent;
  std::string_view first;   // "/properties/" or "/items"
  std::string_view second;  // the key, or empty

  std::string Text() const {
    if (parent == nullptr) return "root";
    std::string text;
    AppendTo(text);
    return text;
  }
  void AppendTo(std::string& text) const {
    if (parent == nullptr) return;
    parent->AppendTo(text);
    text += first;
    text += second;
  }
};

// Returns the innermost message prefixed by one "validating ..." per level.
std::optional<std::string> ValidateAt(const Schema& schema, const boost::json::value& value,
                                      const Location& location) {
  const auto fail = [&](const std::string& message) {
    return std::optional<std::string>("validating " + location.Text() + ": " + message);
  };
  const std::string_view type = JsonType(value);
  if (!TypeAllowed(schema, type)) return fail(TypeMessage(schema, value, type));

  if (value.is_array() && !schema.items.empty()) {
    // The child location points at this call's location, which outlives the recursive calls made
    // here.
    const Location itemLocation{&location, "/items", {}};
    for (const auto& element : value.get_array()) {
      // Only items.front() is used, and the first failing element ends the check.
      if (auto inner = ValidateAt(schema.items.front(), element, itemLocation)) return fail(*inner);
    }
  }
  if (value.is_object() && schema.isObject) {
    const auto& object = value.get_object();
    // Counts the object's members that match a declared key; any difference from object.size()
    // means an undeclared member.
    std::size_t declared = 0;
    for (std::size_t i = 0; i < schema.propertyKeys.size(); ++i) {
      const auto* member = object.if_contains(schema.propertyKeys[i]);
      if (member == nullptr) continue;
      ++declared;
      const Location propertyLocation{&location, "/properties/", schema.propertyKeys[i]};
      if (auto inner = ValidateAt(schema.propertySchemas[i], *member, propertyLocation)) {
        return fail(*inner);
      }
    }
    // The order of checks is a property's own failure, then undeclared keys, then missing required
    // keys.
    if (declared != object.size()) {
      std::vector<std::string> undeclared;
      for (const auto& member : object) {
        // Property does a binary search, which depends on the sorted propertyKeys.
        if (schema.Property(member.key()) == nullptr) undeclared.emplace_back(member.key());
      }
      std::sort(undeclared.begin(), undeclared.end());
      return fail("unexpected additional properties " + json::QuoteList(undeclared));
    }
    // The required list is scanned only when some declared key is absent; if only optional keys
    // are absent, missing stays empty and the value passes.
    if (declared != schema.propertyKeys.size()) {
      std::vector<std::string> missing;
      for (const auto& key : schema.required) {
        if (!object.contains(key)) missing.push_back(key);
      }
      if (!missing.empty()) return fail("required: missing properties: " + json::QuoteList(missing));
    }
  }
  return std::nullopt;
}

}  // namespace

const Schema* Schema::Property(std::string_view key) const {
  // lower_bound gives the right answer only because propertyKeys is in ascending order.
  auto it = std::lower_bound(propertyKeys.begin(), propertyKeys.end(), key);
  if (it == propertyKeys.end() || *it != key) return nullptr;
  return &propertySchemas[static_cast<std::size_t>(it - propertyKeys.begin())];
}

boost::json::value ToJson(const Schema& schema) {
  boost::json::object object;
  // A single type is written as a string, several as an array, e.g. ["null","integer"].
  if (schema.types.size() == 1) {
    object.emplace("type", schema.types[0]);
  } else {
    boost::json::array types;
    for (const auto& type : schema.types) types.emplace_back(type);
    object.emplace("type", std::move(types));
  }
  if (schema.description) object.emplace("description", *schema.description);
  if (!schema.items.empty()) object.emplace("items", ToJson(schema.items.front()));
  // Every object schema forbids extra members, matching the additional-properties check in
  // ValidateAt.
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
  // The root location has no parent, so messages begin with "validating root".
  return ValidateAt(schema, value, Location{nullptr, {}, {}});
}

}  // namespace kmcp::schema
