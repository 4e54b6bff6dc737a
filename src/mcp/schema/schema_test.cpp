/*
 * Tests schema derivation and validation on small record types whose field tables are the
 * kmcp::json::fields specializations below. SchemaText derives a schema and serializes its JSON
 * form for byte-for-byte comparison. Check derives a schema, parses the arguments and returns the
 * Validate message, or "ok" when the value passes. The expected texts pin down the member order of
 * ToJson, the sorted properties beside the field-ordered required list, and which check wins when
 * several would fail.
 */
#include <gtest/gtest.h>

#include "mcp/json/parse.h"
#include "mcp/json/writer.h"
#include "mcp/schema/derive.h"

namespace {

// Both fields have descriptions and no omit_empty, so both appear in required.
struct MemberInput {
  std::int64_t ProjectID = 0;
  std::int64_t UserID = 0;
};
// Its field table gives no descriptions, so each property carries only its type.
struct Member {
  std::int64_t ProjectID = 0;
  std::int64_t UserID = 0;
  bool TimesheetInput = false;
  std::int64_t SettingsAccess = 0;
  std::int64_t ProfitAccess = 0;
  std::int64_t WorkAccess = 0;
};
// Holds a whole Member, which the schema writes out in full inside the outer one.
struct MemberOutput {
  Member ProjectMember;
};
// Optional scalars with omit_empty: each type becomes ["null", T] and nothing is required, so the
// schema has no "required" member.
struct ListInput {
  std::optional<std::int64_t> Page;
  std::optional<std::string> Search;
};
struct FieldUpdate {
  std::int64_t ID = 0;
  std::string Value;
};
// Mixes a required integer, an omit_empty bool, an optional bool, a list of records, a list of
// integers and an optional list.
struct ProjectInput {
  std::int64_t ProjectID = 0;
  bool WithFieldMasters = false;
  std::optional<bool> Active;
  std::vector<FieldUpdate> Fields;
  std::vector<std::int64_t> IDs;
  std::optional<std::vector<std::string>> Tags;  // absent differs from []
};
// Fixtures for the two description refusals; the descriptions themselves are in the field tables
// below.
struct BadEmpty {
  std::int64_t X = 0;
};
struct BadEquals {
  std::int64_t X = 0;
};
// Contains a vector of itself, the cycle RecordSchema refuses through the element type.
struct Node {
  std::vector<Node> Children;
};

}  // namespace

namespace kmcp::json {
// These descriptions start with "required," but the text before the first blank has no "=", so
// CheckDescription accepts them and they are copied verbatim.
template <>
inline constexpr auto fields<MemberInput> = std::tuple{
    field("project_id", &MemberInput::ProjectID, "required,対象のプロジェクト ID。"),
    field("user_id", &MemberInput::UserID, "required,対象の user_id。"),
};
template <>
inline constexpr auto fields<Member> = std::tuple{
    field("project_id", &Member::ProjectID),       field("user_id", &Member::UserID),
    field("timesheet_input", &Member::TimesheetInput), field("settings_access", &Member::SettingsAccess),
    field("profit_access", &Member::ProfitAccess), field("work_access", &Member::WorkAccess),
};
template <>
inline constexpr auto fields<MemberOutput> = std::tuple{
    field("project_member", &MemberOutput::ProjectMember),
};
// omit_empty keeps page and search out of required.
template <>
inline constexpr auto fields<ListInput> = std::tuple{
    field("page", &ListInput::Page, "ページ番号。デフォルト: 1。", omit_empty),
    field("search", &ListInput::Search, "検索。", omit_empty),
};
template <>
inline constexpr auto fields<FieldUpdate> = std::tuple{
    field("id", &FieldUpdate::ID, "required,項目 ID。"),
    field("value", &FieldUpdate::Value, "required,値。"),
};
// Only project_id lacks omit_empty, so required is ["project_id"].
template <>
inline constexpr auto fields<ProjectInput> = std::tuple{
    field("project_id", &ProjectInput::ProjectID, "required,対象のプロジェクト ID。"),
    field("with_field_masters", &ProjectInput::WithFieldMasters, "定義も取得する。", omit_empty),
    field("active", &ProjectInput::Active, "有効フラグ。", omit_empty),
    field("fields", &ProjectInput::Fields, "項目。", omit_empty),
    field("ids", &ProjectInput::IDs, "ID。", omit_empty),
    field("tags", &ProjectInput::Tags, "タグ。", omit_empty),
};
// An empty description is refused outright.
template <>
inline constexpr auto fields<BadEmpty> = std::tuple{field("x", &BadEmpty::X, "")};
// "=" sits at index 7, before the blank at index 9, so this description is refused.
template <>
inline constexpr auto fields<BadEquals> = std::tuple{field("x", &BadEquals::X, "minimum=1 value")};
// No description, so the cycle is the only refusal this record can hit.
template <>
inline constexpr auto fields<Node> = std::tuple{field("children", &Node::Children)};
}  // namespace kmcp::json

namespace kmcp::schema {
namespace {

// On a failed derivation the failure is recorded and an empty string returned, so the caller's
// comparison fails as well.
template <class T>
std::string SchemaText() {
  auto schema = Derive<T>();
  EXPECT_TRUE(schema) << schema.error().message();
  return schema ? json::Serialize(ToJson(*schema)) : std::string();
}

TEST(Derive, WorkedExamplesByteForByte) {
  // Members come in the order type, required, properties, additionalProperties; required keeps
  // field order while properties are sorted.
  EXPECT_EQ(SchemaText<MemberInput>(),
            R"({"type":"object","required":["project_id","user_id"],"properties":{)"
            R"("project_id":{"type":"integer","description":"required,対象のプロジェクト ID。"},)"
            R"("user_id":{"type":"integer","description":"required,対象の user_id。"}},)"
            R"("additionalProperties":false})");
  // The nested required list keeps Member's field order, while its properties are sorted, so
  // profit_access comes first.
  EXPECT_EQ(SchemaText<MemberOutput>(),
            R"({"type":"object","required":["project_member"],"properties":{"project_member":)"
            R"({"type":"object","required":["project_id","user_id","timesheet_input","settings_access",)"
            R"("profit_access","work_access"],"properties":{"profit_access":{"type":"integer"},)"
            R"("project_id":{"type":"integer"},"settings_access":{"type":"integer"},)"
            R"("timesheet_input":{"type":"boolean"},"user_id":{"type":"integer"},)"
            R"("work_access":{"type":"integer"}},"additionalProperties":false}},)"
            R"("additionalProperties":false})");
  // No "required" member at all, since every field is omit_empty.
  EXPECT_EQ(SchemaText<ListInput>(),
            R"({"type":"object","properties":{"page":{"type":["null","integer"],)"
            R"("description":"ページ番号。デフォルト: 1。"},"search":{"type":["null","string"],)"
            R"("description":"検索。"}},"additionalProperties":false})");
  // with_field_masters is not optional, so it stays plain "boolean" despite omit_empty; the
  // optional tags list stays "array", and description comes before items.
  EXPECT_EQ(SchemaText<ProjectInput>(),
            R"({"type":"object","required":["project_id"],"properties":{)"
            R"("active":{"type":["null","boolean"],"description":"有効フラグ。"},)"
            R"("fields":{"type":"array","description":"項目。","items":{"type":"object",)"
            R"("required":["id","value"],"properties":{"id":{"type":"integer","description":"required,項目 ID。"},)"
            R"("value":{"type":"string","description":"required,値。"}},"additionalProperties":false}},)"
            R"("ids":{"type":"array","description":"ID。","items":{"type":"integer"}},)"
            R"("project_id":{"type":"integer","description":"required,対象のプロジェクト ID。"},)"
            R"("tags":{"type":"array","description":"タグ。","items":{"type":"string"}},)"
            R"("with_field_masters":{"type":"boolean","description":"定義も取得する。"}},)"
            R"("additionalProperties":false})");
}

TEST(Derive, RefusesRecordsThatCannotBeDescribed) {
  auto empty = Derive<BadEmpty>();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "field x: empty description");
  auto equals = Derive<BadEquals>();
  ASSERT_FALSE(equals);
  EXPECT_EQ(equals.error().message(),
            R"(field x: description "minimum=1 value" has "=" before the first blank)");
  // The cycle is found one level down and wrapped with the field key on the way out.
  auto cycle = Derive<Node>();
  ASSERT_FALSE(cycle);
  EXPECT_EQ(cycle.error().message(), "field children: a record type contains itself");

  // The check made at start-up finds the same refusals, and only those.
  EXPECT_EQ(CheckDerivable<BadEmpty>()->message(), empty.error().message());
  // The messages match because CheckRecord wraps errors and checks descriptions in the same order
  // as RecordSchema.
  EXPECT_EQ(CheckDerivable<BadEquals>()->message(), equals.error().message());
  EXPECT_EQ(CheckDerivable<Node>()->message(), cycle.error().message());
  // ProjectInput derives, so the start-up check reports no refusal.
  EXPECT_FALSE(CheckDerivable<ProjectInput>());
}

// Returns "" when derivation or parsing fails; no case expects "", so that case fails too.
template <class T>
std::string Check(const char* arguments) {
  auto schema = Derive<T>();
  auto value = json::Parse(arguments);
  EXPECT_TRUE(schema && value) << arguments;
  if (!schema || !value) return "";
  // "ok" marks a value that passed validation.
  return Validate(*schema, *value).value_or("ok");
}

// Among the cases: integral doubles pass as integers; missing keys print space-separated in field
// order; a null given for a non-optional field shows as <nil>; nested failures repeat the location
// with a growing path such as /properties/fields/items/properties/id.
TEST(Validate, MessagesAndTheOrderOfChecks) {
  struct Case {
    std::string (*check)(const char*);
    const char* arguments;
    const char* message;
  } cases[] = {
      {Check<MemberInput>, R"({"project_id":1,"user_id":2})", "ok"},
      {Check<MemberInput>, R"({"project_id":1})",
       R"(validating root: required: missing properties: ["user_id"])"},
      {Check<MemberInput>, R"({})",
       R"(validating root: required: missing properties: ["project_id" "user_id"])"},
      {Check<MemberInput>, R"([])", R"(validating root: type: [] has type "array", want "object")"},
      {Check<MemberInput>, R"({"project_id":5.0,"user_id":5e0})", "ok"},
      {Check<MemberInput>, R"({"project_id":5.5,"user_id":1})",
       R"(validating root: validating /properties/project_id: type: 5.5 has type "number", want "integer")"},
      // a property's own failure comes before undeclared and missing keys
      {Check<MemberInput>, R"({"project_id":"1","Page":1})",
       R"(validating root: validating /properties/project_id: type: 1 has type "string", want "integer")"},
      // undeclared keys (sorted) come before missing ones
      {Check<MemberInput>, R"({"zeta":1,"Project_id":1})",
       R"(validating root: unexpected additional properties ["Project_id" "zeta"])"},
      {Check<ListInput>, R"({})", "ok"},
      {Check<ListInput>, R"({"page":null,"search":null})", "ok"},
      {Check<ListInput>, R"({"page":"x"})",
       R"(validating root: validating /properties/page: type: x has type "string", want one of "null, integer")"},
      {Check<ListInput>, R"({"page":1.5})",
       R"(validating root: validating /properties/page: type: 1.5 has type "number", want one of "null, integer")"},
      {Check<ProjectInput>, R"({"project_id":1,"with_field_masters":null})",
       R"(validating root: validating /properties/with_field_masters: type: <nil> has type "null", want "boolean")"},
      {Check<ProjectInput>, R"({"project_id":1,"fields":null})",
       R"(validating root: validating /properties/fields: type: <nil> has type "null", want "array")"},
      {Check<ProjectInput>, R"({"project_id":1,"tags":null})",
       R"(validating root: validating /properties/tags: type: <nil> has type "null", want "array")"},
      {Check<ProjectInput>, R"({"project_id":1,"fields":[{"id":1,"value":"a"},{"id":"2","value":"b"}]})",
       R"(validating root: validating /properties/fields: validating /properties/fields/items: )"
       R"(validating /properties/fields/items/properties/id: type: 2 has type "string", want "integer")"},
      {Check<ProjectInput>, R"({"project_id":1,"fields":[{"id":1}]})",
       R"(validating root: validating /properties/fields: validating /properties/fields/items: )"
       R"(required: missing properties: ["value"])"},
      {Check<ProjectInput>, R"({"project_id":1,"fields":[{"id":1,"value":"a","x":0}]})",
       R"(validating root: validating /properties/fields: validating /properties/fields/items: )"
       R"(unexpected additional properties ["x"])"},
      {Check<ProjectInput>, R"({"project_id":1,"ids":[1,2.5]})",
       R"(validating root: validating /properties/ids: validating /properties/ids/items: )"
       R"(type: 2.5 has type "number", want "integer")"},
  };
  // The input is printed with each failure so the failing case can be found.
  for (const auto& c : cases) EXPECT_EQ(c.check(c.arguments), c.message) << c.arguments;
}

}  // namespace
}  // namespace kmcp::schema
