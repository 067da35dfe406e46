#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The real qox-helper program for tests and benchmarks, laid out as it is installed:
//   <folder>/root/QOX                the app: a copy of the test client program
//   <folder>/root/helper/qox-helper  a copy of the helper
//   <folder>/root/helper/sing-box    a copy of the sing-box stand-in
// with its data root in <folder>/state and its socket in <folder>/run (the service manager's
// STATE_DIRECTORY and RUNTIME_DIRECTORY), its standard error in <folder>/stderr.
namespace qox::testing {

struct HelperPrograms {
  std::string helper;
  std::string engine;
  std::string client;  // helper_client: becomes the app
};

// A client program running beside the test with its standard input and output on pipes.
class BackgroundClient {
 public:
  BackgroundClient() = default;
  BackgroundClient(pid_t pid, int input, int output) : _pid(pid), _input(input), _output(output) {}
  BackgroundClient(BackgroundClient&& other) noexcept;
  BackgroundClient& operator=(BackgroundClient&&) = delete;
  BackgroundClient(const BackgroundClient&) = delete;
  // Closes its input and waits for it.
  ~BackgroundClient();

  bool started() const { return _pid > 0; }
  // The next line of its output (without the line feed); empty after limit or at its end.
  std::string readLine(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Everything it writes until it ends.
  std::string readAll();
  // Closes its input and waits for it to end; its exit status.
  int finish();

 private:
  pid_t _pid = -1;
  int _input = -1;
  int _output = -1;
};

class HelperHarness {
 public:
  HelperHarness(std::filesystem::path folder, const HelperPrograms& programs);
  HelperHarness(const HelperHarness&) = delete;
  HelperHarness& operator=(const HelperHarness&) = delete;
  // Kills a helper still running.
  ~HelperHarness();

  // Starts the helper with the environment of this process but the service manager's
  // variables, and the ones given ("NAME=value"); true once its socket answers (false when
  // it ended first, or after 20 s).
  bool start(const std::vector<std::string>& environment = {});
  // Whether the helper has ended; its exit status then (a signal as 128 + the signal).
  std::optional<int> exited();
  // Sends the signal and waits for the end; the exit status.
  int stop(int signal = SIGTERM);

  // One connection from this process: sends bytes, closes the writing half, gives every reply
  // byte until the helper closes.
  std::string exchange(std::string_view bytes) const;
  // The same through the app, the client program at <folder>/root/QOX.
  std::string exchangeAsApp(std::string_view bytes) const;
  // The same through any client program, run as uid and gid when given.
  std::string exchangeThrough(const std::string& program, std::string_view bytes,
                              std::optional<uid_t> uid = std::nullopt,
                              std::optional<gid_t> gid = std::nullopt) const;

  // Starts a client program with arguments (after the program's own name) in the background,
  // as uid and gid when given.
  BackgroundClient startClient(const std::string& program, const std::vector<std::string>& args,
                               std::optional<uid_t> uid = std::nullopt,
                               std::optional<gid_t> gid = std::nullopt) const;

  pid_t pid() const { return _pid; }
  std::size_t descriptorCount() const;
  // The helper's threads now.
  long threadCount() const;
  // Its threads waiting in accept for the next client now; -1 where that cannot be told.
  long threadsInAccept() const;
  // VmRSS in KiB.
  long residentKiB() const;
  // VmHWM (the highest VmRSS so far) in KiB.
  long peakResidentKiB() const;

  const std::filesystem::path& folder() const { return _folder; }
  std::filesystem::path root() const { return _folder / "root"; }
  std::filesystem::path state() const { return _folder / "state"; }
  std::filesystem::path run() const { return _folder / "run"; }
  std::string socket() const { return (run() / "helper.sock").string(); }
  std::string helperLog() const;
  std::string engineLog() const;
  std::string standardError() const;

 private:
  std::filesystem::path _folder;
  pid_t _pid = -1;
  std::optional<int> _status;
};

// A fresh folder inside the profile of the user running the test (a caller may name only
// files in its own profile), removed with everything in it afterwards.
class ProfileFolder {
 public:
  ProfileFolder();
  ProfileFolder(const ProfileFolder&) = delete;
  ProfileFolder& operator=(const ProfileFolder&) = delete;
  ~ProfileFolder();
  const std::filesystem::path& path() const { return _path; }
  std::string write(const std::string& name, std::string_view content) const;

 private:
  std::filesystem::path _path;
};

// A user other than root whose home folder exists (so that only the image check can refuse
// it), else nobody.
struct UserIds {
  uid_t uid = 65534;
  gid_t gid = 65534;
};
UserIds userWithHome();

// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// Polls until done() holds, for at most limit; whether it did.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

// Whether a process has ended: gone, or a zombie nobody has reaped yet.
bool processGone(int pid);

// A configuration the helper's check and sing-box accept.
inline const std::string kEngineConfig =
    R"({"log":{"level":"info"},"outbounds":[{"type":"direct","tag":"direct"}]})";

}  // namespace qox::testing
