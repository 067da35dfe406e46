#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace qox::runner {

// The link hand-over between two starts of one user: a copy-data record with this data word,
// at most kMaxLinkBytes bytes including the link's closing NUL.
inline constexpr unsigned long kLinkCopyDataId = 1026;
inline constexpr std::size_t kMaxLinkBytes = 8192;
inline constexpr int kWindowSearchTries = 100;
inline constexpr int kWindowSearchPauseMs = 100;
inline constexpr int kCopyDataTimeoutMs = 5000;

enum class HandoverOutcome { Taken, NotTaken, NotResponding };

// The first instance's window as a second start reaches it.
class RunningInstance {
 public:
  virtual ~RunningInstance() = default;
  // One search for the running instance's window; true when found (the calls below go to it).
  virtual bool find() = 0;
  // Hands over a link record; NotResponding when the window failed to answer within the
  // time-out, NotTaken when it answered anything but "taken".
  virtual HandoverOutcome sendLink(const std::string& record,
                                   std::chrono::milliseconds timeout) = 0;
  // Asks the window to come forward (shown, restored when minimised, kept maximised).
  virtual void bringForward(std::chrono::milliseconds timeout) = 0;
};

// The running instance that holds the lock of this name.
std::unique_ptr<RunningInstance> MakeRunningInstance(const std::u16string& lockName);

}  // namespace qox::runner
