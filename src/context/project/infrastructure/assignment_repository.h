// The API-backed repository shared by the two assignment families. An Api
// names the family (domain types), its four service operations and its
// messages; see project_member_repository.h for one.
//
//   List      GET    <list path>   page, per_page, search when present
//   Get       GET    <item path>
//   Assign    PUT    <item path>   only the settings given; {} when none
//   Unassign  DELETE <item path>   the service answers 204, its body dropped
//
// Failures wrap the Client's message with the family's text and the
// identifiers (project first); an undecodable answer is wrapped with the
// family's decoding text, without identifiers.
#pragma once

#include <boost/json/object.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "context/project/domain/repository/assignment_repository.h"
#include "context/project/infrastructure/query_helpers.h"
#include "mcp/base/task.h"
#include "mcp/json/decode.h"
#include "shared/infra/korvanta/client.h"

namespace kmcp::project::infrastructure {

template <class Api>
class ApiAssignmentRepository final
    : public repository::AssignmentRepository<typename Api::Family> {
  using Base = repository::AssignmentRepository<typename Api::Family>;
  using Family = typename Api::Family;

 public:
  using typename Base::AssignParams;
  using typename Base::GetParams;
  using typename Base::ListParams;
  using typename Base::ListResponse;
  using typename Base::Record;
  using typename Base::UnassignParams;

  explicit ApiAssignmentRepository(std::shared_ptr<const korvanta::Client> client)
      : client_(std::move(client)) {}

  Task<ListResponse> List(const Context& ctx, const ListParams& params) const override {
    korvanta::Query query;
    setOptionalInt(query, "page", params.Page);
    setOptionalInt(query, "per_page", params.PerPage);
    setOptionalString(query, "search", params.Search);
    const std::string path = Api::kList.Path(params.ProjectID);
    auto body = co_await client_->Get(ctx, path, query);
    if (!body) co_return Unexpected(Wrap(body.error(), Api::kListFailed, params.ProjectID));
    co_return decodeList(*body);
  }

  Task<Record> Get(const Context& ctx, const GetParams& params) const override {
    const auto assignee = Family::AssigneeID(params);
    const std::string path = Api::kGet.Path(params.ProjectID, assignee);
    const korvanta::Query query;
    auto body = co_await client_->Get(ctx, path, query);
    if (!body) {
      co_return Unexpected(Wrap(body.error(), Api::kGetFailed, params.ProjectID, assignee));
    }
    co_return decodeRecord(*body);
  }

  Task<Record> Assign(const Context& ctx, const AssignParams& params) const override {
    const auto assignee = Family::AssigneeID(params);
    boost::json::object body;
    if (params.TimesheetInput) body["timesheet_input"] = *params.TimesheetInput;
    if (params.SettingsAccess) body["settings_access"] = *params.SettingsAccess;
    if (params.ProfitAccess) body["profit_access"] = *params.ProfitAccess;
    if (params.WorkAccess) body["work_access"] = *params.WorkAccess;
    const std::string path = Api::kAssign.Path(params.ProjectID, assignee);
    auto answer = co_await client_->Put(ctx, path, body);
    if (!answer) {
      co_return Unexpected(Wrap(answer.error(), Api::kAssignFailed, params.ProjectID, assignee));
    }
    co_return decodeRecord(*answer);
  }

  Task<void> Unassign(const Context& ctx, const UnassignParams& params) const override {
    const auto assignee = Family::AssigneeID(params);
    const std::string path = Api::kUnassign.Path(params.ProjectID, assignee);
    const korvanta::Query query;
    auto answer = co_await client_->Delete(ctx, path, query);
    if (!answer) {
      co_return Unexpected(Wrap(answer.error(), Api::kUnassignFailed, params.ProjectID, assignee));
    }
    co_return Expected<void>{};
  }

  // The answers' bodies decoded, or the decoder's message wrapped; public so
  // the decoding can be exercised without a service.
  static Expected<ListResponse> decodeList(std::string_view body) {
    auto list = json::DecodeJson<ListResponse>(body);
    if (!list) return Unexpected(Wrap(list.error(), Api::kListUndecodable));
    return list;
  }
  static Expected<Record> decodeRecord(std::string_view body) {
    auto record = json::DecodeJson<Record>(body);
    if (!record) return Unexpected(Wrap(record.error(), Api::kRecordUndecodable));
    return record;
  }

 private:
  std::shared_ptr<const korvanta::Client> client_;
};

}  // namespace kmcp::project::infrastructure
