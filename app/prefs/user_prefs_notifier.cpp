/*
 * Builds each change from the current preferences and hands it to one save routine, which sets the
 * state and writes it as JSON. Saves arriving during a write queue up with numbered tickets. A
 * finished write releases the waiters it covered and passes the turn to the first one left, with
 * _writing still true so that no newcomer slips in between.
 */
#include "app/prefs/user_prefs_notifier.h"

#include <QDebug>

#include <exception>
#include <utility>

namespace qox::app {
namespace {

std::optional<QString> unlessEmpty(QString text) {
  if (text.isEmpty()) return std::nullopt;
  return text;
}

}  // namespace

UserPrefsNotifier::UserPrefsNotifier(core::Scheduler& scheduler, PrefsStore& store,
                                     core::UserPrefs initial)
    : _scheduler(scheduler), _store(store), _state(std::move(initial)) {}

QCoro::Task<> UserPrefsNotifier::setLocation(QString tag) {
  return _save(_state.get().copyWith({.location = unlessEmpty(std::move(tag))}));
}

QCoro::Task<> UserPrefsNotifier::setLanguage(QString code) {
  return _save(_state.get().copyWith({.language = unlessEmpty(std::move(code))}));
}

QCoro::Task<> UserPrefsNotifier::setRuDirect(bool value) {
  return _save(_state.get().copyWith({.ruDirect = value}));
}

QCoro::Task<> UserPrefsNotifier::toggleFavorite(QString id) {
  return _save(_state.get().toggleFavorite(id));
}

QCoro::Task<> UserPrefsNotifier::acceptDataConsent() {
  return _save(_state.get().copyWith({.dataConsent = true}));
}

QCoro::Task<> UserPrefsNotifier::_save(core::UserPrefs prefs) {
  _state.set(std::move(prefs));
  const std::uint64_t ticket = ++_requested;
  if (_writing) {
    auto turn = std::make_shared<core::OneShot<bool>>(_scheduler);
    _waiting.push_back({ticket, turn});
    auto awaiting = turn->wait();
    const bool mine = co_await awaiting;
    if (!mine) co_return;
  }
  _writing = true;
  // The newest state carries this change and every change made while waiting.
  const std::uint64_t covered = _requested;
  // Taken with no wait after covered, so the text holds just the changes up to that ticket. If 2
  // and 3 wait while 1 writes, 1 ends with covered 1 and wakes 2; 2 writes with covered 3, and 3
  // is released without a write.
  const QString text = _state.get().toJson();
  // An exception leaving here would skip the hand-over below and leave the waiters stuck.
  try {
    auto writing = _store.write(text);
    co_await writing;
  } catch (const std::exception& e) {
    qDebug().noquote() << "prefs: write failed: " + QString::fromUtf8(e.what());
  } catch (...) {
    qDebug().noquote() << "prefs: write failed: unknown error";
  }
  while (!_waiting.empty() && _waiting.front().ticket <= covered) {
    _waiting.front().turn->setValue(false);
    _waiting.pop_front();
  }
  if (_waiting.empty()) {
    _writing = false;
  } else {
    _waiting.front().turn->setValue(true);
    _waiting.pop_front();
  }
}

}  // namespace qox::app
