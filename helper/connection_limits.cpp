/*
 * Counts live connections per sid in tables guarded by one mutex. take raises the count and
 * returns a Slot, whose Release lowers it again on destruction. The tables are shared by pointer,
 * so a Slot may outlive the ConnectionLimits that made it.
 */
#include "helper/connection_limits.h"

namespace qox::helper {

struct ConnectionLimits::Slot::Release {
  std::shared_ptr<Counts> counts;
  std::string sid;
  int perUser = 0;

  ~Release() {
    if (!counts) return;
    // The lock ends with this body, before the counts member goes, so the mutex outlives its guard
    // even for the last owner.
    const std::lock_guard lock(counts->mu);
    const auto found = counts->held.find(sid);
    if (found == counts->held.end()) return;
    if (--found->second < perUser) counts->refusing.erase(sid);
    if (found->second <= 0) counts->held.erase(found);
  }
};

ConnectionLimits::Slot::Slot(std::unique_ptr<Release> release) : _release(std::move(release)) {}
ConnectionLimits::Slot::Slot(Slot&&) noexcept = default;
ConnectionLimits::Slot& ConnectionLimits::Slot::operator=(Slot&&) noexcept = default;
ConnectionLimits::Slot::~Slot() = default;

ConnectionLimits::ConnectionLimits(int perUser) : _perUser(perUser) {}

std::optional<ConnectionLimits::Slot> ConnectionLimits::take(const ConnectionAccount& account,
                                                             bool& firstRefusal) {
  firstRefusal = false;
  if (account.exempt) return Slot(nullptr);
  const std::lock_guard lock(_counts->mu);
  int& held = _counts->held[account.sid];
  if (held >= _perUser) {
    if (held == 0) _counts->held.erase(account.sid);
    // With perUser 2, the third take sets firstRefusal and the fourth does not; a release down to
    // 1 clears the mark, so the next refusal is a first one again.
    firstRefusal = _counts->refusing.emplace(account.sid, true).second;
    return std::nullopt;
  }
  ++held;
  auto release = std::make_unique<Slot::Release>();
  release->counts = _counts;
  release->sid = account.sid;
  release->perUser = _perUser;
  return Slot(std::move(release));
}

int ConnectionLimits::held(const std::string& sid) const {
  const std::lock_guard lock(_counts->mu);
  const auto found = _counts->held.find(sid);
  return found == _counts->held.end() ? 0 : found->second;
}

}  // namespace qox::helper
