#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qox::testing {

// A Unix stream socket standing in for the helper's server at a path. Each connection reads
// one request line (up to its line feed, or until the client closes), records it and answers
// with the scripted chunks, written one after the other, then closes; `keepOpen` holds the
// connection until the client closes it instead. Connections are served one at a time.
class ScriptedHelperSocket {
 public:
  explicit ScriptedHelperSocket(std::filesystem::path path);
  ~ScriptedHelperSocket();

  const std::filesystem::path& path() const { return _path; }

  void script(std::vector<std::string> chunks, bool keepOpen = false);
  // While held, a connection's request is read and recorded, but its answer waits until
  // release() (or until the client closes, which counts as abandoned).
  void hold();
  void release();
  // Connections whose client closed while their answer was held, or while it kept them open.
  int abandoned() const { return _abandoned; }
  // The request lines received so far (without their line feeds).
  std::vector<std::string> lines() const;
  int connections() const { return _connections; }

 private:
  void run();
  void serve(int fd);

  std::filesystem::path _path;
  int _listener = -1;
  int _wake[2] = {-1, -1};
  std::atomic<int> _connections{0};
  std::atomic<int> _abandoned{0};
  std::atomic<bool> _held{false};
  mutable std::mutex _mutex;
  std::vector<std::string> _chunks;
  bool _keepOpen = false;
  std::vector<std::string> _lines;
  std::thread _thread;
};

}  // namespace qox::testing
