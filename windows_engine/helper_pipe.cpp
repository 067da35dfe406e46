/*
 * Holds the platform-independent half of the pipe client: ownership of the handles and the request
 * and reply loop, built on the backend's writeSome, readSome, abortHandle and closeHandle. An
 * exchange writes one line, then collects chunks until a line feed, the end or the deadline. A
 * handle of -1 means none, and the calls here then do nothing.
 */
#include "windows_engine/helper_pipe.h"

#include <utility>

#include "windows_engine/helper_unavailable.h"

namespace qox::core {

HelperPipe::HelperPipe(Outcome outcome, std::intptr_t handle, std::string failure,
                       std::intptr_t aborted)
    : _outcome(outcome), _handle(handle), _failure(std::move(failure)), _aborted(aborted) {}

// The source is left with -1 in both handles, so its destructor closes nothing.
HelperPipe::HelperPipe(HelperPipe&& other) noexcept
    : _outcome(other._outcome),
      _handle(std::exchange(other._handle, -1)),
      _failure(std::move(other._failure)),
      _aborted(std::exchange(other._aborted, -1)) {}

HelperPipe& HelperPipe::operator=(HelperPipe&& other) noexcept {
  if (this != &other) {
    // Releases the handles held so far, which would otherwise leak when overwritten.
    close();
    _outcome = other._outcome;
    _handle = std::exchange(other._handle, -1);
    _failure = std::move(other._failure);
    _aborted = std::exchange(other._aborted, -1);
  }
  return *this;
}

HelperPipe::~HelperPipe() { close(); }

void HelperPipe::close() {
  // One closeHandle call covers both handles; resetting them makes a second close harmless.
  if (_handle != -1 || _aborted != -1) closeHandle();
  _handle = -1;
  _aborted = -1;
}

void HelperPipe::abort() {
  if (_handle != -1) abortHandle();
}

bool HelperPipe::writeLine(std::string_view line) {
  if (_handle == -1) return false;
  const long long written = writeSome(line.data(), line.size());
  return written >= 0 && static_cast<std::size_t>(written) == line.size();
}

std::string HelperPipe::readReply(std::chrono::milliseconds limit, bool& timedOut) {
  timedOut = false;
  std::string collected;
  if (_handle == -1) return collected;
  // One deadline covers the whole reply, so a slow trickle of chunks cannot extend it.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char chunk[kReadChunk];
  // Checked before each read, so a reply can reach 65535 + 4096 = 69631 bytes.
  while (collected.size() < kReadLimit) {
    const long long got = readSome(chunk, sizeof chunk, deadline);
    if (got == kTimedOut) timedOut = true;
    // Also ends the loop on a timeout, as kTimedOut is negative; bytes already collected are still
    // returned.
    if (got <= 0) break;
    const std::string_view piece(chunk, static_cast<std::size_t>(got));
    collected.append(piece);
    if (piece.find('\n') != std::string_view::npos) break;
  }
  return collected;
}

HelperPipe::Exchange HelperPipe::exchange(std::string_view line, std::chrono::milliseconds limit) {
  Exchange result;
  bool timedOut = false;
  if (!writeLine(line)) {
    result.failure = HelperUnavailable::kWriteFailed;
  } else {
    result.reply = readReply(limit, timedOut);
    // An empty reply without a failure means the other end closed or the read failed.
    if (timedOut) result.failure = HelperUnavailable::kNoAnswer;
  }
  return result;
}

}  // namespace qox::core
