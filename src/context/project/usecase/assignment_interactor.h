// The use case shared by the two assignment families. Every operation first
// checks the identifiers with the family's `Validate` (project first, so a
// call with both wrong reports only the project) and makes no request when
// one is refused; otherwise it forwards unchanged and adds no prefix.
//
//   using ProjectMemberInteractor =
//       AssignmentInteractor<repository::ProjectMemberFamily, validateProjectAndUser>;
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "context/project/domain/repository/assignment_repository.h"
#include "mcp/base/context.h"
#include "mcp/base/error.h"
#include "mcp/base/task.h"

namespace kmcp::project::usecase {

// The use case takes and returns exactly what the repository does.
template <class Family>
class AssignmentUseCase {
 public:
  using Repository = repository::AssignmentRepository<Family>;
  using Record = typename Repository::Record;
  using ListResponse = typename Repository::ListResponse;
  using ListParams = typename Repository::ListParams;
  using GetParams = typename Repository::GetParams;
  using AssignParams = typename Repository::AssignParams;
  using UnassignParams = typename Repository::UnassignParams;

  virtual ~AssignmentUseCase() = default;

  virtual Task<ListResponse> List(const Context& ctx, const ListParams& params) const = 0;
  virtual Task<Record> Get(const Context& ctx, const GetParams& params) const = 0;
  virtual Task<Record> Assign(const Context& ctx, const AssignParams& params) const = 0;
  virtual Task<void> Unassign(const Context& ctx, const UnassignParams& params) const = 0;
};

using IdentifierCheck = Expected<void> (*)(std::int64_t projectID, std::int64_t assigneeID);

template <class Family, IdentifierCheck Validate>
class AssignmentInteractor final : public AssignmentUseCase<Family> {
  using Base = AssignmentUseCase<Family>;

 public:
  using typename Base::AssignParams;
  using typename Base::GetParams;
  using typename Base::ListParams;
  using typename Base::ListResponse;
  using typename Base::Record;
  using typename Base::Repository;
  using typename Base::UnassignParams;

  explicit AssignmentInteractor(std::shared_ptr<const Repository> repo) : repo_(std::move(repo)) {}

  Task<ListResponse> List(const Context& ctx, const ListParams& params) const override {
    if (params.ProjectID <= 0) co_return Unexpected(Error("project_id must be positive"));
    auto list = co_await repo_->List(ctx, params);
    // Both outcomes spelled out: handed on unconditionally, the list makes g++ 12
    // warn falsely (-Wfree-nonheap-object on the coroutine frame).
    if (!list) co_return Unexpected(list.error());
    co_return list;
  }

  Task<Record> Get(const Context& ctx, const GetParams& params) const override {
    if (auto valid = check(params); !valid) co_return Unexpected(valid.error());
    auto record = co_await repo_->Get(ctx, params);
    co_return record;
  }

  Task<Record> Assign(const Context& ctx, const AssignParams& params) const override {
    if (auto valid = check(params); !valid) co_return Unexpected(valid.error());
    auto record = co_await repo_->Assign(ctx, params);
    co_return record;
  }

  Task<void> Unassign(const Context& ctx, const UnassignParams& params) const override {
    if (auto valid = check(params); !valid) co_return valid;
    auto done = co_await repo_->Unassign(ctx, params);
    co_return done;
  }

 private:
  static Expected<void> check(const auto& params) {
    return Validate(params.ProjectID, Family::AssigneeID(params));
  }

  std::shared_ptr<const Repository> repo_;
};

}  // namespace kmcp::project::usecase
