#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

#include "app/container/state.h"
#include "app/feature_records/app_update.h"
#include "core/subscription/subscription_snapshot.h"
#include "core/update/update_keys.h"

namespace qox::app {

// What one check reads.
struct UpdateCheckInputs {
  int appBuild = 0;
  // The catalog's app.release value; null when there is no catalog or the catalog has none.
  const nlohmann::ordered_json* document = nullptr;
  bool playUpdates = false;
  bool storeBuild = false;
  const core::UpdateKeys* keys = nullptr;
  std::optional<std::string> platform{};
};

// One check: the platform's entry when its build is newer than the running one, and whether the
// running build is below the document's minimum build. Every document that does not verify
// gives the empty result. On the phone-store path only the minimum build counts.
AppUpdate checkUpdate(const UpdateCheckInputs& inputs);

// The update check of the run: checks again each time the shown catalog's release document is
// another object (a newly read catalog counts as a change even with the same content), and only
// then. Each finished check is published as a new result; a check overtaken by a newer one is
// dropped. Lives on the UI thread.
class UpdateCheck {
 public:
  struct Sources {
    State<core::SubscriptionSnapshotRef>& snapshot;
    int appBuild = 0;
    std::function<QCoro::Task<bool>()> playUpdates;
    bool storeBuild = false;
    const core::UpdateKeys& keys;
    std::optional<std::string> platform;
  };

  explicit UpdateCheck(Sources sources);
  ~UpdateCheck();
  UpdateCheck(const UpdateCheck&) = delete;
  UpdateCheck& operator=(const UpdateCheck&) = delete;

  // The latest result; null until the first check has finished.
  State<AppUpdatePtr>& state() { return _state; }

 private:
  void onSnapshot(const core::SubscriptionSnapshotRef& snapshot);
  QCoro::Task<> run(std::uint64_t generation, std::shared_ptr<const core::AppManifest> manifest);

  Sources _sources;
  State<AppUpdatePtr> _state;
  // The catalog whose release was checked last, kept so that its release stays the object the
  // next snapshot is compared with.
  std::shared_ptr<const core::AppManifest> _manifest;
  const nlohmann::ordered_json* _release = nullptr;
  bool _checked = false;
  std::uint64_t _generation = 0;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  core::Subscription _snapshots;
};

}  // namespace qox::app
