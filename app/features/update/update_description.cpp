/*
 * Turns the phase of an update into what a view shows: a message, an optional button label and an
 * optional action. One function covers the update flow and always returns a description; the other
 * covers the store and returns none when there is nothing to show. The actions are closures that
 * start the work without waiting for it, so its outcome reaches the view through later state
 * changes.
 */
#include "app/features/update/update_description.h"

#include <algorithm>
#include <cmath>

#include "app/container/run_unawaited.h"
#include "app/l10n/app_localizations.h"
#include "app/update/play_update_notifier.h"
#include "app/update/update_entries.h"
#include "app/update/update_flow_notifier.h"

namespace qox::app {

namespace {

std::function<void()> installFlow(AppContainer& ref) {
  // Captures the container by address and looks up the provider only when run. The container must
  // therefore outlive every description that holds this action. The two functions below work the
  // same way.
  return [container = &ref] {
    runUnawaited([container] { return updateFlowProvider(*container).install(); },
                 QStringLiteral("update: install failed: "));
  };
}

std::function<void()> installStore(AppContainer& ref) {
  return [container = &ref] {
    runUnawaited([container] { return playUpdateProvider(*container).install(); },
                 QStringLiteral("play update: install failed: "));
  };
}

std::function<void()> updateStore(AppContainer& ref) {
  return [container = &ref] {
    runUnawaited([container] { return playUpdateProvider(*container).update(); },
                 QStringLiteral("play update: update failed: "));
  };
}

}  // namespace

QString wholePercent(double fraction) {
  // Rounds down, so 0.999 gives 99 and 100 appears only when the fraction reaches 1. Clamping
  // first keeps the result within 0 to 100.
  const double percent = std::floor(std::clamp(fraction, 0.0, 1.0) * 100);
  return QString::number(static_cast<int>(percent));
}

UpdateDescription _describe(const AppLocalizations& l10n, const UpdateFlow& flow,
                            AppContainer& ref) {
  const QString version =
      flow.release ? QString::fromStdString(flow.release->version) : QString();
  switch (flow.phase) {
    case UpdatePhase::idle:
      // The idle, ready, needsPermission and failed phases all carry the same install action and
      // differ only in their wording.
      return {l10n.pick("Version ", "Доступна версия ") + version + l10n.pick(" is available", ""),
              l10n.pick("Update", "Обновить"), installFlow(ref)};
    case UpdatePhase::downloading:
      // A null action goes with a missing label: the banner hides its button, and UpdateButton
      // shows the message as its text and is disabled.
      return {l10n.pick("Downloading ", "Загрузка ") + version + QStringLiteral("… ") +
                  wholePercent(flow.progress) + QStringLiteral("%"),
              std::nullopt, nullptr};
    case UpdatePhase::ready:
      return {l10n.pick("Version ", "Версия ") + version + l10n.pick(" is ready", " готова"),
              l10n.pick("Install", "Установить"), installFlow(ref)};
    case UpdatePhase::installing:
      return {l10n.pick("Installing the update…", "Установка обновления…"), std::nullopt, nullptr};
    case UpdatePhase::needsPermission:
      return {l10n.pick("Allow QOX to install apps, then come back",
                        "Разреши QOX установку приложений и вернись"),
              l10n.pick("Install", "Установить"), installFlow(ref)};
    case UpdatePhase::failed:
      return {l10n.pick("Update failed", "Не удалось обновить"),
              l10n.pick("Try again", "Повторить"), installFlow(ref)};
    case UpdatePhase::rejected:
      // Same message as failed, but with no label or action, so no retry is offered.
      return {l10n.pick("Update failed", "Не удалось обновить"), std::nullopt, nullptr};
  }
  // Reached only by a value outside the listed phases; it gives an empty message with no action.
  return {};
}

std::optional<UpdateDescription> _describePlay(const AppLocalizations& l10n,
                                               const PlayUpdate& storeUpdate, AppContainer& ref) {
  switch (storeUpdate.phase) {
    case PlayUpdatePhase::none:
    case PlayUpdatePhase::available:
      // An update that is merely available yields nothing here, so the banner stays hidden until
      // the store's download starts or fails.
      return std::nullopt;
    case PlayUpdatePhase::downloading:
      return UpdateDescription{l10n.pick("Downloading the update… ", "Загрузка обновления… ") +
                                   wholePercent(storeUpdate.progress) + QStringLiteral("%"),
                               std::nullopt, nullptr};
    case PlayUpdatePhase::downloaded:
      return UpdateDescription{l10n.pick("The update is ready", "Обновление загружено"),
                               l10n.pick("Restart", "Перезапустить"), installStore(ref)};
    case PlayUpdatePhase::installing:
      return UpdateDescription{l10n.pick("Installing the update…", "Установка обновления…"),
                               std::nullopt, nullptr};
    case PlayUpdatePhase::failed:
      return UpdateDescription{l10n.pick("Update failed", "Не удалось обновить"),
                               l10n.pick("Try again", "Повторить"), updateStore(ref)};
  }
  return std::nullopt;
}

}  // namespace qox::app
