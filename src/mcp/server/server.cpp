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

ToolEntry::ToolEntry(std::string name, std::string_view description, SchemaSource input, SchemaSource output,
                     ToolThunk call)
    : name(std::move(name)),
      description(description),
      call(std::move(call)),
      makeInput_(std::move(input)),
      makeOutput_(std::move(output)) {}

void ToolEntry::MakeSchemas() const {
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
  std::call_once(listed_, [this] {
    std::string& out = listJson_;
    out = R"({"description":)";
    json::WriteString(out, description);
    out += R"(,"inputSchema":)";
    json::Write(out, schema::ToJson(InputSchema()));
    out += R"(,"name":)";
    json::WriteString(out, name);
    out += R"(,"outputSchema":)";
    json::Write(out, schema::ToJson(OutputSchema()));
    out += '}';
  });
  return listJson_;
}

std::shared_ptr<const ToolEntry> MakeToolEntry(std::string name, std::string_view description,
                                               SchemaSource input, SchemaSource output, ToolThunk call) {
  return std::make_shared<const ToolEntry>(std::move(name), description, std::move(input), std::move(output),
                                           std::move(call));
}

std::shared_ptr<const ToolEntry> MakeToolEntry(std::string name, std::string_view description,
                                               schema::Schema input, schema::Schema output, ToolThunk call) {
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
