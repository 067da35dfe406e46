#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "helper/caller_identity.h"

namespace qox::helper {

// How many connections each calling user may hold at once, so that one user can never take
// the connections another user's app needs: at most perUser for every user but root
// (LocalSystem), which has no limit of its own. Counted at accept; a slot is held until the
// connection's task ends.
class ConnectionLimits {
 public:
  // One connection's place in the count, given back when the slot goes.
  class Slot {
   public:
    Slot(Slot&&) noexcept;
    Slot& operator=(Slot&&) noexcept;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot();

   private:
    friend class ConnectionLimits;
    struct Release;
    explicit Slot(std::unique_ptr<Release> release);
    std::unique_ptr<Release> _release;
  };

  explicit ConnectionLimits(int perUser);

  // A slot for the user, or none when the user holds perUser connections already. firstRefusal
  // is set for the first refusal since the user last held fewer (for one log line per flood).
  std::optional<Slot> take(const ConnectionAccount& account, bool& firstRefusal);
  // The connections the user holds now.
  int held(const std::string& sid) const;

 private:
  struct Counts {
    mutable std::mutex mu;
    std::map<std::string, int> held;  // users holding at least one connection
    std::map<std::string, bool> refusing;
  };

  int _perUser;
  std::shared_ptr<Counts> _counts = std::make_shared<Counts>();
};

}  // namespace qox::helper
