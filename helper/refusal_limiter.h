#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace qox::helper {

// Bounds what refused callers can write to the helper log: at most one line per calling user
// per period, so that no flood pushes earlier lines (a start, an install) out of the log and
// its one previous file. A line that is not written is counted, and the count is told with the
// next line written for that user, or by flush once the period has passed.
class RefusalLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  using Sink = std::function<void(std::string_view line)>;

  // Lines go to sink (by default the helper log).
  explicit RefusalLimiter(Sink sink, std::function<Clock::time_point()> now = Clock::now,
                          std::chrono::milliseconds period = std::chrono::seconds(1));

  // The helper's own, writing to the helper log.
  static RefusalLimiter& process();

  // Writes line for user unless a line for user was written within the period. user is the
  // account as the connection limit counts it (a SID, or empty for users without an account).
  void log(const std::string& user, std::string_view line);
  // Writes the count of the user's lines not written, when there are some and the period has
  // passed since the user's last line.
  void flush(const std::string& user);

  // How a user is named in the log.
  static std::string userName(const std::string& user);

 private:
  struct Entry {
    Clock::time_point written;
    std::size_t unwritten = 0;
  };

  // Under _mu: drops users with nothing left to tell once the table has grown.
  void prune(Clock::time_point now);

  const Sink _sink;
  const std::function<Clock::time_point()> _now;
  const std::chrono::milliseconds _period;
  std::mutex _mu;
  std::map<std::string, Entry> _users;
};

}  // namespace qox::helper
