// What the assignment tools answer, for both families: the service's records
// under the family's keys (every key always written), and every failure with
// its layers, outermost first.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/e2e/project/assignment_families.h"
#include "tests/e2e/project/project_server.h"

namespace kmcp::testing::project {
namespace {

using ::testing::StartsWith;

class AssignmentResultTest : public ProjectServerTest,
                             public ::testing::WithParamInterface<Family> {
 protected:
  // Substitutes the current family's identifier key for "{id}" and its noun for "{noun}"; the same
  // helper serves arguments, service answers and expected messages.
  static std::string Args(std::string_view json) { return ForFamily(json, GetParam()); }
};

// The first record carries an extra "name" key that the output drops, and the second holds only
// the assignee key, so both the dropping of unknown keys and the defaults for missing keys are
// covered.
TEST_P(AssignmentResultTest, ListAnswersTheServicesRecordsInItsOrder) {
  const Family& f = GetParam();
  // The answer is written under answerListKey, e.g. {"project_members":[...]} for members and
  // {"project_member_departments":[...]} for departments.
  service().Answer("GET", std::string(f.listPath), 200,
                   "{\"" + std::string(f.answerListKey) +
                       Args(R"(":[{"project_id":12,"{id}":34,"timesheet_input":true,)"
                            R"("settings_access":2,"profit_access":1,"work_access":0,"name":"x"},)"
                            R"({"{id}":8}],"total_count":2})"));

  const std::string first = OutputText(f, {.projectID = 12,
                                           .assigneeID = 34,
                                           .timesheetInput = true,
                                           .settingsAccess = 2,
                                           .profitAccess = 1,
                                           .workAccess = 0});
  // keys the service leaves out are written as zero and false
  const std::string second = OutputText(f, {.projectID = 0,
                                            .assigneeID = 8,
                                            .timesheetInput = false,
                                            .settingsAccess = 0,
                                            .profitAccess = 0,
                                            .workAccess = 0});
  // The output list key differs from the answer's for departments (project_departments against
  // project_member_departments), so the two are taken from separate Family fields.
  const std::string list = "{\"" + std::string(f.outputListKey) + "\":[";
  // The records appear comma-joined in the order the service sent them, each written by OutputText
  // with its keys in ascending order.
  EXPECT_EQ(Output(f.listTool, R"({"project_id":12})"), list + first + "," + second + "]}");
}

// An absent list key, a null list and an empty array all give the same empty output.
TEST_P(AssignmentResultTest, AListWithoutRecordsAnswersAnEmptyArray) {
  const Family& f = GetParam();
  const std::string empty = "{\"" + std::string(f.outputListKey) + "\":[]}";
  for (const std::string& answer :
       {std::string("{}"), "{\"" + std::string(f.answerListKey) + "\":null}",
        "{\"" + std::string(f.answerListKey) + "\":[]}"}) {
    SCOPED_TRACE(answer);
    service().Answer("GET", std::string(f.listPath), 200, answer);
    EXPECT_EQ(Output(f.listTool, R"({"project_id":12})"), empty);
  }
}

// The service lists department assignments under project_member_departments;
// a list under the tool's own key is not read.
class DepartmentListTest : public ProjectServerTest {};

// A record listed under project_departments, the tool's output key, is ignored, and the output is
// an empty list rather than that record.
TEST_F(DepartmentListTest, IsReadFromProjectMemberDepartmentsOnly) {
  service().Answer("GET", "/projects/12/member_departments", 200,
                   R"({"project_departments":[{"project_id":12,"department_id":34}]})");
  EXPECT_EQ(Output("list_project_departments", R"({"project_id":12})"),
            R"({"project_departments":[]})");
}

// The get answer's created_at is dropped, and the assign output shows the PUT answer's values
// rather than the work_access 1 that was sent.
TEST_P(AssignmentResultTest, GetAndAssignAnswerTheServicesRecord) {
  const Family& f = GetParam();
  const std::string item(f.itemPath);
  service().Answer("GET", item, 200,
                   Args(R"({"project_id":12,"{id}":34,"timesheet_input":true,"settings_access":2,)"
                        R"("profit_access":1,"work_access":0,"created_at":"2025-01-01"})"));
  // after the write the service reports what it kept, not what was sent
  service().Answer("PUT", item, 200,
                   Args(R"({"project_id":12,"{id}":34,"timesheet_input":false,"settings_access":1,)"
                        R"("profit_access":2,"work_access":2})"));

  // Both tools wrap their record under outputItemKey, e.g. {"project_member": followed by the
  // record and a closing brace.
  const std::string key = "{\"" + std::string(f.outputItemKey) + "\":";
  EXPECT_EQ(Output(f.getTool, Args(R"({"project_id":12,"{id}":34})")),
            key +
                OutputText(f, {.projectID = 12,
                               .assigneeID = 34,
                               .timesheetInput = true,
                               .settingsAccess = 2,
                               .profitAccess = 1,
                               .workAccess = 0}) +
                "}");
  // work_access 1 is sent, yet the expected output shows 2 together with the other values from the
  // PUT answer.
  EXPECT_EQ(Output(f.assignTool, Args(R"({"project_id":12,"{id}":34,"work_access":1})")),
            key +
                OutputText(f, {.projectID = 12,
                               .assigneeID = 34,
                               .timesheetInput = false,
                               .settingsAccess = 1,
                               .profitAccess = 2,
                               .workAccess = 2}) +
                "}");
}

// A 204 with an empty body is enough for success; no record is decoded.
TEST_P(AssignmentResultTest, UnassignAnswersSuccess) {
  const Family& f = GetParam();
  service().Answer("DELETE", std::string(f.itemPath), 204, "");
  EXPECT_EQ(Output(f.unassignTool, Args(R"({"project_id":12,"{id}":34})")), R"({"success":true})");
}

// The project identifier is checked first: unassign with project_id 0 and an assignee of -5
// reports only project_id, and a request with a negative project_id is refused even when it also
// carries settings_access.
TEST_P(AssignmentResultTest, IdentifiersBelowOneAreRefusedWithoutARequestProjectFirst) {
  const Family& f = GetParam();
  struct Case {
    std::string_view tool;
    std::string_view arguments;
    std::string_view message;  // inside the tool's prefix
  };
  const Case kCases[] = {
      {f.listTool, R"({"project_id":0})", "project_id must be positive"},
      {f.getTool, R"({"project_id":0,"{id}":0})", "project_id must be positive"},
      {f.getTool, R"({"project_id":12,"{id}":0})", "{id} must be positive"},
      {f.assignTool, R"({"project_id":-1,"{id}":34,"settings_access":1})",
       "project_id must be positive"},
      {f.assignTool, R"({"project_id":12,"{id}":-1})", "{id} must be positive"},
      {f.unassignTool, R"({"project_id":0,"{id}":-5})", "project_id must be positive"},
      {f.unassignTool, R"({"project_id":12,"{id}":0})", "{id} must be positive"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.tool) + " " + Args(c.arguments));
    // The expected text is the tool name, " failed: " and the message, e.g. "get_project_member
    // failed: user_id must be positive".
    EXPECT_EQ(ErrorText(c.tool, Args(c.arguments)),
              std::string(c.tool) + " failed: " + Args(c.message));
  }
  // Checked once after every case, so none of the seven refusals may have sent a request.
  EXPECT_TRUE(service().Requests().empty());
}

TEST_P(AssignmentResultTest, ARefusalOfTheServiceCarriesItsStatusBodyAndIdentifiers) {
  const Family& f = GetParam();
  const std::string list(f.listPath), item(f.itemPath);
  const std::string body = R"({"error":"not found"})";
  struct Case {
    std::string_view method;
    // A reference to `list` or `item`, both declared before the array and alive for the whole
    // loop.
    const std::string& path;
    int status;
    std::string_view tool;
    std::string_view arguments;
    std::string_view prefix;  // "{noun}" stands for the family's noun
  };
  // For members the first case expects "list_project_members failed: failed to list project
  // members of 12: unexpected status code 500: {"error":"not found"}"; the item cases name both
  // identifiers as (12, 34).
  const Case kCases[] = {
      {"GET", list, 500, f.listTool, R"({"project_id":12})",
       "failed to list project {noun}s of 12: "},
      {"GET", item, 404, f.getTool, R"({"project_id":12,"{id}":34})",
       "failed to get project {noun} (12, 34): "},
      {"PUT", item, 422, f.assignTool, R"({"project_id":12,"{id}":34})",
       "failed to assign project {noun} (12, 34): "},
      // a deletion is accepted with 204 only
      {"DELETE", item, 200, f.unassignTool, R"({"project_id":12,"{id}":34})",
       "failed to unassign project {noun} (12, 34): "},
      {"DELETE", item, 404, f.unassignTool, R"({"project_id":12,"{id}":34})",
       "failed to unassign project {noun} (12, 34): "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.tool) + " " + std::to_string(c.status));
    // The two DELETE cases answer the same method and path with different statuses; the second
    // expects 404, so it relies on the later Answer taking effect.
    service().Answer(c.method, c.path, c.status, body);
    EXPECT_EQ(ErrorText(c.tool, Args(c.arguments)),
              std::string(c.tool) + " failed: " + Args(c.prefix) + "unexpected status code " +
                  std::to_string(c.status) + ": " + body);
  }
}

// Only the layers above the decoder are fixed; the decoder's own words are not compared, but they
// must follow the prefix.
TEST_P(AssignmentResultTest, AnAnswerThatDoesNotDecodeIsReportedWithTheDecodersWords) {
  const Family& f = GetParam();
  const std::string list(f.listPath), item(f.itemPath);
  struct Case {
    std::string_view method;
    const std::string& path;
    std::string answer;
    std::string_view tool;
    std::string_view arguments;
    std::string_view prefix;
  };
  // Each answer breaks the expected shape in one way: an object where the list should be, an empty
  // body, a number for the boolean timesheet_input, a string for an integer, and 1.0 for an
  // integer.
  const Case kCases[] = {
      {"GET", list, "{\"" + std::string(f.answerListKey) + "\":{}}", f.listTool,
       R"({"project_id":12})", "failed to unmarshal project {noun} list response: "},
      // an empty body is not JSON
      {"GET", item, "", f.getTool, R"({"project_id":12,"{id}":34})",
       "failed to unmarshal project {noun} response: "},
      {"GET", item, R"({"project_id":12,"timesheet_input":1})", f.getTool,
       R"({"project_id":12,"{id}":34})", "failed to unmarshal project {noun} response: "},
      {"PUT", item, R"({"project_id":12,"settings_access":"2"})", f.assignTool,
       R"({"project_id":12,"{id}":34})", "failed to unmarshal project {noun} response: "},
      {"PUT", item, R"({"project_id":12,"work_access":1.0})", f.assignTool,
       R"({"project_id":12,"{id}":34})", "failed to unmarshal project {noun} response: "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.answer);
    service().Answer(c.method, c.path, 200, c.answer);
    const std::string prefix = std::string(c.tool) + " failed: " + Args(c.prefix);
    const std::string text = ErrorText(c.tool, Args(c.arguments));
    EXPECT_THAT(text, StartsWith(prefix));
    // A non-fatal check, so the remaining cases still run when one message is too short.
    EXPECT_GT(text.size(), prefix.size()) << "the decoder's message is missing";
  }
}

INSTANTIATE_TEST_SUITE_P(Families, AssignmentResultTest, ::testing::ValuesIn(kFamilies),
                         FamilyName);

}  // namespace
}  // namespace kmcp::testing::project
