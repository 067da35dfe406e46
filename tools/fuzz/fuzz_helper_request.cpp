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

#include "helper/dispatch.h"
#include "helper/helper_log.h"
#include "helper/request.h"
#include "helper/response.h"
#include "tools/fuzz/fuzz_support.h"

namespace {

using namespace qox::helper;
using qox::fuzz::require;

class IdleRunner : public runner {
 public:
  DirError Forget(const EngineRequester&) override { return std::nullopt; }
  RunnerStatus Running() override { return {}; }
  DirError Start(std::string_view, std::string_view, const peer&) override { return std::nullopt; }
  DirError Stop(const EngineRequester&) override { return std::nullopt; }
};

void checkLine(std::string_view line) {
  IdleRunner engine;
  const peer nobody;
  request decoded;
  const bool decodes = request::decode(line, decoded);
  const response reply = dispatch(line, engine, nobody);
  qox::fuzz::requireWellFormedReply(reply);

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
  qox::fuzz::forEachLine(text, checkLine);
  return 0;
}
