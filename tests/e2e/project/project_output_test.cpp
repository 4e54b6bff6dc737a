// What the project tools answer for what the service sends: the exact JSON
// text (keys in ascending order at every level), with the custom-field lists
// left out when absent or empty and always written as lists inside.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/e2e/project/project_server.h"

namespace kmcp::testing::project {
namespace {

class ProjectOutputTest : public ProjectServerTest {};

// The answer holds keys the output drops (created_at, and "x" in a field master); end_date null is
// written as "", while the second master's null format and absent list_type are left out of its
// output.
TEST_F(ProjectOutputTest, GetProjectAnswersTheWholeProjectWithItsCustomFields) {
  service().Answer("GET", "/projects/42", 200,
                   R"({"id":42,"code":"P-042","name":"基幹システム刷新","owner_id":7,)"
                   R"("start_date":"2025-04-01","end_date":null,"type":1,"notes":"メモ",)"
                   R"("active":true,"process_group_id":3,"customer_id":11,"business_id":12,)"
                   R"("department_id":13,"task_process_flag":1,"created_at":"2025-01-01",)"
                   R"("fields":[{"id":1,"values":["A","B"]},{"id":2,"values":[]}],)"
                   R"("field_masters":[)"
                   R"({"id":1,"name":"区分","form_type":"select","format":"text",)"
                   R"("list_type":"single","items":["A","B"],"required":true,"order":1,"x":0},)"
                   R"({"id":2,"name":"備考","form_type":"textarea","format":null,"items":[],)"
                   R"("required":false,"order":2}]})");

  EXPECT_EQ(Output("get_project", R"({"project_id":42,"with_field_masters":true})"),
            R"({"project":{"active":true,"business_id":12,"code":"P-042","customer_id":11,)"
            R"("department_id":13,"end_date":"","field_masters":[)"
            R"({"form_type":"select","format":"text","id":1,"items":["A","B"],)"
            R"("list_type":"single","name":"区分","order":1,"required":true},)"
            R"({"form_type":"textarea","id":2,"items":[],"name":"備考","order":2,)"
            R"("required":false}],"fields":[{"id":1,"values":["A","B"]},{"id":2,"values":[]}],)"
            R"("id":42,"name":"基幹システム刷新","notes":"メモ","owner_id":7,"process_group_id":3,)"
            R"("start_date":"2025-04-01","task_process_flag":1,"type":1}})");
}

// The output of the project {"id":1} with `lists` spliced in at their place.
std::string MinimalProject(std::string_view lists) {
  // Every key missing from {"id":1} is written with its zero value: 0, false or "". The lists are
  // spliced between end_date and id because "field_masters" and "fields" sort there.
  return R"({"project":{"active":false,"business_id":0,"code":"","customer_id":0,)"
         R"("department_id":0,"end_date":"",)" +
         std::string(lists) +
         R"("id":1,"name":"","notes":"","owner_id":0,"process_group_id":0,"start_date":"",)"
         R"("task_process_flag":0,"type":0}})";
}

TEST_F(ProjectOutputTest, CustomFieldListsAreLeftOutWhenAbsentOrEmptyAndMendedWhenIncomplete) {
  struct Case {
    std::string_view answer;
    std::string_view lists;  // what the output holds between end_date and id
  };
  // The first three answers give no list keys at all, whether the lists are absent, null or empty;
  // the last two show a missing or null inner list written as [] and a missing order or required
  // written as 0 and false.
  constexpr Case kCases[] = {
      {R"({"id":1})", ""},
      {R"({"id":1,"fields":null,"field_masters":null})", ""},
      {R"({"id":1,"fields":[],"field_masters":[]})", ""},
      // a value or definition without its list, or with null there, gets []
      {R"({"id":1,"fields":[{"id":5},{"id":6,"values":null}]})",
       R"("fields":[{"id":5,"values":[]},{"id":6,"values":[]}],)"},
      {R"({"id":1,"field_masters":[{"id":8,"name":"x","form_type":"text"},)"
       R"({"id":9,"name":"y","form_type":"text","items":null}]})",
       R"("field_masters":[{"form_type":"text","id":8,"items":[],"name":"x","order":0,)"
       R"("required":false},{"form_type":"text","id":9,"items":[],"name":"y","order":0,)"
       R"("required":false}],)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.answer);
    service().Answer("GET", "/projects/1", 200, std::string(c.answer));
    // with_field_masters is true in every case, so the absence of field_masters in the output
    // comes from the answer alone.
    EXPECT_EQ(Output("get_project", R"({"project_id":1,"with_field_masters":true})"),
              MinimalProject(c.lists));
  }
}

// Each listed project keeps only active, business_id, code, customer_id, department_id, end_date,
// id, name, owner_id and start_date; type, notes, process_group_id, task_process_flag and fields
// are dropped, and the second project's missing keys are given zero values.
TEST_F(ProjectOutputTest, ListProjectsAnswersTenKeysPerProjectInTheServicesOrder) {
  service().Answer(
      "GET", "/projects", 200,
      R"({"projects":[{"id":42,"code":"P-042","name":"基幹","owner_id":7,)"
      R"("start_date":"2025-04-01","end_date":"2026-03-31","type":2,"notes":"n",)"
      R"("active":true,"process_group_id":3,"customer_id":11,"business_id":12,)"
      R"("department_id":13,"task_process_flag":1,"fields":[{"id":1,"values":["A"]}]},)"
      R"({"id":2}],"total_count":2,"next_page":null})");

  EXPECT_EQ(Output("list_projects", "{}"),
            R"({"projects":[{"active":true,"business_id":12,"code":"P-042","customer_id":11,)"
            R"("department_id":13,"end_date":"2026-03-31","id":42,"name":"基幹","owner_id":7,)"
            R"("start_date":"2025-04-01"},{"active":false,"business_id":0,"code":"",)"
            R"("customer_id":0,"department_id":0,"end_date":"","id":2,"name":"","owner_id":0,)"
            R"("start_date":""}]})");
}

// A list under any key other than "projects", such as "data", is not read and gives the same empty
// list as an absent one.
TEST_F(ProjectOutputTest, AListAnswerWithoutProjectsGivesAnEmptyList) {
  for (std::string_view answer :
       {"{}", R"({"projects":null})", R"({"projects":[]})", R"({"data":[{"id":1}]})"}) {
    SCOPED_TRACE(answer);
    service().Answer("GET", "/projects", 200, std::string(answer));
    EXPECT_EQ(Output("list_projects", "{}"), R"({"projects":[]})");
  }
}

}  // namespace
}  // namespace kmcp::testing::project
