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

  virtual Expected<ListResponse> List(const Context& ctx, const ListParams& params) const = 0;
  virtual Expected<Record> Get(const Context& ctx, const GetParams& params) const = 0;
  virtual Expected<Record> Assign(const Context& ctx, const AssignParams& params) const = 0;
  virtual Expected<void> Unassign(const Context& ctx, const UnassignParams& params) const = 0;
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

  Expected<ListResponse> List(const Context& ctx, const ListParams& params) const override {
    if (params.ProjectID <= 0) return Unexpected(Error("project_id must be positive"));
    return repo_->List(ctx, params);
  }

  Expected<Record> Get(const Context& ctx, const GetParams& params) const override {
    if (auto valid = check(params); !valid) return Unexpected(valid.error());
    return repo_->Get(ctx, params);
  }

  Expected<Record> Assign(const Context& ctx, const AssignParams& params) const override {
    if (auto valid = check(params); !valid) return Unexpected(valid.error());
    return repo_->Assign(ctx, params);
  }

  Expected<void> Unassign(const Context& ctx, const UnassignParams& params) const override {
    if (auto valid = check(params); !valid) return valid;
    return repo_->Unassign(ctx, params);
  }

 private:
  static Expected<void> check(const auto& params) {
    return Validate(params.ProjectID, Family::AssigneeID(params));
  }

  std::shared_ptr<const Repository> repo_;
};

}  // namespace kmcp::project::usecase
