// Arbitrary bytes into the helper's request protocol: split into lines as the server splits
// them, each line decoded and dispatched for a caller whose identity could not be taken, with
// a runner that does nothing. Every line must get exactly one reply that is a well-formed,
// valid UTF-8 JSON object with the protocol's keys in order and no "<", ">" or "&", and the
// reply must agree with the decoder: "bad request" exactly when the line does not decode, the
// refusal for every checked operation.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/bytes.h"
#include "common/utf8.h"
#include "helper/dispatch.h"
#include "helper/helper_log.h"
#include "helper/request.h"
#include "helper/response.h"

namespace {

using namespace qox::helper;

class IdleRunner : public runner {
 public:
  DirError Forget() override { return std::nullopt; }
  RunnerStatus Running() override { return {}; }
  DirError Start(std::string_view, std::string_view, const peer&) override { return std::nullopt; }
  DirError Stop() override { return std::nullopt; }
};

void require(bool condition) {
  if (!condition) std::abort();
}

void checkLine(std::string_view line) {
  IdleRunner engine;
  const peer nobody;
  request decoded;
  const bool decodes = request::decode(line, decoded);
  const response reply = dispatch(line, engine, nobody);
  const std::string encoded = reply.encode();

  require(!encoded.empty() && encoded.back() == '\n');
  require(encoded.find('\n') == encoded.size() - 1);
  require(encoded.find_first_of("<>&") == std::string::npos);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(encoded.data());
  require(qox::common::isWellFormedUtf8(qox::common::ByteView(bytes, encoded.size())));
  const auto parsed = nlohmann::ordered_json::parse(encoded, nullptr, false);
  require(parsed.is_object());
  auto key = parsed.begin();
  for (const char* name : {"ok", "running", "pid", "error"}) {
    require(key != parsed.end() && key.key() == name);
    ++key;
  }
  require(key == parsed.end() || (key.key() == "build" && ++key == parsed.end()));
  require(parsed["error"] == reply.Error);

  if (!decodes) {
    require(!reply.OK && reply.Error == "bad request");
  } else if (decoded.Op == "status") {
    require(reply.OK && !reply.Build.empty());
  } else if (decoded.Op == "start" || decoded.Op == "stop" || decoded.Op == "forget" ||
             decoded.Op == "update") {
    require(!reply.OK && reply.Error == notTheApp);
  } else {
    require(!reply.OK && reply.Error == "unknown op");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setLogSink([](std::string_view) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    checkLine(line);
  }
  if (start < text.size()) checkLine(text.substr(start));
  return 0;
}
