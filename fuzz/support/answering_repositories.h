// Repositories that answer with whatever was last given to them, for driving
// the real use cases and handlers with records decoded from arbitrary
// service answers (no Client, no network).
//
//   auto users = std::make_shared<fuzz::AnsweringListRepository<repository::UserRepository>>();
//   auto handler = NewUserHandler(NewUserInteractor(users));
//   users->answer = infrastructure::UserRepository::decodeResponse(body);
//   auto output = RunTask(handler->ListUsers(ctx, request, input));
//
// Single-threaded use only: the answer is a plain member.
#pragma once

#include "context/project/domain/repository/assignment_repository.h"
#include "context/project/domain/repository/project_repository.h"
#include "context/report/domain/repository/work_report_repository.h"
#include "mcp/base/error.h"
#include "mcp/base/task.h"

namespace kmcp::fuzz {

inline Error NoAnswer() { return Error("no answer given"); }

// A master lookup (users, departments, customers, businesses).
template <class Repository>
class AnsweringListRepository final : public Repository {
 public:
  using typename Repository::Params;
  using typename Repository::Response;

  Task<Response> List(const Context&, const Params&) const override { co_return answer; }

  Expected<Response> answer = Unexpected(NoAnswer());
};

class AnsweringProjectRepository final : public project::repository::ProjectRepository {
 public:
  using Project = project::entity::Project;
  using ProjectList = project::entity::ProjectListResponse;

  Task<Project> Create(const Context&,
                       const project::repository::CreateProjectParams&) const override {
    co_return project;
  }
  Task<Project> Get(const Context&, const project::repository::GetProjectParams&) const override {
    co_return project;
  }
  Task<ProjectList> List(const Context&,
                         const project::repository::ListProjectsParams&) const override {
    co_return list;
  }
  Task<Project> Update(const Context&,
                       const project::repository::UpdateProjectParams&) const override {
    co_return project;
  }

  Expected<Project> project = Unexpected(NoAnswer());
  Expected<ProjectList> list = Unexpected(NoAnswer());
};

// Members or departments of a project. Unassign has no answer to decode.
template <class Family>
class AnsweringAssignmentRepository final
    : public project::repository::AssignmentRepository<Family> {
  using Base = project::repository::AssignmentRepository<Family>;

 public:
  using typename Base::AssignParams;
  using typename Base::GetParams;
  using typename Base::ListParams;
  using typename Base::ListResponse;
  using typename Base::Record;
  using typename Base::UnassignParams;

  Task<ListResponse> List(const Context&, const ListParams&) const override { co_return list; }
  Task<Record> Get(const Context&, const GetParams&) const override { co_return record; }
  Task<Record> Assign(const Context&, const AssignParams&) const override { co_return record; }
  Task<void> Unassign(const Context&, const UnassignParams&) const override {
    co_return Expected<void>{};
  }

  Expected<ListResponse> list = Unexpected(NoAnswer());
  Expected<Record> record = Unexpected(NoAnswer());
};

class AnsweringWorkReportRepository final
    : public report::repository::WorkReportRepository {
 public:
  using WorkReport = report::entity::WorkReport;

  Task<WorkReport> GetMonthly(const Context&,
                              const report::repository::GetMonthlyParams&) const override {
    co_return report;
  }

  Expected<WorkReport> report = Unexpected(NoAnswer());
};

}  // namespace kmcp::fuzz
