/*
 * Implements the per-request protocol path. A request is recognised by a version key in
 * params._meta. Its _meta is then checked in a fixed order (the version's kind, its value, the
 * client capabilities, the log level), and the first failure becomes the error line. The result
 * builders produce text members that methods.cpp splices in before each result's closing brace,
 * and the discovery result reuses them together with the list of supported versions.
 */
#include "mcp/server/modern.h"

#include <array>

#include <boost/json/object.hpp>
#include <fmt/format.h>

#include "mcp/json/go_format.h"
#include "mcp/json/writer.h"

namespace kmcp::mcp::detail {
namespace modern {
namespace {

constexpr std::string_view kVersionKey = "io.modelcontextprotocol/protocolVersion";
constexpr std::string_view kCapabilitiesKey = "io.modelcontextprotocol/clientCapabilities";
constexpr std::string_view kLogLevelKey = "io.modelcontextprotocol/logLevel";

// The only log level names accepted in _meta, matched exactly and case-sensitively.
constexpr std::array<std::string_view, 8> kLogLevels = {"debug", "info",     "notice", "warning",
                                                        "error", "critical", "alert",  "emergency"};

// The tool set and the server's identity are fixed for the life of the
// process and the same for every user: an hour, shared caches allowed.
constexpr std::string_view kCacheHints = R"(,"ttlMs":3600000,"cacheScope":"public")";

// ["2026-07-28", then the handshake versions]: what the server speaks.
void AppendSupportedVersions(std::string& out) {
  // The stateless version comes first, then each handshake version in the order of
  // kHandshakeVersions.
  out += '[';
  json::WriteString(out, kStatelessVersion);
  for (const auto version : kHandshakeVersions) {
    out += ',';
    json::WriteString(out, version);
  }
  out += ']';
}

// Any step of the wrong kind gives nullptr: params that is not an object, no _meta, or a _meta
// that is not an object.
const boost::json::object* Meta(const jsonrpc::Request& request) {
  const auto* params = request.params.if_object();
  const auto* meta = params == nullptr ? nullptr : params->if_contains("_meta");
  return meta == nullptr ? nullptr : meta->if_object();
}

std::string InvalidMeta(const jsonrpc::Request& request, std::string_view message) {
  return jsonrpc::ErrorLine(request.id, jsonrpc::kInvalidParams, fmt::format("invalid params: {}", message));
}

}  // namespace

// Only the key's presence is tested, so any value, even null, routes the request to Refusal, which
// then rejects it.
bool IsModern(const jsonrpc::Request& request) {
  const auto* meta = Meta(request);
  return meta != nullptr && meta->contains(kVersionKey);
}

bool Serves(std::string_view method) {
  return method == "server/discover" || method == "tools/list" || method == "tools/call";
}

std::optional<std::string> Refusal(const jsonrpc::Request& request) {
  // Requires IsModern(request) to be true, which ensures both that _meta is an object and that the
  // version key is in it.
  const auto& meta = *Meta(request);
  const auto& version = meta.at(kVersionKey);
  if (!version.is_string()) {
    return InvalidMeta(request, fmt::format("_meta {} must be a string", json::Quote(kVersionKey)));
  }
  // Any other version string is refused with kUnsupportedProtocolVersion, and its data holds both
  // lists, for example {"supported":[...],"requested":"x"}.
  if (version.get_string() != kStatelessVersion) {
    std::string data = R"({"supported":)";
    AppendSupportedVersions(data);
    data += R"(,"requested":)";
    json::WriteString(data, version.get_string());
    data += '}';
    return jsonrpc::ErrorLine(request.id, kUnsupportedProtocolVersion, "Unsupported protocol version", data);
  }
  const auto* capabilities = meta.if_contains(kCapabilitiesKey);
  // Capabilities must be present and must be an object, but nothing inside them is examined.
  if (capabilities == nullptr) {
    return InvalidMeta(request, fmt::format("_meta {} is missing", json::Quote(kCapabilitiesKey)));
  }
  if (!capabilities->is_object()) {
    return InvalidMeta(request, fmt::format("_meta {} must be an object", json::Quote(kCapabilitiesKey)));
  }
  // The log level is optional; when present it must be a string equal to one entry of kLogLevels,
  // so a number or a null is refused as well.
  if (const auto* level = meta.if_contains(kLogLevelKey)) {
    bool known = false;
    for (const auto name : kLogLevels) known = known || (level->is_string() && level->get_string() == name);
    if (!known) {
      return InvalidMeta(request, fmt::format("_meta {} must be one of debug, info, notice, warning, error, "
                                              "critical, alert, emergency",
                                              json::Quote(kLogLevelKey)));
    }
  }
  return std::nullopt;
}

std::string ResultFields(const Implementation& server, bool cacheable) {
  // Starts with a comma so it can follow the last member of any result; the name and version go
  // through WriteString, so quotes in them are escaped.
  std::string out = R"(,"resultType":"complete","_meta":{"io.modelcontextprotocol/serverInfo":{"name":)";
  json::WriteString(out, server.name);
  out += R"(,"version":)";
  json::WriteString(out, server.version);
  out += "}}";
  if (cacheable) out += kCacheHints;
  return out;
}

std::string DiscoverResult(const Implementation& server) {
  std::string out = R"({"supportedVersions":)";
  AppendSupportedVersions(out);
  // Tools only; their list never changes, and nothing is logged to the client.
  out += R"(,"capabilities":{"tools":{}})";
  // Discovery is marked cacheable, like tools/list.
  out += ResultFields(server, true);
  out += '}';
  return out;
}

}  // namespace modern

}  // namespace kmcp::mcp::detail
