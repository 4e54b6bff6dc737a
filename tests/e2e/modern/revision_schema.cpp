/*
 * Checks JSON values against hand-written shape rules and collects every problem found instead of
 * stopping at the first. One Checker gathers the problems. Its basic checks (String, Boolean,
 * Number, Object) only record a failure. Its composite checks (Implementation, Tool, Content,
 * Result, Cacheable, ServerCapabilities) walk an object and pass each member to another check
 * through Required or Optional, which add "/key" to the path. Each public entry point builds a
 * fresh Checker, runs the checks for one result type and returns the list. CheckResponse checks
 * the JSON-RPC envelope, then appends whatever the given result check reports.
 */
#include "tests/e2e/modern/revision_schema.h"

#include <boost/json.hpp>

#include <string_view>

namespace kmcp::testing::modern {
namespace {

namespace json = boost::json;

// Walks one value, collecting problems under JSON-pointer-like paths.
class Checker {
 public:
  // Problems pile up in call order and nothing clears them, so every entry point starts its own
  // Checker.
  Problems problems;

  // Each entry reads "path: what", for example "result/tools/0: missing name".
  void Fail(const std::string& path, std::string_view what) { problems.push_back(path + ": " + std::string(what)); }

  // The member's value, or nullptr (a problem when `required`).
  const json::value* Member(const json::object& object, const std::string& path, std::string_view key,
                            bool required) {
    // Only an absent key gives nullptr; a member holding JSON null is present, so it goes on to
    // the caller's type check.
    const auto* value = object.if_contains(key);
    if (value == nullptr && required) Fail(path, "missing " + std::string(key));
    return value;
  }

  // The problem is recorded, but if_object() still returns nullptr for a non-object, so callers
  // test the pointer before going deeper.
  const json::object* Object(const json::value& value, const std::string& path) {
    if (!value.is_object()) Fail(path, "not an object");
    return value.if_object();
  }
  void String(const json::value& value, const std::string& path) {
    if (!value.is_string()) Fail(path, "not a string");
  }
  void Boolean(const json::value& value, const std::string& path) {
    if (!value.is_bool()) Fail(path, "not a boolean");
  }
  void Number(const json::value& value, const std::string& path) {
    if (!value.is_number()) Fail(path, "not a number");
  }
  void StringArray(const json::value& value, const std::string& path) {
    // Returning right after the failure means a non-array is never indexed; element paths are
    // numbered, for example "/error/data/supported/1".
    if (!value.is_array()) return Fail(path, "not an array");
    for (std::size_t i = 0; i < value.get_array().size(); ++i) {
      String(value.get_array()[i], path + "/" + std::to_string(i));
    }
  }
  // `key` of `object`, checked by `check` when present.
  template <class Check>
  void Optional(const json::object& object, const std::string& path, std::string_view key, Check check) {
    // Check is a pointer to a Checker member taking (value, path), such as &Checker::String, and
    // is called on this Checker; an absent key is silent.
    if (const auto* value = object.if_contains(key)) (this->*check)(*value, path + "/" + std::string(key));
  }
  template <class Check>
  void Required(const json::object& object, const std::string& path, std::string_view key, Check check) {
    // Unlike Optional, an absent key is recorded by Member as "missing key" under the parent path,
    // and the check is then skipped.
    if (const auto* value = Member(object, path, key, true)) (this->*check)(*value, path + "/" + std::string(key));
  }

  // Implementation: BaseMetadata (name, title?), Icons, version, description?, websiteUrl?.
  void Implementation(const json::value& value, const std::string& path) {
    const auto* object = Object(value, path);
    // A non-object has already been reported by Object, so none of its members are checked.
    if (object == nullptr) return;
    Required(*object, path, "name", &Checker::String);
    Required(*object, path, "version", &Checker::String);
    Optional(*object, path, "title", &Checker::String);
    Optional(*object, path, "description", &Checker::String);
    Optional(*object, path, "websiteUrl", &Checker::String);
    // Icons only has to be an array; its elements are not inspected.
    Optional(*object, path, "icons", &Checker::AnyArray);
  }
  void AnyArray(const json::value& value, const std::string& path) {
    if (!value.is_array()) Fail(path, "not an array");
  }
  void AnyObject(const json::value& value, const std::string& path) { Object(value, path); }

  // Result: resultType (a string; "complete" is the only one the server may
  // send), _meta? ResultMetaObject.
  void Result(const json::object& result, const std::string& path) {
    // A missing resultType is one problem. A non-string gets "not a string" and skips the
    // "complete" comparison, so a number yields one problem, not two.
    if (const auto* type = Member(result, path, "resultType", true)) {
      String(*type, path + "/resultType");
      if (type->is_string() && type->get_string() != "complete") Fail(path + "/resultType", "not \"complete\"");
    }
    // When _meta is present it must be an object, and only its serverInfo member is checked (as an
    // Implementation); other keys are ignored.
    if (const auto* meta = result.if_contains("_meta")) {
      const auto* object = Object(*meta, path + "/_meta");
      if (object != nullptr) {
        Optional(*object, path + "/_meta", "io.modelcontextprotocol/serverInfo", &Checker::Implementation);
      }
    }
  }

  // CacheableResult: ttlMs >= 0, cacheScope "public" | "private".
  void Cacheable(const json::object& result, const std::string& path) {
    if (const auto* ttl = Member(result, path, "ttlMs", true)) {
      Number(*ttl, path + "/ttlMs");
      // The sign test runs only on numbers; to_number<double> converts int64, uint64 or double
      // alike, so -1 is "negative" and 0 passes.
      if (ttl->is_number() && ttl->to_number<double>() < 0) Fail(path + "/ttlMs", "negative");
    }
    if (const auto* scope = Member(result, path, "cacheScope", true)) {
      // Comparing a json::value with a literal holds only for a string of that text, so a
      // non-string scope also gets this one message.
      if (*scope != "public" && *scope != "private") Fail(path + "/cacheScope", "not \"public\" or \"private\"");
    }
  }

  // ServerCapabilities: the known members have their shapes.
  void ServerCapabilities(const json::value& value, const std::string& path) {
    const auto* object = Object(value, path);
    if (object == nullptr) return;
    // These four members only need to be objects; their contents are not checked.
    for (std::string_view key : {"experimental", "logging", "completions", "extensions"}) {
      Optional(*object, path, key, &Checker::AnyObject);
    }
    // Each of these must be a flags object whose listChanged, if present, is a boolean; only
    // resources also checks subscribe. Unknown keys anywhere in capabilities are not reported.
    for (std::string_view key : {"prompts", "resources", "tools"}) {
      const auto* member = object->if_contains(key);
      if (member == nullptr) continue;
      const std::string at = path + "/" + std::string(key);
      const auto* flags = Object(*member, at);
      if (flags == nullptr) continue;
      Optional(*flags, at, "listChanged", &Checker::Boolean);
      if (key == "resources") Optional(*flags, at, "subscribe", &Checker::Boolean);
    }
  }

  // ToolAnnotations: title?, and the four hints, booleans.
  void ToolAnnotations(const json::value& value, const std::string& path) {
    const auto* object = Object(value, path);
    if (object == nullptr) return;
    Optional(*object, path, "title", &Checker::String);
    // Each hint may be absent, but when present it must be a boolean.
    for (std::string_view key : {"readOnlyHint", "destructiveHint", "idempotentHint", "openWorldHint"}) {
      Optional(*object, path, key, &Checker::Boolean);
    }
  }

  // Tool: name, title?, description?, icons?, inputSchema {type "object"},
  // outputSchema? object, annotations?, _meta? object.
  void Tool(const json::value& value, const std::string& path) {
    const auto* object = Object(value, path);
    if (object == nullptr) return;
    Required(*object, path, "name", &Checker::String);
    Optional(*object, path, "title", &Checker::String);
    Optional(*object, path, "description", &Checker::String);
    Optional(*object, path, "icons", &Checker::AnyArray);
    if (const auto* input = Member(*object, path, "inputSchema", true)) {
      const auto* schema = Object(*input, path + "/inputSchema");
      // A schema that is not an object was reported by Object and skips both branches. A missing
      // type is reported at the schema path. A type other than the string "object" is reported at
      // ".../type".
      if (schema != nullptr && schema->if_contains("type") == nullptr) {
        Fail(path + "/inputSchema", "missing type");
      } else if (schema != nullptr && schema->at("type") != "object") {
        Fail(path + "/inputSchema/type", "not \"object\"");
      }
    }
    Optional(*object, path, "outputSchema", &Checker::AnyObject);
    Optional(*object, path, "annotations", &Checker::ToolAnnotations);
    Optional(*object, path, "_meta", &Checker::AnyObject);
  }

  // ContentBlock; the server sends TextContent only, so anything else is
  // reported: type "text", text, annotations? object, _meta? object.
  void Content(const json::value& value, const std::string& path) {
    const auto* object = Object(value, path);
    if (object == nullptr) return;
    // Any type other than the string "text" is reported. A missing type is reported only once, by
    // Member, because the comparison needs a non-null pointer.
    if (const auto* type = Member(*object, path, "type", true); type != nullptr && *type != "text") {
      Fail(path + "/type", "not \"text\"");
    }
    Required(*object, path, "text", &Checker::String);
    Optional(*object, path, "annotations", &Checker::AnyObject);
    Optional(*object, path, "_meta", &Checker::AnyObject);
  }

  void Id(const json::value& value, const std::string& path) {
    // A number parsed as a double, such as 1.0, fails here, as does null.
    if (!value.is_string() && !value.is_int64() && !value.is_uint64()) Fail(path, "not a string or an integer");
  }
};

}  // namespace

// Takes the result member, not the whole response, so every path starts with "result". Discover
// must also carry the cache fields.
Problems CheckDiscoverResult(const json::value& value) {
  Checker c;
  if (const auto* result = c.Object(value, "result")) {
    c.Result(*result, "result");
    c.Cacheable(*result, "result");
    // Only the element types are checked; which versions appear, and in what order, is left to the
    // tests.
    c.Required(*result, "result", "supportedVersions", &Checker::StringArray);
    c.Required(*result, "result", "capabilities", &Checker::ServerCapabilities);
    c.Optional(*result, "result", "instructions", &Checker::String);
  }
  return c.problems;
}

// tools is required and must be an array; each element is checked as a Tool under its index path.
Problems CheckListToolsResult(const json::value& value) {
  Checker c;
  if (const auto* result = c.Object(value, "result")) {
    c.Result(*result, "result");
    c.Cacheable(*result, "result");
    c.Optional(*result, "result", "nextCursor", &Checker::String);
    if (const auto* tools = c.Member(*result, "result", "tools", true)) {
      // A non-array tools is reported once, and its contents are skipped.
      if (!tools->is_array()) {
        c.Fail("result/tools", "not an array");
      } else {
        for (std::size_t i = 0; i < tools->get_array().size(); ++i) {
          c.Tool(tools->get_array()[i], "result/tools/" + std::to_string(i));
        }
      }
    }
  }
  return c.problems;
}

// No Cacheable check here. content is required and each block must be text; isError is optional
// but boolean.
Problems CheckCallToolResult(const json::value& value) {
  Checker c;
  if (const auto* result = c.Object(value, "result")) {
    c.Result(*result, "result");
    c.Optional(*result, "result", "isError", &Checker::Boolean);
    if (const auto* content = c.Member(*result, "result", "content", true)) {
      if (!content->is_array()) {
        c.Fail("result/content", "not an array");
      } else {
        for (std::size_t i = 0; i < content->get_array().size(); ++i) {
          c.Content(content->get_array()[i], "result/content/" + std::to_string(i));
        }
      }
    }
  }
  return c.problems;
}

// Envelope paths start with "/" (for example "/error/code"), while paths from the result check
// start with "result".
Problems CheckResponse(const json::value& response, ResultCheck check) {
  Checker c;
  // A non-object response ends with the single "not an object" problem at the empty path.
  const auto* object = c.Object(response, "");
  if (object == nullptr) return c.problems;
  if (const auto* version = c.Member(*object, "", "jsonrpc", true); version != nullptr && *version != "2.0") {
    c.Fail("/jsonrpc", "not \"2.0\"");
  }
  // Having both result and error, or neither, is one problem. With both present the error branch
  // runs and the result is never checked.
  const bool isError = object->contains("error");
  if (isError == object->contains("result")) c.Fail("", "needs exactly one of result and error");
  if (isError) {
    // JSONRPCErrorResponse: id? and error {code: integer, message, data?}.
    c.Optional(*object, "", "id", &Checker::Id);
    // at() cannot throw here, because isError means the key exists.
    const auto* error = c.Object(object->at("error"), "/error");
    if (error == nullptr) return c.problems;
    c.Required(*error, "/error", "message", &Checker::String);
    const auto* code = c.Member(*error, "/error", "code", true);
    if (code == nullptr) return c.problems;
    // Only int64 counts, so a code parsed as uint64 or as a double such as -32601.0 is "not an
    // integer". Checking stops, since the range test needs the number.
    if (!code->is_int64()) {
      c.Fail("/error/code", "not an integer");
      return c.problems;
    }
    const std::int64_t number = code->get_int64();
    // -32020 to -32099 holds only the codes the revision defines.
    if (number <= -32020 && number >= -32099 && number != -32020 && number != -32021 && number != -32022) {
      c.Fail("/error/code", "reserved for the protocol and not defined by it");
    }
    // For -32022, data is required and must be an object. A missing data is reported by Member, a
    // non-object data by Object.
    if (number == -32022) {
      // UnsupportedProtocolVersionError: data {supported: string[], requested: string}.
      const auto* data = c.Member(*error, "/error", "data", true);
      const auto* fields = data == nullptr ? nullptr : c.Object(*data, "/error/data");
      if (fields != nullptr) {
        c.Required(*fields, "/error/data", "supported", &Checker::StringArray);
        c.Required(*fields, "/error/data", "requested", &Checker::String);
      }
    }
    // Error responses return before `check` runs, so a result check never affects them; that is
    // why the handshake tests can pass CheckCallToolResult for refusals.
    return c.problems;
  }
  // JSONRPCResultResponse: id and result.
  c.Required(*object, "", "id", &Checker::Id);
  if (const auto* result = object->if_contains("result")) {
    // The result check's problems are moved onto the list after any envelope problems.
    for (auto& problem : check(*result)) c.problems.push_back(std::move(problem));
  }
  return c.problems;
}

}  // namespace kmcp::testing::modern
