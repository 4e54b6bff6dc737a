// The sandbox's Korvanta API: the seventeen operations the server calls,
// answered from a World held in memory. Creates, updates, assignments and
// removals change that World for the life of the object.
//
//   SandboxApi api(MakeSampleWorld(LocalToday()));
//   ApiResponse r = api.Handle({"GET", "/users", "search=%E4%BD%90%E8%97%A4",
//                               "Bearer any", ""});
//   r.status;  // 200, r.body {"users":[...],"pagination":{...}}
//
// Every answer is JSON, errors included ({"error":{"code","message"}}):
// 401 without an Authorization header (any "Bearer ..." value is accepted),
// 404 for an unknown project, user, department or assignment, 400 for a
// query value the API refuses, 422 for a body it refuses (a create without
// a name, an unknown customer, a field value not in the field's items).
// Thread-safe: calls are served one at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sandbox/sample_data.h"

namespace kmcp::sandbox {

struct ApiRequest {
  std::string method;
  std::string path;      // without the query
  std::string rawQuery;  // form-encoded, without '?'
  std::optional<std::string> authorization;
  std::string body;
};

struct ApiResponse {
  int status = 200;
  std::string body;  // JSON, or empty for 204
  // Set when the request created a project, so a router can learn its paths.
  std::optional<std::int64_t> createdProject;
};

// A method and an exact path the API answers.
using Route = std::pair<std::string, std::string>;

class SandboxApi {
 public:
  // `clock` gives "now" for timestamps and "today" for default report periods.
  explicit SandboxApi(World world,
                      std::function<std::chrono::system_clock::time_point()> clock = std::chrono::system_clock::now);

  ApiResponse Handle(const ApiRequest& request);

  // Every route the API answers (for a router that matches exact paths); the
  // routes of one project, also for projects created later.
  std::vector<Route> Routes() const;
  std::vector<Route> ProjectRoutes(std::int64_t projectId) const;

 private:
  ApiResponse Dispatch(const ApiRequest& request);

  mutable std::mutex mutex_;
  World world_;
  std::function<std::chrono::system_clock::time_point()> clock_;
};

}  // namespace kmcp::sandbox
