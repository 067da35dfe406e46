// Arbitrary bytes into the helper's request protocol from a caller the checks admit (an
// elevated, live, connected process), with a runner that reads the named configuration as the
// helper does (confined to the caller's profile, owned by the caller, at most 4 MiB) and checks
// it, but starts nothing; so start and update run their whole checks. "$HOME" in the input
// stands for the caller's profile, a folder made for the run that holds a few configurations.
// Every line gets one well-formed reply, and a start's reply is the runner's verdict.
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "helper/caller_identity.h"
#include "helper/config_check.h"
#include "helper/dispatch.h"
#include "helper/file_confinement.h"
#include "helper/helper_log.h"
#include "helper/request.h"
#include "tools/fuzz/fuzz_support.h"

namespace {

using namespace qox::helper;
using qox::fuzz::require;

// What the helper's runner does with a start before it would run the engine.
class CheckingRunner : public runner {
 public:
  DirError Forget(const EngineRequester&) override { return std::nullopt; }
  RunnerStatus Running() override { return {}; }
  DirError Start(std::string_view path, std::string_view, const peer& caller) override {
    ConfinedPath confined;
    if (CallerError error = resolveInProfile(configKind, path, caller, confined)) return error;
    std::string bytes;
    if (CallerError error = readOwnedRegularFile(confined, allowedOwners(caller), bytes)) {
      return error;
    }
    lastVerdict = checkConfig(bytes);
    return lastVerdict;
  }
  DirError Stop(const EngineRequester&) override { return std::nullopt; }

  std::optional<std::string> lastVerdict;
};

std::string home;
peer admitted;
OwnedHandle self;
int pair[2] = {-1, -1};

std::string madeFolder(const char* pattern) {
  std::string path = pattern;
  require(::mkdtemp(path.data()) != nullptr);
  char resolved[PATH_MAX];
  require(::realpath(path.c_str(), resolved) != nullptr);
  return resolved;
}

void write(const std::string& name, const std::string& content) {
  std::ofstream(home + "/" + name, std::ios::binary) << content;
}

std::string withHome(std::string_view line) {
  std::string out;
  for (std::size_t at = 0; at < line.size();) {
    if (line.compare(at, 5, "$HOME") == 0) {
      out += home;
      at += 5;
    } else {
      out.push_back(line[at++]);
    }
  }
  return out;
}

void checkLine(std::string_view raw) {
  const std::string line = withHome(raw);
  CheckingRunner engine;
  request decoded;
  const bool decodes = request::decode(line, decoded);
  const response reply = dispatch(line, engine, admitted);
  qox::fuzz::requireWellFormedReply(reply);
  if (!decodes) {
    require(!reply.OK && reply.Error == "bad request");
  } else if (decoded.Op == "status") {
    require(reply.OK && !reply.Build.empty());
  } else if (decoded.Op == "start" && !decoded.ConfigPath.empty()) {
    require(reply.Error != notTheApp);
    require(reply.OK == reply.Error.empty());
    if (engine.lastVerdict) require(reply.Error == *engine.lastVerdict);
  } else if (decoded.Op == "update") {
    require(!reply.OK && reply.Error.rfind("update", 0) == 0);
  } else {
    require(reply.Error != notTheApp);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setLogSink([](std::string_view) {});
  home = madeFolder("/tmp/qox-fuzz-home-XXXXXX");
  // Update requests secure this data root before they look at the installer.
  ::setenv("STATE_DIRECTORY", madeFolder("/tmp/qox-fuzz-state-XXXXXX").c_str(), 1);
  write("config.json",
        R"({"log":{"level":"warn"},"inbounds":[{"type":"tun","tag":"tun-in"}],)"
        R"("outbounds":[{"type":"direct","tag":"qox-direct"}],"route":{"final":"qox-direct"},)"
        R"("experimental":{"clash_api":{"external_controller":"127.0.0.1:9090","secret":"s"}}})");
  write("refused.json", R"({"outbounds":[{"type":"direct","netns":"/proc/1/ns/net"}]})");
  write("installer.exe", "not an installer");
  require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0);
  require(!openProcess(::getpid(), self));
  admitted.home = home;
  admitted.sid = "S-1-22-1-" + std::to_string(::geteuid());
  admitted.elevated = true;
  admitted.process = self.get();
  admitted.pipe = pair[0];
  admitted.pid = ::getpid();
  require(!verifyClient(admitted));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  qox::fuzz::forEachLine(text, checkLine);
  return 0;
}
