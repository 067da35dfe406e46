/*
 * Waits for a moment when an update dialog may appear, shows it and carries out the answer.
 * Changes in the watched state, the overlay layer and the widget's own showing lead to one posted
 * try, which starts _show for the current offer and then sees to a downloaded store update.
 * _showing keeps prompts from overlapping, while the last offer dealt with is kept in the
 * container, outside this widget. The widget can die while a task waits, so tasks hold a copy of
 * _alive and check it before touching members again.
 */
#include "app/features/update/update_window_host.h"

#include <QDebug>
#include <QEvent>
#include <QGuiApplication>

#include <any>
#include <exception>
#include <utility>

#include "app/container/app_container.h"
#include "app/container/container_entries.h"
#include "app/container/run_unawaited.h"
#include "app/features/update/update_window.h"
#include "app/routing/entry_notifier.h"
#include "app/routing/router.h"
#include "app/routing/routing_entries.h"
#include "app/shell/overlay_host.h"
#include "app/startup/startup_entries.h"
#include "app/startup/startup_notifier.h"
#include "app/update/play_update_notifier.h"
#include "app/update/update_entries.h"
#include "app/update/update_flow_notifier.h"
#include "app/update/update_snooze.h"
#include "app/views/localizations_of.h"
#include "core/runtime/domain_error.h"

namespace qox::app {

namespace {

constexpr std::string_view kHomePath = "/";

// An empty result, or one of another type, makes any_cast give null, so a dismissed dialog counts
// as not accepted.
bool accepted(const OverlayResult& result) {
  const bool* value = std::any_cast<bool>(&result);
  return value != nullptr && *value;
}

}  // namespace

UpdateWindowHost::UpdateWindowHost(AppContainer& ref, QWidget* parent)
    : QWidget(parent), _ref(ref) {
  setObjectName(QString::fromLatin1(kKey));
  setFixedSize(0, 0);
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_TransparentForMouseEvents);

  _watching.push_back(
      updateOfferProvider(ref).listen([this](const std::optional<UpdateOffer>&) { _rebuild(); }));
  // The captured flag starts from the present phase, so only entering or leaving ready causes a
  // try, not each step of start-up.
  _watching.push_back(startupProvider(ref).state().listen(
      [this, ready = startupProvider(ref).phase() == StartupPhase::ready](
          const StartupState& state) mutable {
        const bool now = state.phase == StartupPhase::ready;
        if (std::exchange(ready, now) != now) _rebuild();
      }));
  _watching.push_back(entryProvider(ref).state().listen(
      [this, phase = entryProvider(ref).current().phase](const EntryStatePtr& state) mutable {
        if (std::exchange(phase, state->phase) != state->phase) _rebuild();
      }));
  // Read before listening, so an update already downloaded is seen by the first try without a
  // further change of phase.
  _storeDownloaded = playUpdateProvider(ref).current().phase == PlayUpdatePhase::downloaded;
  _watching.push_back(playUpdateProvider(ref).state().listen([this](const PlayUpdate& update) {
    const bool downloaded = update.phase == PlayUpdatePhase::downloaded;
    if (std::exchange(_storeDownloaded, downloaded) != downloaded) _rebuild();
  }));
  _watching.push_back(routerProvider(ref).listen([this](const RouterView&) { _rebuild(); }));

  _lifecycle = appResumesProvider(ref).listen([this](const core::Done&) { _resumed(); });
  if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    _lifecycleConnection =
        connect(application, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) { _lifecycleState = state; });
  }
  _rebuild();
}

// Posted tries and suspended tasks may outlive the widget; the shared flag tells them to leave its
// members alone.
UpdateWindowHost::~UpdateWindowHost() {
  *_alive = false;
  disconnect(_lifecycleConnection);
  _lifecycle.cancel();
  for (auto& subscription : _watching) subscription.cancel();
  if (_watchedOverlays) _watchedOverlays->removeEventFilter(this);
}

// The layer found is reused while it shares the host's window. After a move to another window the
// filter is taken off the old layer and put on the new one.
OverlayHost* UpdateWindowHost::_overlays() const {
  if (_watchedOverlays && _watchedOverlays->window() == window()) return _watchedOverlays;
  if (_watchedOverlays) _watchedOverlays->removeEventFilter(const_cast<UpdateWindowHost*>(this));
  _watchedOverlays = OverlayHost::of(*const_cast<UpdateWindowHost*>(this));
  // The layer hides once its last overlay has closed: the home screen may be in front again.
  if (_watchedOverlays) _watchedOverlays->installEventFilter(const_cast<UpdateWindowHost*>(this));
  return _watchedOverlays;
}

void UpdateWindowHost::_watchOverlays() { _overlays(); }

bool UpdateWindowHost::_homeInFront() const {
  const RouterView& view = routerProvider(_ref).view().get();
  if (view.stack.empty() || view.stack.back().path() != kHomePath) return false;
  const OverlayHost* overlays = _overlays();
  if (overlays == nullptr || overlays->count() > 0) return false;
  if (startupProvider(_ref).phase() != StartupPhase::ready) return false;
  return entryProvider(_ref).current().phase == EntryPhase::idle;
}

void UpdateWindowHost::_rebuild() {
  // Three changes in one step make one post: the first sets the flag and the other two return
  // here.
  if (_framePosted) return;
  _framePosted = true;
  _ref.scheduler().post([this, alive = _alive] {
    if (!*alive) return;
    // Cleared before the try, so that a change caused by the try can post the next one.
    _framePosted = false;
    _afterFrame();
  });
}

void UpdateWindowHost::_afterFrame() {
  _watchOverlays();
  if (const std::optional<UpdateOffer> offer = updateOfferProvider(_ref).get()) tryShow(*offer);
  if (_storeDownloaded) _installPlay();
}

void UpdateWindowHost::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  _rebuild();
}

bool UpdateWindowHost::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Hide) {
    // A layer on its way out is no overlay host any more (its destructor hides it): only a
    // living one counts.
    auto* overlays = qobject_cast<OverlayHost*>(watched);
    if (overlays != nullptr && overlays == _watchedOverlays) _rebuild();
  }
  return QWidget::eventFilter(watched, event);
}

void UpdateWindowHost::tryShow(UpdateOffer offer) {
  runUnawaited([this, offer] { return _show(offer); },
               QStringLiteral("update: prompt failed: "));
}

QCoro::Task<> UpdateWindowHost::_show(UpdateOffer offer) {
  State<std::optional<UpdateOffer>>& shown = shownUpdateOfferProvider(_ref);
  // An offer turned away because another prompt is running is picked up when that prompt ends.
  if (_showing || !_homeInFront() || shown.get() == offer) co_return;
  // Taken before the first co_await, because the host may be gone after it.
  const std::shared_ptr<bool> alive = _alive;
  AppContainer& ref = _ref;
  _showing = true;

  // A failure is held until the end so that _showing is reset in that case too; otherwise no later
  // dialog could open.
  std::exception_ptr failure;
  try {
    bool snoozed = false;
    if (offer.kind == UpdateOfferKind::optional) {
      auto asking = updateSnoozeProvider(ref).hides(offer.build, updateClockProvider(ref)());
      snoozed = co_await asking;
      // A snoozed offer is marked as shown, so later tries stop at the guard above without asking
      // the snooze again.
      if (snoozed && *alive) shown.set(offer);
    }
    // The user may have left the home screen during the snooze check. The offer then stays
    // unmarked, and a later try can show it.
    if (!snoozed && *alive && _homeInFront()) {
      shown.set(offer);
      // Not null here: _homeInFront has just found the layer, with no suspension in between.
      OverlayHost& overlays = *_overlays();
      const RouterView& view = routerProvider(ref).view().get();
      const AppLocalizations& l10n = localizationsOf(*this);
      OverlayOptions options;
      options.kind = OverlayKind::dialog;
      // The dialog goes with the home page.
      options.page = view.stack.back().key;
      auto closing = overlays.show(
          [container = &ref, &l10n, kind = offer.kind](const OverlayHost::Handle& handle) {
            return new UpdateWindow(*container, kind, l10n, handle);
          },
          std::move(options));
      const OverlayResult result = co_await closing;
      // Carrying out the answer uses only ref and offer, so it does not need the host to be alive.
      if (accepted(result)) {
        if (!offer.viaPlay) {
          auto installing = updateFlowProvider(ref).install();
          co_await installing;
        } else if (offer.kind == UpdateOfferKind::outdated) {
          auto updating = playUpdateProvider(ref).updateNow();
          co_await updating;
        } else {
          auto updating = playUpdateProvider(ref).update();
          co_await updating;
        }
      } else if (offer.kind == UpdateOfferKind::optional) {
        auto snoozing = updateSnoozeProvider(ref).later(offer.build, updateClockProvider(ref)());
        co_await snoozing;
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }

  if (*alive) {
    // Must be reset before tryShow, whose guard would otherwise drop the new offer.
    _showing = false;
    const std::optional<UpdateOffer>& current = updateOfferProvider(ref).get();
    if (current && *current != offer) tryShow(*current);
  }
  if (failure) std::rethrow_exception(failure);
}

void UpdateWindowHost::_installPlay() {
  if (_showing || !_homeInFront()) return;
  // A state not yet reported does not hold the install back.
  if (_lifecycleState && *_lifecycleState != Qt::ApplicationActive) return;
  runUnawaited([container = &_ref] { return playUpdateProvider(*container).installWhenSeen(); },
               QStringLiteral("play update: install failed: "));
}

QCoro::Task<> UpdateWindowHost::_resumed() {
  const std::shared_ptr<bool> alive = _alive;
  AppContainer& ref = _ref;
  // The listener drops the returned task, so a failure is caught here; it does not stop the tries
  // below.
  try {
    auto checking = playUpdateProvider(ref).resumed();
    co_await checking;
  } catch (...) {
    qDebug().noquote() << QString::fromStdString("play update: resume failed: " +
                                                 core::errorText(std::current_exception()));
  }
  if (!*alive) co_return;
  if (const std::optional<UpdateOffer> offer = updateOfferProvider(ref).get()) tryShow(*offer);
  _installPlay();
}

}  // namespace qox::app
