/*
 * Decides whether a newer build is offered and whether the running one is too old. A snapshot
 * reaches onSnapshot, which starts run only when the release document is a different object; run
 * awaits the store question, hands the inputs to checkUpdate and publishes the result in _state.
 * The generation counter and the shared _alive flag guard what follows the await, when a newer
 * check may have started or the object may be gone.
 */
#include "app/update/update_check.h"

#include <QDebug>

#include <exception>
#include <utility>

#include "core/runtime/domain_error.h"
#include "core/update/release_document.h"

namespace qox::app {

AppUpdate checkUpdate(const UpdateCheckInputs& inputs) {
  const std::int64_t build = inputs.appBuild;
  if (build <= 0 || inputs.document == nullptr || inputs.document->is_null()) return {};
  if (inputs.storeBuild && !inputs.playUpdates) return {};
  if (inputs.keys == nullptr) return {};
  const auto info = core::verifyReleaseDocument(*inputs.document, *inputs.keys);
  if (!info) return {};
  if (inputs.playUpdates) return AppUpdate{std::nullopt, build < info->minBuild};
  const core::PlatformRelease* entry = inputs.platform ? info->platform(*inputs.platform) : nullptr;
  if (entry == nullptr) return {};
  // With build 40 running, an entry of build 42 and a minimum of 41, both release and required are
  // set; with build 42 running, neither is.
  AppUpdate update;
  if (entry->build > build) update.release = *entry;
  update.required = build < info->minBuild;
  return update;
}

UpdateCheck::UpdateCheck(Sources sources) : _sources(std::move(sources)) {
  _snapshots = _sources.snapshot.listen(
      [this](const core::SubscriptionSnapshotRef& snapshot) { onSnapshot(snapshot); }, true);
}

UpdateCheck::~UpdateCheck() { *_alive = false; }

void UpdateCheck::onSnapshot(const core::SubscriptionSnapshotRef& snapshot) {
  std::shared_ptr<const core::AppManifest> manifest =
      snapshot ? snapshot->sharedManifest() : nullptr;
  const nlohmann::ordered_json* release = manifest ? manifest->app().release() : nullptr;
  // _release starts as null, so without _checked a first snapshot that has no release would look
  // already checked, and no result would ever be published for it.
  if (_checked && release == _release) return;
  _checked = true;
  _release = release;
  _manifest = manifest;
  run(++_generation, std::move(manifest));
}

// Started without an awaiter: catches everything itself.
QCoro::Task<> UpdateCheck::run(std::uint64_t generation,
                               std::shared_ptr<const core::AppManifest> manifest) {
  const std::shared_ptr<bool> alive = _alive;
  try {
    bool playUpdates = false;
    if (_sources.playUpdates) {
      auto asking = _sources.playUpdates();
      playUpdates = co_await asking;
    }
    // The alive flag is tested first, since _generation may be read only while the object exists.
    // If check 2 starts while check 1 waits, check 1 resumes with generation 1 against 2 and
    // leaves.
    if (!*alive || generation != _generation) co_return;
    const AppUpdate result = checkUpdate(UpdateCheckInputs{
        .appBuild = _sources.appBuild,
        .document = manifest ? manifest->app().release() : nullptr,
        .playUpdates = playUpdates,
        .storeBuild = _sources.storeBuild,
        .keys = &_sources.keys,
        .platform = _sources.platform,
    });
    _state.set(std::make_shared<const AppUpdate>(result));
  } catch (...) {
    // The last result stands.
    if (*alive) {
      qDebug().noquote() << QString::fromStdString("update: check failed: " +
                                                   core::errorText(std::current_exception()));
    }
  }
}

}  // namespace qox::app
