// What the four lookup tools share: their annotations, the descriptions of
// `page` and `per_page`, the copy of a tool input into its parameter record,
// and the conversion of the decoded list into the output list.
#pragma once

#include <string_view>
#include <vector>

#include "mcp/server/tool_entry.h"

namespace kmcp::master::handler {

// The lookups only read, from the service outside the server.
inline constexpr mcp::ToolAnnotations kLookupAnnotations{.readOnlyHint = true, .openWorldHint = true};

// The defaults and the limit named here are the service's rules, told to the
// assistant; the server neither fills in a default nor checks a range.
inline constexpr std::string_view kPageDescription = "ページ番号。デフォルト: 1。";
inline constexpr std::string_view kPerPageDescription =
    "1 ページあたりの件数。デフォルト: 20、最大: "
    "500。自然言語からの名前解決用途では小さめ（20〜50）に抑え、コンテキスト圧迫を避ける。";

// Each of page, per_page and search keeps its presence and its value.
template <class Params, class Input>
Params ToListParams(const Input& input) {
  return Params{.Page = input.Page, .PerPage = input.PerPage, .Search = input.Search};
}

// One output record per decoded record, in the service's order. The result
// is always a list, so an answer without records is reported as [].
template <class Out, class In, class Convert>
std::vector<Out> ConvertAll(const std::vector<In>& records, Convert convert) {
  std::vector<Out> out;
  out.reserve(records.size());
  for (const auto& record : records) out.push_back(convert(record));
  return out;
}

}  // namespace kmcp::master::handler
