/*
 * Builds tool entries and the Server that owns their shared state. Each ToolEntry makes its
 * schemas and its listing JSON lazily, once each, under std::call_once, so concurrent first uses
 * from several connections build them a single time. Registration errors are not reported at once:
 * the first one is kept as the refusal, and Shared and Run return it later. Run drives one stdio
 * session on the caller's io_context until the session reports a result, then briefly drains work
 * set going by stops.
 */
#include "mcp/server/server.h"

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include <boost/asio/post.hpp>

#include "mcp/json/go_format.h"
#include "mcp/json/writer.h"
#include "mcp/server/session.h"

namespace kmcp::mcp {

namespace detail {
namespace {

// "annotations":{...}, with the hints that are set in ascending order, and
// nothing at all when none is.
void AppendAnnotations(std::string& out, const ToolAnnotations& hints) {
  // The keys are in alphabetical order so the annotations object comes out sorted; hints that are
  // not set are skipped.
  const std::pair<std::string_view, const std::optional<bool>*> members[] = {
      {"destructiveHint", &hints.destructiveHint},
      {"idempotentHint", &hints.idempotentHint},
      {"openWorldHint", &hints.openWorldHint},
      {"readOnlyHint", &hints.readOnlyHint},
  };
  bool first = true;
  for (const auto& [key, hint] : members) {
    if (!hint->has_value()) continue;
    // The first set hint opens the object and later ones add a comma. Example: only readOnlyHint
    // set to true gives "annotations":{"readOnlyHint":true}, and nothing more.
    out += first ? R"("annotations":{")" : R"(,")";
    out += key;
    out += **hint ? R"(":true)" : R"(":false)";
    first = false;
  }
  // The trailing comma is written only when the object was opened, because "description" always
  // follows it.
  if (!first) out += "},";
}

}  // namespace

ToolEntry::ToolEntry(std::string name, const ToolInfo& info, SchemaSource input, SchemaSource output,
                     ToolThunk call)
    : name(std::move(name)),
      title(info.title),
      description(info.description),
      annotations(info.annotations),
      call(std::move(call)),
      makeInput_(std::move(input)),
      makeOutput_(std::move(output)) {}

void ToolEntry::MakeSchemas() const {
  // Both schemas are made together on the first use of either; later calls return the stored
  // members.
  std::call_once(made_, [this] {
    input_ = makeInput_();
    output_ = makeOutput_();
  });
}

const schema::Schema& ToolEntry::InputSchema() const {
  MakeSchemas();
  return input_;
}

const schema::Schema& ToolEntry::OutputSchema() const {
  MakeSchemas();
  return output_;
}

const std::string& ToolEntry::ListJson() const {
  // Members are in ascending key order, with the optional annotations first and the optional title
  // last; the string is built once and returned by reference after that.
  std::call_once(listed_, [this] {
    std::string& out = listJson_;
    out.assign(1, '{');
    AppendAnnotations(out, annotations);
    out += R"("description":)";
    json::WriteString(out, description);
    out += R"(,"inputSchema":)";
    json::Write(out, schema::ToJson(InputSchema()));
    out += R"(,"name":)";
    json::WriteString(out, name);
    out += R"(,"outputSchema":)";
    json::Write(out, schema::ToJson(OutputSchema()));
    // An empty title is left out rather than written as an empty string.
    if (!title.empty()) {
      out += R"(,"title":)";
      json::WriteString(out, title);
    }
    out += '}';
  });
  return listJson_;
}

std::shared_ptr<const ToolEntry> MakeToolEntry(std::string name, const ToolInfo& info, SchemaSource input,
                                               SchemaSource output, ToolThunk call) {
  return std::make_shared<const ToolEntry>(std::move(name), info, std::move(input), std::move(output),
                                           std::move(call));
}

std::shared_ptr<const ToolEntry> MakeToolEntry(std::string name, std::string_view description,
                                               SchemaSource input, SchemaSource output, ToolThunk call) {
  return MakeToolEntry(std::move(name), ToolInfo{.description = description}, std::move(input), std::move(output),
                       std::move(call));
}

std::shared_ptr<const ToolEntry> MakeToolEntry(std::string name, std::string_view description,
                                               schema::Schema input, schema::Schema output, ToolThunk call) {
  // Fixed schemas are wrapped in sources that return copies, so they go through the same lazy path
  // as generated ones.
  return MakeToolEntry(
      std::move(name), description, [input = std::move(input)] { return input; },
      [output = std::move(output)] { return output; }, std::move(call));
}

}  // namespace detail

Server::Server(Implementation implementation, ServerOptions options)
    : state_(std::make_shared<detail::ServerState>()) {
  state_->implementation = std::move(implementation);
  state_->options = options;
}

Server::~Server() = default;

void Server::Register(std::shared_ptr<const detail::ToolEntry> tool) {
  std::lock_guard lock(state_->mutex);
  // Once a refusal is set, later tools are not added, so the first error is the one reported.
  if (state_->refusal) return;
  if (tool->name.empty()) {
    state_->refusal = Error("a tool needs a name");
  } else if (!state_->tools.emplace(tool->name, tool).second) {
    state_->refusal = Errorf("tool {}: registered twice", json::Quote(tool->name));
  }
}

void Server::Refuse(Error error) {
  std::lock_guard lock(state_->mutex);
  // An earlier refusal, from Register or Refuse, is kept rather than replaced.
  if (!state_->refusal) state_->refusal = std::move(error);
}

Expected<std::shared_ptr<const detail::ServerState>> Server::Shared() const {
  std::lock_guard lock(state_->mutex);
  if (state_->refusal) return Unexpected(*state_->refusal);
  return std::shared_ptr<const detail::ServerState>(state_);
}

namespace {
// Caps the wind-down poll rounds in Run, so handlers that keep posting new work cannot hold Run
// forever.
constexpr int kWindDownRounds = 64;
}  // namespace

Expected<void> Server::Run(const Context& ctx, asio::io_context& io, std::shared_ptr<StdioTransport> transport) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->refusal) return Unexpected(*state_->refusal);
  }
  auto session = std::make_shared<detail::Session>(state_, io, transport);
  std::optional<Expected<void>> result;
  session->Start([&result](Expected<void> done) { result = std::move(done); });
  {
    // The stop is posted to the io_context so that Stop runs inside the loop driven here, not on
    // whichever thread requested the stop; the callback is unregistered when this block ends.
    std::stop_callback onStop(ctx.stop, [&io, session] { asio::post(io, [session] { session->Stop(); }); });
    // restart clears any stopped state left from an earlier run, so run_one can process handlers
    // again.
    io.restart();
    // run_one returns 0 when the loop has no work left or was stopped; if that happens before the
    // session reports, the error below is returned.
    while (!result && io.run_one() > 0) {
    }
    // Calls abandoned with the connection have had their stop requested: let
    // what that set going (a transfer removed, a handler woken) run to its
    // end, without waiting for anything new.
    for (int round = 0; round < kWindDownRounds && io.poll() > 0; ++round) {
    }
  }
  // Released after the wind-down, whether the session finished or the loop ran dry.
  transport->Release();
  if (!result) return Unexpected(Error("the event loop stopped"));
  return std::move(*result);
}

}  // namespace kmcp::mcp
