#include "core/engine/ru_direct_rule_sets.h"

#include <zlib.h>

#include <new>
#include <stdexcept>
#include <string_view>

namespace qox::core {
namespace detail {
extern const unsigned char kRuDirectGzip[];
extern const std::size_t kRuDirectGzipSize;
extern const std::size_t kRuDirectTextSize;
}  // namespace detail

namespace {

// The list's text, inflated from the copy the library carries.
std::string ruDirectText() {
  std::string text(detail::kRuDirectTextSize, '\0');
  z_stream stream{};
  // 16 + the window: a gzip member.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
  stream.next_in = const_cast<unsigned char*>(detail::kRuDirectGzip);
  stream.avail_in = static_cast<uInt>(detail::kRuDirectGzipSize);
  stream.next_out = reinterpret_cast<unsigned char*>(text.data());
  stream.avail_out = static_cast<uInt>(text.size());
  const int result = inflate(&stream, Z_FINISH);
  const bool whole = result == Z_STREAM_END && stream.total_out == text.size();
  inflateEnd(&stream);
  // The build made the copy from the text it names the size of: anything else is a broken build.
  if (!whole) throw std::logic_error("the built-in Russian list does not inflate");
  return text;
}

}  // namespace

std::vector<std::string> ruDirectCidrs() {
  const std::string text = ruDirectText();
  std::vector<std::string> list;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const auto entry = rest.substr(0, end);
    if (!entry.empty()) list.emplace_back(entry);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return list;
}

nlohmann::ordered_json ruDirectRuleSets() {
  nlohmann::ordered_json cidrs = nlohmann::ordered_json::array();
  for (auto& entry : ruDirectCidrs()) cidrs.push_back(std::move(entry));
  nlohmann::ordered_json set = nlohmann::ordered_json::object();
  set["type"] = "inline";
  set["tag"] = kRuDirectRuleSetTag;
  set["rules"] = nlohmann::ordered_json::array({{{"ip_cidr", std::move(cidrs)}}});
  return nlohmann::ordered_json::array({std::move(set)});
}

}  // namespace qox::core
