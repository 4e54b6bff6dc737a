#include "mcp/server/request_size.h"

#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

namespace kmcp::mcp::detail {
namespace {

// A task, its call and its entry in the map of calls, with their allocations.
constexpr std::size_t kPerRequest = 1024;

// Walked with a stack of its own: params may nest thousands deep.
std::size_t TreeSize(const boost::json::value& root) {
  std::size_t size = 0;
  std::vector<const boost::json::value*> pending{&root};
  while (!pending.empty()) {
    const boost::json::value& value = *pending.back();
    pending.pop_back();
    size += sizeof(boost::json::value);
    if (const auto* text = value.if_string()) {
      size += text->size();
    } else if (const auto* array = value.if_array()) {
      for (const auto& element : *array) pending.push_back(&element);
    } else if (const auto* object = value.if_object()) {
      for (const auto& member : *object) {
        size += sizeof(boost::json::key_value_pair) + member.key().size();
        pending.push_back(&member.value());
      }
    }
  }
  return size;
}

}  // namespace

std::size_t ApproximateSize(const jsonrpc::Request& request) {
  return kPerRequest + request.method.size() + TreeSize(request.id) + TreeSize(request.params);
}

}  // namespace kmcp::mcp::detail
