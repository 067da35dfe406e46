/*
 * Runs a later start: it searches for the first instance's window, hands over the link if there is
 * one, brings the window forward, and returns the message to show, or nothing when all went well.
 */
#include "runner/second_start.h"

namespace qox::runner {

std::string LinkRecord(const std::string& link) {
  std::string record = link;
  // The NUL becomes part of the record's size: "abc" is sent as 4 bytes.
  record.push_back('\0');
  return record;
}

std::optional<InstanceMessage> RunSecondStart(const std::optional<std::string>& link,
                                              RunningInstance& instance,
                                              const SecondStartTimings& timings,
                                              const Sleeper& sleep) {
  bool found = false;
  for (int attempt = 0; attempt < timings.searchTries && !found; ++attempt) {
    found = instance.find();
    // The pause follows every miss, the last one too.
    if (!found) sleep(timings.searchPause);
  }
  if (!found) return InstanceMessage::OtherSession;

  // Stays empty without a link and then equals neither outcome below, so no box is shown.
  std::optional<HandoverOutcome> outcome;
  if (link) outcome = instance.sendLink(LinkRecord(*link), timings.copyDataTimeout);
  // The window comes forward whatever the hand-over gave.
  instance.bringForward(timings.copyDataTimeout);

  if (outcome == HandoverOutcome::NotResponding) return InstanceMessage::NotResponding;
  if (outcome == HandoverOutcome::NotTaken) return InstanceMessage::NotTaken;
  return std::nullopt;
}

}  // namespace qox::runner
