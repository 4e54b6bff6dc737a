// Deriving the JSON Schema of a record type (see mcp/json/record.h):
//   - a record is an object schema: `properties` by JSON key, `required` the
//     keys of the fields without *omit when empty* in field order (left out
//     when none), `additionalProperties` false;
//   - int64 "integer", double "number", bool "boolean", string "string",
//     vector "array" with `items`, a nested record written out in full;
//   - an optional field has the type list ["null", T], except an optional
//     list, which only tells absent from empty and stays "array";
//   - a field's description becomes its `description`, verbatim.
//
//   Expected<Schema> s = schema::Derive<GetProjectMemberInput>();
//   std::optional<Error> refusal = schema::CheckDerivable<GetProjectMemberInput>();
#pragma once

#include <typeindex>
#include <vector>

#include "mcp/base/error.h"
#include "mcp/json/record.h"
#include "mcp/schema/schema.h"

namespace kmcp::schema {
namespace detail {

// Refuses descriptions that tag parsers would misread: empty ones, and ones
// with "=" before the first blank, tab or line break ("key=value" tags).
std::optional<Error> CheckDescription(std::string_view key, std::string_view description);

void SortProperties(Schema& schema);
Schema Scalar(std::string type);

template <class T>
Expected<Schema> SchemaOf(std::vector<std::type_index>& records);

template <json::Record R>
Expected<Schema> RecordSchema(std::vector<std::type_index>& records) {
  const std::type_index self(typeid(R));
  for (const auto& open : records) {
    if (open == self) return Unexpected(Error("a record type contains itself"));
  }
  records.push_back(self);
  Schema schema;
  schema.types = {"object"};
  schema.isObject = true;
  std::optional<Error> failure;
  json::ForEachField<R>([&](const auto& f) {
    if (failure) return;
    using Member = std::remove_cvref_t<decltype(std::declval<R&>().*(f.member))>;
    auto property = SchemaOf<Member>(records);
    if (!property) {
      failure = Wrap(property.error(), "field {}", f.key);
      return;
    }
    if (f.hasDescription) {
      if ((failure = CheckDescription(f.key, f.description))) return;
      property->description = std::string(f.description);
    }
    if (!f.omitEmpty) schema.required.emplace_back(f.key);
    schema.propertyKeys.emplace_back(f.key);
    schema.propertySchemas.push_back(std::move(*property));
  });
  records.pop_back();
  if (failure) return Unexpected(std::move(*failure));
  SortProperties(schema);
  return schema;
}

template <class T>
Expected<Schema> SchemaOf(std::vector<std::type_index>& records) {
  if constexpr (json::IsOptional<T>::value) {
    auto inner = SchemaOf<typename T::value_type>(records);
    // An optional list only tells an absent list from an empty one; null is
    // not a list, so the schema stays "array".
    if (inner && !json::IsVector<typename T::value_type>::value) {
      inner->types.insert(inner->types.begin(), "null");
    }
    return inner;
  } else if constexpr (json::IsVector<T>::value) {
    auto element = SchemaOf<typename T::value_type>(records);
    if (!element) return element;
    Schema schema;
    schema.types = {"array"};
    schema.items.push_back(std::move(*element));
    return schema;
  } else if constexpr (json::Record<T>) {
    return RecordSchema<T>(records);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return Scalar("string");
  } else if constexpr (std::is_same_v<T, bool>) {
    return Scalar("boolean");
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return Scalar("integer");
  } else if constexpr (std::is_same_v<T, double>) {
    return Scalar("number");
  } else {
    static_assert(sizeof(T) == 0, "unsupported record member type");
  }
}

// The refusals of RecordSchema, found without building anything.
template <class T>
std::optional<Error> CheckType(std::vector<std::type_index>& records);

template <json::Record R>
std::optional<Error> CheckRecord(std::vector<std::type_index>& records) {
  const std::type_index self(typeid(R));
  for (const auto& open : records) {
    if (open == self) return Error("a record type contains itself");
  }
  records.push_back(self);
  std::optional<Error> failure;
  json::ForEachField<R>([&](const auto& f) {
    if (failure) return;
    using Member = std::remove_cvref_t<decltype(std::declval<R&>().*(f.member))>;
    if (auto inner = CheckType<Member>(records)) {
      failure = Wrap(*inner, "field {}", f.key);
    } else if (f.hasDescription) {
      failure = CheckDescription(f.key, f.description);
    }
  });
  records.pop_back();
  return failure;
}

template <class T>
std::optional<Error> CheckType(std::vector<std::type_index>& records) {
  if constexpr (json::IsOptional<T>::value || json::IsVector<T>::value) {
    return CheckType<typename T::value_type>(records);
  } else if constexpr (json::Record<T>) {
    return CheckRecord<T>(records);
  } else {
    return std::nullopt;  // scalars (SchemaOf refuses any other type at compile time)
  }
}

}  // namespace detail

template <json::Record R>
Expected<Schema> Derive() {
  std::vector<std::type_index> records;
  return detail::RecordSchema<R>(records);
}

// Whether Derive<R> succeeds, with its refusal, at a fraction of the cost:
// servers check at start-up and derive at first use.
template <json::Record R>
std::optional<Error> CheckDerivable() {
  std::vector<std::type_index> records;
  return detail::CheckRecord<R>(records);
}

}  // namespace kmcp::schema
