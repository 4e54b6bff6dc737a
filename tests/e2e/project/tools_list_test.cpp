// The schemas the assistant is given for the project and assignment tools:
// which keys each tool takes, which are required and which admit null, and
// which output keys are always there.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>
#include <string_view>

#include "tests/e2e/project/project_server.h"

namespace kmcp::testing::project {
namespace {

namespace json = boost::json;

// {"required":[...],"types":{"key":<type>,...}} of an object schema, nested
// objects and list items summarised the same way in place of their type.
json::value Summary(const json::value& schema) {
  json::object summary;
  // "required" is copied only when the schema has it, so a schema with no required keys gives a
  // summary without that key, as the list_projects row expects.
  if (const auto* required = schema.as_object().if_contains("required")) {
    summary["required"] = *required;
  }
  json::object types;
  // Every schema passed here must have "properties", and each property must have "type". at()
  // throws on a missing key, and the test then fails.
  for (const auto& [key, property] : schema.at("properties").as_object()) {
    const auto& p = property.as_object();
    // A nullable type such as ["null","integer"] is an array, so it equals none of these strings.
    // It falls to the last branch and is copied as it stands, which is how nullable keys show up
    // in the expected summaries.
    if (p.at("type") == "object") {
      types[key] = Summary(property);
    } else if (p.at("type") == "array" && p.at("items").at("type") == "object") {
      // A list of objects becomes ["array", <summary of the item schema>], for example the fields
      // key's ["array",{"required":["id","value"],...}].
      types[key] = json::array{"array", Summary(p.at("items"))};
    } else if (p.at("type") == "array") {
      // Here the item type is copied as it stands, for example ["array","string"].
      types[key] = json::array{"array", p.at("items").at("type")};
    } else {
      types[key] = p.at("type");
    }
  }
  // boost::json compares objects key by key regardless of order, but compares arrays element by
  // element. So the expected texts may list types in any order, but "required" must match in
  // order.
  summary["types"] = std::move(types);
  return summary;
}

// An empty subclass that gives the schema tests their own suite name over ProjectServerTest.
class ToolsListTest : public ProjectServerTest {};

TEST_F(ToolsListTest, InputSchemasTakeExactlyTheToolsKeys) {
  struct Case {
    std::string_view tool;
    std::string summary;
  };
  // kAssign is a template for the member and department assign tools. "{id}" stands for the second
  // identifier key and is replaced by forKey before parsing. Both ids are required, and the other
  // four keys are optional and admit null.
  constexpr std::string_view kAssign =
      R"({"required":["project_id","{id}"],"types":{"profit_access":["null","integer"],)"
      R"("project_id":"integer","settings_access":["null","integer"],)"
      R"("timesheet_input":["null","boolean"],"{id}":"integer","work_access":["null","integer"]}})";
  // kPair is for tools that take exactly the project id and one other id, both required.
  constexpr std::string_view kPair =
      R"({"required":["project_id","{id}"],"types":{"project_id":"integer","{id}":"integer"}})";
  // kList is for paged listings under one project, where only project_id is required.
  constexpr std::string_view kList =
      R"({"required":["project_id"],"types":{"page":["null","integer"],)"
      R"("per_page":["null","integer"],"project_id":"integer","search":["null","string"]}})";
  // The custom-field list is shared by create_project and update_project: a list of objects, each
  // needing an integer id and a string value.
  constexpr std::string_view kFields =
      R"(["array",{"required":["id","value"],"types":{"id":"integer","value":"string"}}])";
  const auto forKey = [](std::string_view text, std::string_view key) {
    std::string out(text);
    // The search restarts from the start after each replacement. This ends because no key passed
    // in contains "{id}". Both occurrences in kAssign are replaced, so forKey(kPair, "user_id")
    // requires ["project_id","user_id"].
    for (auto at = out.find("{id}"); at != std::string::npos; at = out.find("{id}")) {
      // 4 is the length of "{id}".
      out.replace(at, 4, key);
    }
    return out;
  };
  // create_project requires name and start_date and takes no project_id. update_project requires
  // only project_id, takes name and start_date as nullable, and takes no type. get_project's
  // with_field_masters is a plain boolean that does not admit null.
  const Case kCases[] = {
      {"list_projects",
       R"({"types":{"order_by":["null","string"],"page":["null","integer"],)"
       R"("per_page":["null","integer"],"search":["null","string"],"sort":["null","string"]}})"},
      {"get_project", R"({"required":["project_id"],"types":{"project_id":"integer",)"
                      R"("with_field_masters":"boolean"}})"},
      {"create_project",
       std::string(R"({"required":["name","start_date"],"types":{"active":["null","boolean"],)"
                   R"("business_id":["null","integer"],"code":["null","string"],)"
                   R"("customer_id":["null","integer"],"department_id":["null","integer"],)"
                   R"("end_date":["null","string"],"fields":)") +
           std::string(kFields) +
           R"(,"name":"string","notes":["null","string"],"owner_id":["null","integer"],)"
           R"("start_date":"string","type":["null","integer"]}})"},
      {"update_project",
       std::string(R"({"required":["project_id"],"types":{"active":["null","boolean"],)"
                   R"("business_id":["null","integer"],"code":["null","string"],)"
                   R"("customer_id":["null","integer"],"department_id":["null","integer"],)"
                   R"("end_date":["null","string"],"fields":)") +
           std::string(kFields) +
           R"(,"name":["null","string"],"notes":["null","string"],"owner_id":["null","integer"],)"
           R"("project_id":"integer","start_date":["null","string"]}})"},
      {"list_project_members", std::string(kList)},
      {"get_project_member", forKey(kPair, "user_id")},
      {"assign_project_member", forKey(kAssign, "user_id")},
      {"unassign_project_member", forKey(kPair, "user_id")},
      {"list_project_departments", std::string(kList)},
      {"get_project_department", forKey(kPair, "department_id")},
      {"assign_project_department", forKey(kAssign, "department_id")},
      {"unassign_project_department", forKey(kPair, "department_id")},
  };

  // The listing is fetched once and searched by name for each case.
  const auto response = session().Request("tools/list");
  const auto& tools = response.at("result").at("tools").as_array();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.tool);
    const json::value* found = nullptr;
    for (const auto& tool : tools) {
      // The search does not stop at the first match; if a name were listed twice, the last entry
      // would be checked.
      if (tool.at("name").as_string() == c.tool) found = &tool;
    }
    ASSERT_NE(found, nullptr) << "not listed";
    EXPECT_EQ(Summary(found->at("inputSchema")), json::parse(c.summary));
    // The tool and each top-level input property must carry a non-empty description. Properties
    // nested inside fields are not checked.
    EXPECT_FALSE(found->at("description").as_string().empty());
    for (const auto& [key, property] : found->at("inputSchema").at("properties").as_object()) {
      EXPECT_FALSE(property.at("description").as_string().empty()) << key;
    }
  }
}

// The custom-field lists and a definition's format and list type may be left
// out; everything else of a project is always there.
TEST_F(ToolsListTest, ProjectOutputSchemaRequiresAllButTheOptionalParts) {
  const auto response = session().Request("tools/list");
  for (const auto& tool : response.at("result").at("tools").as_array()) {
    // Only get_project is checked. The loop returns once get_project has been checked, so falling
    // out of the loop means the tool is not listed.
    if (tool.at("name") != "get_project") continue;
    const auto summary = Summary(tool.at("outputSchema"));
    EXPECT_EQ(summary.at("required"), json::parse(R"(["project"])"));
    const auto& project = summary.at("types").at("project");
    // Comparing this list in order also shows that fields and field_masters are not required.
    EXPECT_EQ(
        project.at("required"),
        json::parse(R"(["id","code","name","owner_id","start_date","end_date","type","notes",)"
                    R"("active","process_group_id","customer_id","business_id",)"
                    R"("department_id","task_process_flag"])"));
    // On output, each custom-field entry carries a list of text values under "values", while input
    // sends one "value".
    EXPECT_EQ(project.at("types").at("fields"),
              json::parse(R"(["array",{"required":["id","values"],)"
                          R"("types":{"id":"integer","values":["array","string"]}}])"));
    // format and list_type admit null and are not in the definition's required list.
    EXPECT_EQ(project.at("types").at("field_masters"),
              json::parse(R"(["array",{"required":["id","name","form_type","items","required",)"
                          R"("order"],"types":{"form_type":"string","format":["null","string"],)"
                          R"("id":"integer","items":["array","string"],)"
                          R"("list_type":["null","string"],"name":"string","order":"integer",)"
                          R"("required":"boolean"}}])"));
    return;
  }
  ADD_FAILURE() << "get_project is not listed";
}

}  // namespace
}  // namespace kmcp::testing::project
