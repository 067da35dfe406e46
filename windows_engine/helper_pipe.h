#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qox::core {

// Where the helper listens and whom the app trusts to serve there.
struct HelperEndpoint {
  // The Unix socket's path (POSIX) or the pipe's name (Windows).
  std::string address;
  // POSIX: the uid the serving process must run as. Windows: not used; the pipe object must
  // belong to LocalSystem or the Administrators.
  std::uint32_t expectedUid = 0;
};

// One client connection to the helper's pipe. Every call blocks: run them on a worker thread.
// Standard library and system calls only.
class HelperPipe {
 public:
  // How one attempt to open the pipe ended.
  enum class Outcome {
    open,
    absent,     // no pipe by that name (ENOENT, ERROR_FILE_NOT_FOUND)
    failed,     // there, but it could not be opened (busy, refused, denied)
    untrusted,  // opened, but its server is not the helper's account; closed again
  };

  static constexpr std::size_t kReadChunk = 4096;
  static constexpr std::size_t kReadLimit = 65536;

  // One attempt: opens the pipe and checks who serves it before anything is sent.
  static HelperPipe open(const HelperEndpoint& endpoint);

  HelperPipe(HelperPipe&& other) noexcept;
  HelperPipe& operator=(HelperPipe&& other) noexcept;
  HelperPipe(const HelperPipe&) = delete;
  HelperPipe& operator=(const HelperPipe&) = delete;
  ~HelperPipe();

  Outcome outcome() const { return _outcome; }
  bool isOpen() const { return _outcome == Outcome::open; }
  // The system's text for a failed attempt or a refused server.
  const std::string& failure() const { return _failure; }

  // Writes the line with one call; false when the call failed or wrote fewer bytes.
  bool writeLine(std::string_view line);
  // Reads chunks of at most 4096 bytes while fewer than 65536 bytes are collected, until a
  // chunk holds a line feed, the other end stops sending or the time limit has passed (then
  // timedOut is set). The raw bytes.
  std::string readReply(std::chrono::milliseconds limit, bool& timedOut);
  // One request: writes the line and reads the reply within limit. The pipe stays open until
  // close() or the end of the object.
  struct Exchange {
    std::string reply;  // the raw bytes read
    // Why there is no reply to judge: nullptr, or HelperUnavailable's kWriteFailed or kNoAnswer.
    const char* failure = nullptr;
  };
  Exchange exchange(std::string_view line, std::chrono::milliseconds limit);
  // Ends, from any thread, a read another thread waits in, and every later one, as if the
  // helper had closed its end. The pipe must still be open: only its owner closes it, once no
  // other thread uses it.
  void abort();
  void close();

 private:
  HelperPipe(Outcome outcome, std::intptr_t handle, std::string failure,
             std::intptr_t aborted = -1);

  // The backend's calls on the open handle: the count moved, or a negative value on failure;
  // a read that waited until the deadline gives kTimedOut.
  static constexpr long long kTimedOut = -2;
  long long writeSome(const char* data, std::size_t size);
  long long readSome(char* data, std::size_t size, std::chrono::steady_clock::time_point deadline);
  void abortHandle();
  void closeHandle();

  Outcome _outcome;
  std::intptr_t _handle;  // a file descriptor or a HANDLE; -1 when none
  std::string _failure;
  // Windows: the event abort() sets, which every read also waits for; -1 when none.
  std::intptr_t _aborted = -1;
};

}  // namespace qox::core
