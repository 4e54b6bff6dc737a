// Fuzz target: the answers of the Korvanta service. The input is the body of
// one operation's answer; the operation's repository decodes it as it would
// after a successful request, and the record goes on through the real use
// case and handler into the tool's output, as the server would send it.
//
// Input: one byte choosing the operation ('a' the first in the table below,
// 'b' the second, ...; any byte works, modulo the table's size), then the
// body. The table holds the fifteen operations whose answers are decoded;
// the two unassign operations drop their 204 answer's body unread.
//
// Invariants, beyond no crash:
//   - a body that does not decode reaches the assistant as the tool's error,
//     the decoder's message last and the tool's prefix first;
//   - a body that decodes gives a tool result whose output fits the tool's
//     output schema (else the client would get a code-0 error), and whose
//     text is strict JSON that still fits the schema once read back;
//   - the record written straight is that very text;
//   - where the answer is read straight into the record, that record is the
//     one the parsed tree gives.
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "context/master/handler/business_handler.h"
#include "context/master/handler/customer_handler.h"
#include "context/master/handler/department_handler.h"
#include "context/master/handler/user_handler.h"
#include "context/master/infrastructure/business_repository.h"
#include "context/master/infrastructure/customer_repository.h"
#include "context/master/infrastructure/department_repository.h"
#include "context/master/infrastructure/user_repository.h"
#include "context/master/usecase/business_interactor.h"
#include "context/master/usecase/customer_interactor.h"
#include "context/master/usecase/department_interactor.h"
#include "context/master/usecase/user_interactor.h"
#include "context/project/handler/project_department_handler.h"
#include "context/project/handler/project_handler.h"
#include "context/project/handler/project_member_handler.h"
#include "context/project/infrastructure/assignment_repository.h"
#include "context/project/infrastructure/project_department_repository.h"
#include "context/project/infrastructure/project_member_repository.h"
#include "context/project/infrastructure/project_repository.h"
#include "context/project/usecase/project_department_interactor.h"
#include "context/project/usecase/project_interactor.h"
#include "context/project/usecase/project_member_interactor.h"
#include "context/report/handler/report_handler.h"
#include "context/report/infrastructure/work_report_repository.h"
#include "context/report/usecase/work_report_interactor.h"
#include "fuzz/support/answering_repositories.h"
#include "fuzz/support/check.h"
#include "mcp/base/run_task.h"
#include "mcp/json/decode.h"
#include "mcp/json/encode.h"
#include "mcp/json/parse.h"
#include "mcp/json/record_writer.h"
#include "mcp/json/writer.h"
#include "mcp/schema/derive.h"
#include "mcp/schema/schema.h"

namespace {

using namespace kmcp;
namespace mr = master::repository;
namespace mi = master::infrastructure;
namespace mu = master::usecase;
namespace mh = master::handler;
namespace pr = project::repository;
namespace pi = project::infrastructure;
namespace pu = project::usecase;
namespace ph = project::handler;

// The three contexts' chains, each on repositories that answer as told, and
// the event loop their calls run on, one at a time.
struct Chains {
  asio::io_context io;
  std::shared_ptr<fuzz::AnsweringListRepository<mr::UserRepository>> users =
      std::make_shared<fuzz::AnsweringListRepository<mr::UserRepository>>();
  std::shared_ptr<fuzz::AnsweringListRepository<mr::DepartmentRepository>> departments =
      std::make_shared<fuzz::AnsweringListRepository<mr::DepartmentRepository>>();
  std::shared_ptr<fuzz::AnsweringListRepository<mr::CustomerRepository>> customers =
      std::make_shared<fuzz::AnsweringListRepository<mr::CustomerRepository>>();
  std::shared_ptr<fuzz::AnsweringListRepository<mr::BusinessRepository>> businesses =
      std::make_shared<fuzz::AnsweringListRepository<mr::BusinessRepository>>();
  std::shared_ptr<fuzz::AnsweringProjectRepository> projects =
      std::make_shared<fuzz::AnsweringProjectRepository>();
  std::shared_ptr<fuzz::AnsweringAssignmentRepository<pr::ProjectMemberFamily>> members =
      std::make_shared<fuzz::AnsweringAssignmentRepository<pr::ProjectMemberFamily>>();
  std::shared_ptr<fuzz::AnsweringAssignmentRepository<pr::ProjectDepartmentFamily>>
      projectDepartments =
          std::make_shared<fuzz::AnsweringAssignmentRepository<pr::ProjectDepartmentFamily>>();
  std::shared_ptr<fuzz::AnsweringWorkReportRepository> reports =
      std::make_shared<fuzz::AnsweringWorkReportRepository>();

  std::shared_ptr<mh::UserHandler> userHandler = mh::NewUserHandler(mu::NewUserInteractor(users));
  std::shared_ptr<mh::DepartmentHandler> departmentHandler =
      mh::NewDepartmentHandler(mu::NewDepartmentInteractor(departments));
  std::shared_ptr<mh::CustomerHandler> customerHandler =
      mh::NewCustomerHandler(mu::NewCustomerInteractor(customers));
  std::shared_ptr<mh::BusinessHandler> businessHandler =
      mh::NewBusinessHandler(mu::NewBusinessInteractor(businesses));
  std::shared_ptr<ph::ProjectHandler> projectHandler =
      ph::NewProjectHandler(pu::NewProjectInteractor(projects));
  std::shared_ptr<ph::ProjectMemberHandler> memberHandler =
      ph::NewProjectMemberHandler(pu::NewProjectMemberInteractor(members));
  std::shared_ptr<ph::ProjectDepartmentHandler> projectDepartmentHandler =
      ph::NewProjectDepartmentHandler(pu::NewProjectDepartmentInteractor(projectDepartments));
  std::shared_ptr<report::handler::ReportHandler> reportHandler =
      report::handler::NewReportHandler(report::usecase::NewWorkReportInteractor(reports));
};

// What the server makes of a handler's outcome, checked against what the
// decoder made of the body.
template <json::Record Out, class Decoded>
void CheckOutcome(std::string_view tool, std::string_view prefix, const Expected<Decoded>& decoded,
                  const Expected<Out>& out) {
  const auto fail = [&](std::string_view what) {
    fuzz::Fail(std::string(tool) + ": " + std::string(what));
  };
  if (!decoded) {
    if (out) fail("an undecodable answer gave a result");
    const std::string& message = out.error().message();
    if (!message.starts_with(prefix) || !message.ends_with(decoded.error().message())) {
      fail("the error does not carry the decoder's message: " + message);
    }
    return;
  }
  if (!out) fail("a decodable answer failed: " + out.error().message());

  static const schema::Schema output = [] {
    auto derived = schema::Derive<Out>();
    fuzz::Check(derived.has_value(), "an output schema cannot be derived");
    return std::move(*derived);
  }();
  const boost::json::value encoded = json::Encode(*out);
  if (auto refusal = schema::Validate(output, encoded))
    fail("the output does not fit its schema: " + *refusal);
  const std::string text = json::Serialize(encoded, {.sortKeys = true});
  std::string direct;  // what the server sends: the record written straight
  if (!json::WriteRecord(direct, *out)) fail("the record writer refused an output that fits its schema");
  if (direct != text) fail("the record writer and the encoder disagree: " + direct);
  std::string fast, full;  // the text item
  json::WriteWrittenTextAsString(fast, text);
  json::WriteString(full, text);
  if (fast != full) fail("the text item is escaped wrongly: " + fast);
  boost::json::parse_options strict;  // invalid UTF-8 refused
  strict.max_depth = json::kMaxDepth;
  boost::system::error_code ec;
  const boost::json::value reread = boost::json::parse(text, ec, {}, strict);
  if (ec) fail("the output text is not strict JSON: " + text);
  if (auto refusal = schema::Validate(output, reread))
    fail("the output text, read back, does not fit: " + *refusal);
}

using Operation = void (*)(Chains&, std::string_view body);

const Context kContext{};
const mcp::CallToolRequest kRequest{};

// Valid inputs: the use cases' own checks pass, so the answer is what counts.
// Any identifier field of In is set to 1, a project's name and start date
// and the report's first dimension to a text.
template <class In>
In ValidInput() {
  In in{};
  if constexpr (requires { in.ProjectID; }) in.ProjectID = 1;
  if constexpr (requires { in.UserID; }) in.UserID = 1;
  if constexpr (requires { in.DepartmentID = std::int64_t{1}; }) in.DepartmentID = 1;
  if constexpr (requires { in.Name = std::string(); }) in.Name = "n";
  if constexpr (requires { in.StartDate = std::string(); }) in.StartDate = "2025-04-01";
  if constexpr (requires { in.Dimension1; }) in.Dimension1 = "project";
  return in;
}

constexpr std::array<Operation, 15> kOperations = {
    [](Chains& c, std::string_view body) {
      c.users->answer = mi::UserRepository::decodeResponse(body);
      const mh::ListUsersInput in{};
      CheckOutcome("list_users", "list_users failed: ", c.users->answer,
                   RunTask(c.io, c.userHandler->ListUsers(kContext, kRequest, in)));
    },
    [](Chains& c, std::string_view body) {
      c.departments->answer = mi::DepartmentRepository::decodeResponse(body);
      const mh::ListDepartmentsInput in{};
      CheckOutcome("list_departments", "list_departments failed: ", c.departments->answer,
                   RunTask(c.io, c.departmentHandler->ListDepartments(kContext, kRequest, in)));
    },
    [](Chains& c, std::string_view body) {
      c.customers->answer = mi::CustomerRepository::decodeResponse(body);
      const mh::ListCustomersInput in{};
      CheckOutcome("list_customers", "list_customers failed: ", c.customers->answer,
                   RunTask(c.io, c.customerHandler->ListCustomers(kContext, kRequest, in)));
    },
    [](Chains& c, std::string_view body) {
      c.businesses->answer = mi::BusinessRepository::decodeResponse(body);
      const mh::ListBusinessesInput in{};
      CheckOutcome("list_businesses", "list_businesses failed: ", c.businesses->answer,
                   RunTask(c.io, c.businessHandler->ListBusinesses(kContext, kRequest, in)));
    },
    [](Chains& c, std::string_view body) {
      c.projects->list = pi::decodeProjectList(body);
      const ph::ListProjectsInput in{};
      CheckOutcome("list_projects", "list_projects failed: ", c.projects->list,
                   RunTask(c.io, c.projectHandler->ListProjects(kContext, kRequest, in)));
    },
    [](Chains& c, std::string_view body) {
      c.projects->project = pi::decodeProject(body);
      const auto in = ValidInput<ph::GetProjectInput>();
      CheckOutcome("get_project", "get_project failed: ", c.projects->project,
                   RunTask(c.io, c.projectHandler->GetProject(kContext, kRequest, in)));
    },
    [](Chains& c, std::string_view body) {
      c.projects->project = pi::decodeProject(body);
      const auto in = ValidInput<ph::CreateProjectInput>();
      CheckOutcome("create_project", "create_project failed: ", c.projects->project,
                   RunTask(c.io, c.projectHandler->CreateProject(kContext, kRequest, in)));
    },
    [](Chains& c, std::string_view body) {
      c.projects->project = pi::decodeProject(body);
      const auto in = ValidInput<ph::UpdateProjectInput>();
      CheckOutcome("update_project", "update_project failed: ", c.projects->project,
                   RunTask(c.io, c.projectHandler->UpdateProject(kContext, kRequest, in)));
    },
    [](Chains& c, std::string_view body) {
      c.members->list = pi::ProjectMemberRepository::decodeList(body);
      const auto in = ValidInput<ph::ProjectMemberTools::ListInput>();
      CheckOutcome("list_project_members", "list_project_members failed: ", c.members->list,
                   RunTask(c.io, c.memberHandler->ListProjectMembers(kContext, kRequest, in)));
    },
    [](Chains& c, std::string_view body) {
      c.members->record = pi::ProjectMemberRepository::decodeRecord(body);
      const auto in = ValidInput<ph::ProjectMemberTools::GetInput>();
      CheckOutcome("get_project_member", "get_project_member failed: ", c.members->record,
                   RunTask(c.io, c.memberHandler->GetProjectMember(kContext, kRequest, in)));
    },
    [](Chains& c, std::string_view body) {
      c.members->record = pi::ProjectMemberRepository::decodeRecord(body);
      const auto in = ValidInput<ph::ProjectMemberTools::AssignInput>();
      CheckOutcome("assign_project_member", "assign_project_member failed: ", c.members->record,
                   RunTask(c.io, c.memberHandler->AssignProjectMember(kContext, kRequest, in)));
    },
    [](Chains& c, std::string_view body) {
      c.projectDepartments->list = pi::ProjectDepartmentRepository::decodeList(body);
      const auto in = ValidInput<ph::ProjectDepartmentTools::ListInput>();
      CheckOutcome("list_project_departments",
                   "list_project_departments failed: ", c.projectDepartments->list,
                   RunTask(c.io, c.projectDepartmentHandler->ListProjectDepartments(kContext,
                                                                                    kRequest, in)));
    },
    [](Chains& c, std::string_view body) {
      c.projectDepartments->record = pi::ProjectDepartmentRepository::decodeRecord(body);
      const auto in = ValidInput<ph::ProjectDepartmentTools::GetInput>();
      CheckOutcome(
          "get_project_department", "get_project_department failed: ", c.projectDepartments->record,
          RunTask(c.io, c.projectDepartmentHandler->GetProjectDepartment(kContext, kRequest, in)));
    },
    [](Chains& c, std::string_view body) {
      c.projectDepartments->record = pi::ProjectDepartmentRepository::decodeRecord(body);
      const auto in = ValidInput<ph::ProjectDepartmentTools::AssignInput>();
      CheckOutcome("assign_project_department",
                   "assign_project_department failed: ", c.projectDepartments->record,
                   RunTask(c.io, c.projectDepartmentHandler->AssignProjectDepartment(
                                     kContext, kRequest, in)));
    },
    [](Chains& c, std::string_view body) {
      c.reports->report = report::infrastructure::decodeMonthlyReport(body);
      const auto in = ValidInput<report::handler::GetWorkReportMonthlyInput>();
      CheckOutcome("get_work_report_monthly",
                   "failed to get monthly work report: ", c.reports->report,
                   RunTask(c.io, c.reportHandler->GetWorkReportMonthly(kContext, kRequest, in)));
    },
};

// The answer as the operation's repository reads it, both ways: straight
// into the record where that is plain, and through the parsed tree.
template <json::Record R>
void CheckBothRoads(std::string_view body) {
  const auto direct = json::detail::DecodeDirect<R>(body);
  if (!direct) return;  // it gave up: only the tree is used
  auto parsed = json::Parse(body);
  if (!parsed) fuzz::Fail("the direct road read a text the parser refuses");
  const auto tree = json::Decode<R>(*parsed);
  if (!tree) fuzz::Fail("the direct road read what the tree refuses: " + tree.error().message());
  if (json::Serialize(json::Encode(*direct)) != json::Serialize(json::Encode(*tree))) {
    fuzz::Fail("the direct road and the tree disagree");
  }
}

namespace me = master::entity;
namespace pe = project::entity;

// The records the operations above read, in the same order.
constexpr std::array<void (*)(std::string_view), 15> kRoadChecks = {
    CheckBothRoads<me::UserListResponse>,          CheckBothRoads<me::DepartmentListResponse>,
    CheckBothRoads<me::CustomerListResponse>,      CheckBothRoads<me::BusinessListResponse>,
    CheckBothRoads<pe::ProjectListResponse>,       CheckBothRoads<pe::Project>,
    CheckBothRoads<pe::Project>,                   CheckBothRoads<pe::Project>,
    CheckBothRoads<pe::ProjectMemberListResponse>, CheckBothRoads<pe::ProjectMember>,
    CheckBothRoads<pe::ProjectMember>,             CheckBothRoads<pe::ProjectDepartmentListResponse>,
    CheckBothRoads<pe::ProjectDepartment>,         CheckBothRoads<pe::ProjectDepartment>,
    CheckBothRoads<report::entity::WorkReportResponse>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Chains chains;
  if (size == 0) return 0;
  const std::size_t index = static_cast<std::uint8_t>(data[0] - 'a') % kOperations.size();
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  kRoadChecks[index](body);
  kOperations[index](chains, body);
  return 0;
}
