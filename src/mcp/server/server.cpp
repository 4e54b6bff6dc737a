#include "mcp/server/server.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "mcp/json/go_format.h"
#include "mcp/json/writer.h"
#include "mcp/server/session.h"

namespace kmcp::mcp {

namespace detail {

std::shared_ptr<const ToolEntry> MakeToolEntry(std::string name, std::string_view description,
                                               schema::Schema input, schema::Schema output, ToolThunk call) {
  auto entry = std::make_shared<ToolEntry>();
  entry->name = std::move(name);
  entry->description = std::string(description);
  entry->inputSchema = std::move(input);
  entry->outputSchema = std::move(output);
  entry->call = std::move(call);
  return entry;
}

const std::string& ToolEntry::ListJson() const {
  std::call_once(listed_, [this] {
    std::string& out = listJson_;
    out = R"({"description":)";
    json::WriteString(out, description);
    out += R"(,"inputSchema":)";
    json::Write(out, schema::ToJson(inputSchema));
    out += R"(,"name":)";
    json::WriteString(out, name);
    out += R"(,"outputSchema":)";
    json::Write(out, schema::ToJson(outputSchema));
    out += '}';
  });
  return listJson_;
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
  if (state_->refusal) return;
  if (tool->name.empty()) {
    state_->refusal = Error("a tool needs a name");
  } else if (!state_->tools.emplace(tool->name, tool).second) {
    state_->refusal = Errorf("tool {}: registered twice", json::Quote(tool->name));
  }
}

void Server::Refuse(Error error) {
  std::lock_guard lock(state_->mutex);
  if (!state_->refusal) state_->refusal = std::move(error);
}

Expected<void> Server::Run(const Context& ctx, std::shared_ptr<StdioTransport> transport) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->refusal) return Unexpected(*state_->refusal);
  }
  auto session = std::make_shared<detail::Session>(state_, std::move(transport));
  return session->Run(ctx);
}

}  // namespace kmcp::mcp
