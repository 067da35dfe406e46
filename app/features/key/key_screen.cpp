/*
 * Takes an access key, has the subscription service check it and, once it is accepted, grows the
 * ball, arms its drop and tells the owner. The screen is idle, checking or accepted; a step
 * changes the state fields and then calls _sync(), which derives the controls, texts, pulse and
 * ball from them. Checks and acceptances are coroutines that may outlive the screen or be
 * overtaken, so each keeps the generation it began with and stops after a wait once that is stale.
 * A pending link fills the field and submits itself unless a stored key would be replaced.
 */
#include "app/features/key/key_screen.h"

#include <QDebug>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <utility>
#include <variant>

#include "app/config/external_opener.h"
#include "app/container/app_container.h"
#include "app/container/run_unawaited.h"
#include "app/features/key/key_field.h"
#include "app/features/key/key_orb.h"
#include "app/l10n/app_localizations.h"
#include "app/platform/platform_entries.h"
#include "app/routing/entry_notifier.h"
#include "app/routing/routing_entries.h"
#include "app/subscription/subscription_entries.h"
#include "app/theme/motion.h"
#include "app/theme/qox_theme.h"
#include "app/theme/text_style.h"
#include "app/views/contact_line.h"
#include "app/views/language_pair.h"
#include "app/views/live_region.h"
#include "app/views/localizations_of.h"
#include "app/views/measured_views.h"
#include "app/views/qox_button.h"
#include "app/views/qox_wordmark.h"
#include "app/views/scroll_column.h"
#include "app/views/styled_label.h"
#include "app/views/telegram_button.h"
#include "core/manifest/manifest_urls.h"
#include "core/runtime/domain_error.h"
#include "core/subscription/import_outcome.h"
#include "core/subscription/subscription_service.h"

namespace qox::app {

namespace {

// Built on the first call and then shared, since the curve is read on each tick. It is symmetric
// about its middle, so half way in gives half way out.
const QEasingCurve& keyPulseCurve() {
  static const QEasingCurve curve = cubicBezier(0.42, 0, 0.58, 1);
  return curve;
}

const QEasingCurve& keyGrowCurve() {
  static const QEasingCurve curve = cubicBezier(0.25, 0, 0.2, 1);
  return curve;
}

const QEasingCurve& keyFadeCurve() {
  static const QEasingCurve curve = cubicBezier(0.25, 0.1, 0.25, 1);
  return curve;
}

// An import failure's text without the key: neither what the user typed nor the addresses made
// of it reach the debug console.
QString keyScreenRedacted(QString text, const QString& key, const QList<QUrl>& urls) {
  const QString hidden = QStringLiteral("<redacted>");
  // Whole addresses go first: replacing the key inside them earlier would keep them from matching
  // and leave the rest of the address in the text.
  for (const QUrl& url : urls) {
    for (const QString& form : {url.toString(QUrl::FullyEncoded), url.toString()}) {
      if (!form.isEmpty()) text.replace(form, hidden);
    }
    // The last part of the path is hidden on its own too, in case the error quotes only that.
    // Empty parts are skipped, so "/a/abcdefgh/" gives "abcdefgh"; a part under 8 characters is
    // left, as it could match ordinary words in the message.
    const QString last = url.path().section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
    if (last.size() >= 8) text.replace(last, hidden);
  }
  if (!key.isEmpty()) text.replace(key, hidden);
  return text;
}

// The label has no parent yet; adding it to the form's layout gives it one, which then owns it.
StyledLabel* keyScreenLabel(const TextStyle& style, const QString& name, Qt::Alignment align) {
  auto* label = new StyledLabel(style);
  label->setObjectName(name);
  label->setWordWrap(true);
  label->setAlignment(align);
  return label;
}

}  // namespace

// Builds the widgets first, then the subscriptions that use them, and fills in texts and state
// last. _retext() and _sync() touch nearly every child, so neither may run before the children
// exist.
KeyScreen::KeyScreen(AppContainer& ref, Callbacks callbacks, std::shared_ptr<FrameClock> frames,
                     std::optional<QUrl> terms, std::optional<QUrl> support, QWidget* parent)
    : QWidget(parent),
      _ref(ref),
      _callbacks(std::move(callbacks)),
      _frames(frames ? std::move(frames) : std::make_shared<PaintFrameClock>(ref.scheduler())),
      _termsUrl(std::move(terms)) {
  setObjectName(QStringLiteral("key-screen"));
  setAutoFillBackground(true);
  const QoxColorScheme& colors = qoxTheme().colorScheme;
  const State<bool>& motion = motionOn(ref);
  _motion = motion.get();
  _pulse = std::make_unique<AnimationController>(ref.scheduler(), kPulse, motion, this);
  _grow = std::make_unique<AnimationController>(ref.scheduler(), kGrow, motion, this);
  _fade = std::make_unique<AnimationController>(ref.scheduler(), kFade, motion, this);

  const ScrollColumn scroll = makeScrollColumn(this);
  _scroll = scroll.area;
  _scroll->setObjectName(QStringLiteral("key-body"));
  _bodyLayout = scroll.layout;
  _bodyLayout->setSpacing(0);

  _wordmark = new QoxWordmark(kWordmarkHeight, colors.onSurface);
  _wordmark->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  _bodyLayout->addWidget(_wordmark, 0, Qt::AlignHCenter);
  _orb = new KeyOrb;
  _bodyLayout->addWidget(_orb);

  _form = new QWidget;
  _form->setObjectName(QStringLiteral("key-form"));
  _formLayout = new QVBoxLayout(_form);
  _formLayout->setContentsMargins(0, 0, 0, 0);
  _formLayout->setSpacing(12);
  _announcement = new LiveRegion(qoxTextStyle(1, {.color = QColor(Qt::transparent)}));
  _announcement->setObjectName(QStringLiteral("key-accepted-announcement"));
  // Zero height and transparent text keep the announcement in the form without showing it.
  _announcement->setFixedHeight(0);
  _formLayout->addWidget(_announcement);
  _heading = keyScreenLabel(qoxHeadingStyle(24, {.lineHeight = 30}), QStringLiteral("key-heading"),
                            Qt::AlignHCenter | Qt::AlignTop);
  _formLayout->addWidget(_heading);
  _formLayout->addSpacing(4);
  _field = new KeyField;
  _formLayout->addWidget(_field);
  _errorLine = new LiveRegion(qoxTextStyle(13, {.lineHeight = 18}));
  _errorLine->setObjectName(QStringLiteral("key-error"));
  _errorLine->setAlignment(Qt::AlignLeading | Qt::AlignTop);
  _formLayout->addWidget(_errorLine);
  _notice = keyScreenLabel(qoxTextStyle(14, {.color = colors.onSurfaceMuted(), .lineHeight = 20}),
                           QStringLiteral("key-replacing-notice"), Qt::AlignLeading | Qt::AlignTop);
  _formLayout->addWidget(_notice);
  _keep = new QoxButton(ButtonKind::text, QString());
  _keep->setObjectName(QStringLiteral("key-keep-current"));
  _formLayout->addWidget(_keep, 0, Qt::AlignLeft);
  _contact = new ContactLine(QString(), Qt::AlignLeft);
  _contact->setObjectName(QStringLiteral("key-contact"));
  _formLayout->addWidget(_contact);
  _connect = new QoxButton(ButtonKind::filled, QString());
  _connect->setObjectName(QStringLiteral("key-connect"));
  _connect->setKeepsColorsWhenDisabled(true);
  _formLayout->addWidget(_connect);
  _support = new TelegramButton(QString(), std::move(support), externalOpenerProvider(ref));
  _support->setObjectName(QStringLiteral("key-support"));
  _formLayout->addWidget(_support);
  _formLayout->addStretch(1);
  _terms = new QoxButton(ButtonKind::text, QString());
  _terms->setObjectName(QStringLiteral("key-terms"));
  _terms->setMinimumHeightHint(48);
  _terms->setEnabled(_termsUrl.has_value());
  _formLayout->addWidget(_terms, 0, Qt::AlignRight);
  _bodyLayout->addWidget(_form, 1);

  // Above the body, in the window's top-left corner.
  _pair = new LanguagePair(ref, this);
  _pair->raise();

  // The ball's widget is left out: it is hidden at once when another view takes over, while these
  // fade. Each widget owns its effect, and the effect stays disabled at full opacity because an
  // enabled one draws the widget through an off-screen pixmap.
  for (QWidget* faded : std::initializer_list<QWidget*>{_pair, _wordmark, _form}) {
    auto* effect = new QGraphicsOpacityEffect(faded);
    effect->setOpacity(1);
    effect->setEnabled(false);
    faded->setGraphicsEffect(effect);
    _fadeEffects.push_back(effect);
  }

  connect(_connect, &QAbstractButton::clicked, this, [this] { submit(); });
  connect(_field->edit(), &QLineEdit::returnPressed, this, [this] { submit(); });
  // textEdited is sent for the user's own changes only, so setText() and clear() from this class
  // do not run _edited() and do not drop the current generation.
  connect(_field->edit(), &QLineEdit::textEdited, this, [this] { _edited(); });
  connect(_keep, &QAbstractButton::clicked, this, [this] { _keepCurrent(); });
  connect(_terms, &QAbstractButton::clicked, this, [this] {
    if (_termsUrl) externalOpenerProvider(_ref).openExternal(*_termsUrl);
  });

  _pulseTicks = _pulse->listen([this](double) { _setBall(); });
  _growTicks = _grow->listen([this](double) { _setBall(); });
  _fadeTicks = _fade->listen([this](double) {
    const double opacity = fadeOpacity();
    for (QGraphicsOpacityEffect* effect : _fadeEffects) {
      effect->setOpacity(opacity);
      effect->setEnabled(opacity < 1);
    }
  });
  _motionWatch = motion.listen([this](bool on) {
    _motion = on;
    _syncPulse();
    _setBall();
  });
  _entryWatch =
      entryProvider(ref).state().listen([this](const EntryStatePtr&) { _followEntry(); });
  _linkWatch =
      pendingImportLinkProvider(ref).listen([this](const std::optional<std::string>& link) {
        // Clearing the link also notifies, from _submit() and _keepCurrent(); only a new link is
        // adopted.
        if (link) _adoptPending();
      });

  _retext();
  _adoptPending();
  _sync();
  _fit();
  // Asked for even without a link, because _afterFrame() also ends an earlier entry once this
  // screen has been drawn. If _adoptPending() has already asked, this does nothing.
  _askFrame();
}

KeyScreen::~KeyScreen() {
  // Comes first: a QPointer to the screen is still set while this body runs, so a coroutine
  // resumed now has to be stopped by its stale generation.
  ++_generation;
  _frame.cancel();
  _acceptWait.cancel();
  _linkWatch.cancel();
  _entryWatch.cancel();
  _motionWatch.cancel();
  _pulseTicks.cancel();
  _growTicks.cancel();
  _fadeTicks.cancel();
  // A waiting acceptance wakes later, finds the screen gone and stops.
  if (_acceptFrame) _acceptFrame->setValue(false);
  // The controllers go after their listeners are cancelled, so no tick can reach a half-destroyed
  // screen.
  _pulse.reset();
  _grow.reset();
  _fade.reset();
}

bool KeyScreen::narrow() const { return width() <= kNarrowWindow; }

// The ball's scale follows from the phase and the controllers alone, so it can be recomputed at
// any time. Without motion a check shows the steady low size.
double KeyScreen::ballScale() const {
  switch (_phase) {
    case Phase::idle:
      return KeyOrb::kIdleScale;
    case Phase::checking: {
      if (!_motion) return kPulseLow;
      const double t = _pulse->value();
      const double span = kPulseHigh - kPulseLow;
      // One turn goes up and back: 0 gives kPulseLow, 0.25 the middle, 0.5 kPulseHigh and 1
      // kPulseLow again, so repeating it shows no jump.
      if (t <= 0.5) return kPulseLow + span * keyPulseCurve().valueForProgress(t * 2);
      return kPulseHigh - span * keyPulseCurve().valueForProgress(t * 2 - 1);
    }
    case Phase::accepted:
      // Grows from the size the ball had on acceptance to full size: progress 0 gives _growFrom
      // and 1 gives 1.
      return _growFrom + (1 - _growFrom) * keyGrowCurve().valueForProgress(_grow->value());
  }
  return KeyOrb::kIdleScale;
}

double KeyScreen::fadeOpacity() const {
  return 1 - keyFadeCurve().valueForProgress(std::clamp(_fade->value(), 0.0, 1.0));
}

void KeyScreen::submit() {
  // The accepted key is on its way to the home screen; nothing starts again here.
  if (_phase == Phase::accepted) return;
  // The lambda only calls the member coroutine and is not one itself, so the coroutine does not
  // depend on the lambda's captures staying alive.
  runUnawaited([this] { return _submit(); }, QStringLiteral("key: "));
}

// One check from start to finish. Everything needed after the wait is a local or goes through
// self, because the screen may be destroyed while the service works.
QCoro::Task<> KeyScreen::_submit() {
  AppContainer& ref = _ref;
  // Submitting uses up the pending link, whatever the field holds, so it is not adopted again
  // later.
  pendingImportLinkProvider(ref).set(std::nullopt);
  const QString key = _field->edit()->text().trimmed();
  if (key.isEmpty()) {
    _error = KeyErrorKind::empty;
    _sync();
    co_return;
  }
  const QList<QUrl> urls = core::manifestUrlsForKey(key);
  if (urls.isEmpty()) {
    _error = KeyErrorKind::invalid;
    _sync();
    co_return;
  }
  // Makes any earlier check stale. Return in the field can submit again during a check; the newer
  // one then owns the screen and the older result is ignored.
  const std::int64_t g = ++_generation;
  _error.reset();
  _phase = Phase::checking;
  _replacing = false;
  _sync();

  QPointer<KeyScreen> self(this);
  core::SubscriptionService& service = subscriptionServiceProvider(ref);
  core::ImportOutcome outcome;
  QString failure;
  try {
    outcome = co_await service.importManifestUrls(urls);
  } catch (...) {
    failure = keyScreenRedacted(QString::fromStdString(core::errorText(std::current_exception())),
                                key, urls);
  }
  // failure is assigned only in the catch block, so a null string means the import returned an
  // outcome.
  if (!failure.isNull()) {
    qDebug().noquote() << QStringLiteral("key: import failed: ") + failure;
    // The failure is logged in any case, but shown only if the screen still exists and this is its
    // latest check.
    if (self && self->_generation == g) {
      self->_error = KeyErrorKind::service;
      self->_phase = Phase::idle;
      self->_sync();
    }
    co_return;
  }
  if (!self || self->_generation != g) co_return;

  if (std::holds_alternative<core::ImportCommitted>(outcome)) {
    co_await self->_accept(g);
    co_return;
  }
  self->_phase = Phase::idle;
  bool noAccess = false;
  if (const auto* refused = std::get_if<core::ImportRefused>(&outcome)) {
    const core::SubscriptionSnapshotRef& snapshot = refused->snapshot;
    // A refusal without a snapshot counts as unreachable and so ends as the service error.
    const core::SubscriptionPhase phase =
        snapshot ? snapshot->phase() : core::SubscriptionPhase::unreachable;
    switch (phase) {
      case core::SubscriptionPhase::rejected:
        self->_error = KeyErrorKind::invalid;
        break;
      case core::SubscriptionPhase::deviceLimit:
        self->_error = KeyErrorKind::limit;
        break;
      case core::SubscriptionPhase::inactive:
        // An inactive subscription splits in two: with a manifest the key is shown as invalid;
        // without one there is no error line and the owner is told through onNoAccess.
        if (snapshot->manifest()) {
          self->_error = KeyErrorKind::invalid;
        } else {
          self->_error.reset();
          noAccess = true;
        }
        break;
      default:
        self->_error = KeyErrorKind::service;
        break;
    }
  } else {
    // Superseded: a newer import or forget took over; nothing to explain.
    self->_error.reset();
  }
  self->_sync();
  // Called after _sync(), so the screen is already idle again and its button enabled when the
  // owner reacts.
  if (noAccess && self->_callbacks.onNoAccess) self->_callbacks.onNoAccess();
}

// Plays the acceptance: grow the ball, wait for it to be drawn at full size, arm the drop from
// where it stands, then report. Without motion it ends the entry and reports at once. A newer
// generation here or in the entry ends it without a report.
QCoro::Task<> KeyScreen::_accept(std::int64_t g) {
  AppContainer& ref = _ref;
  EntryNotifier& entry = entryProvider(ref);
  // Read before _sync(), which rescales the ball for the new phase; read later, the growth would
  // not start from the size the user last saw.
  _growFrom = _orb->scale();
  _phase = Phase::accepted;
  _field->edit()->clear();
  _field->edit()->clearFocus();
  _sync();
  const std::int64_t e = entry.beginGrowing();
  // Taken once, so a motion setting changed during the wait cannot switch this run to the other
  // path half way.
  const bool motion = _motion;
  QPointer<KeyScreen> self(this);
  if (motion) {
    _grow->setValue(0);
    _grow->forward();
    co_await ref.scheduler().sleep(keyRevealDuration);
  } else {
    _grow->setValue(1);
  }
  // Holds while the screen exists, no edit, submit or link has come since, and the entry is still
  // the one begun above. The screen is tested first, as the rest reads its members.
  auto current = [&] { return self && self->_generation == g && entry.current().generation == e; };
  if (!current()) co_return;
  if (!motion) {
    entry.cancel();
    if (self->_callbacks.onAccepted) self->_callbacks.onAccepted();
    co_return;
  }
  // The gate is shared by this coroutine, the frame callback and the screen. The callback opens it
  // with true; the destructor sets false, so the wait ends even if no frame comes.
  auto gate = std::make_shared<core::OneShot<bool>>(ref.scheduler());
  self->_acceptFrame = gate;
  self->_acceptWait = self->_frames->afterNextFrame(*self->_orb, [gate] { gate->setValue(true); });
  const bool drawn = co_await gate->wait();
  if (!drawn || !current()) co_return;
  // Lets go of the used gate, so the destructor does not set it a second time.
  self->_acceptFrame.reset();
  // If the ball cannot be measured, no drop is armed, but the acceptance is still reported.
  if (const std::optional<QRectF> ball = globalRectOf(QString::fromLatin1(KeyOrb::kKey))) {
    entry.armDrop(*ball);
  }
  if (self->_callbacks.onAccepted) self->_callbacks.onAccepted();
}

// Puts a waiting link into the field and returns the screen to idle from any phase. The link
// itself stays pending until a submit or _keepCurrent() clears it.
void KeyScreen::_adoptPending() {
  const std::optional<std::string> link = pendingImportLinkProvider(_ref).get();
  if (!link) return;
  // A check under way is dropped with its generation.
  const std::int64_t g = ++_generation;
  _grow->stop();
  _pulse->stop();
  _phase = Phase::idle;
  _field->edit()->setText(QString::fromStdString(*link));
  const core::SubscriptionPhase stored = subscriptionSnapshotProvider(_ref).get()->phase();
  // With a key already stored the notice and the keep button appear and the user has to press
  // Connect. With nothing stored, or storage that failed, the link is submitted without asking.
  _replacing =
      stored != core::SubscriptionPhase::empty && stored != core::SubscriptionPhase::storageFailure;
  _sync();
  if (!_replacing) {
    // Remembers the generation and not just a flag: if the user types, or another link arrives
    // before the frame, the numbers differ and this submit is skipped.
    _submitAfterFrame = g;
    _askFrame();
  }
}

// One frame request serves both uses, the first-frame work and the delayed submit, so a second
// call while one is waiting adds nothing.
void KeyScreen::_askFrame() {
  if (_frame.active()) return;
  _frame = _frames->afterNextFrame(*_orb, [this] { _afterFrame(); });
}

void KeyScreen::_afterFrame() {
  // Cleared first, so that _askFrame() sees no active request and can make a new one from here on.
  _frame = core::Subscription();
  if (!_firstFrameSeen) {
    _firstFrameSeen = true;
    // Done once, and before the submit below, so it cannot end an entry that this screen's own
    // acceptance begins.
    entryProvider(_ref).cancel();
  }
  if (const std::optional<std::int64_t> adopted = std::exchange(_submitAfterFrame, std::nullopt)) {
    // Unless the user has changed the field meanwhile.
    if (*adopted == _generation) submit();
  }
}

void KeyScreen::_edited() {
  // Drops a running check and a planned automatic submit alike, since both compare their
  // generation with this one.
  ++_generation;
  // Only the invalid error speaks of the text being changed; other errors stay until the next
  // submit.
  if (_error == KeyErrorKind::invalid) _error.reset();
  // The check under way is dropped: the screen is ready for the edited key.
  if (_phase == Phase::checking) _phase = Phase::idle;
  _sync();
}

void KeyScreen::_keepCurrent() {
  pendingImportLinkProvider(_ref).set(std::nullopt);
  if (_callbacks.onKeepCurrent) _callbacks.onKeepCurrent();
}

void KeyScreen::_followEntry() {
  const EntryPhase phase = entryProvider(_ref).current().phase;
  const bool handedOver = phase == EntryPhase::dropping || phase == EntryPhase::revealing;
  // An accepted screen is leaving: it does not come back when the entry ends.
  const bool faded = handedOver || (_faded && _phase == Phase::accepted);
  // A step from dropping to revealing gives the same answer and stops here, so the fade is not
  // started over.
  if (faded == _faded) return;
  _faded = faded;
  _orb->setBallHidden(faded);
  if (faded) {
    _fade->forward();
  } else {
    // Coming back is immediate: progress 0 means full opacity.
    _fade->setValue(0);
  }
}

// Safe to call repeatedly: a pulse already running is left alone, so a later _sync() during the
// check does not throw it back to its start.
void KeyScreen::_syncPulse() {
  const bool wanted = _phase == Phase::checking && _motion;
  if (wanted && !_pulse->isAnimating()) {
    _pulse->setValue(0);
    _pulse->repeat();
  } else if (!wanted && _pulse->isAnimating()) {
    _pulse->stop();
  }
}

void KeyScreen::_setBall() { _orb->setScale(ballScale()); }

// Brings the controls in line with _phase, _error and _replacing. It may run at any time and as
// often as needed, so code that changes one of them calls it afterwards.
void KeyScreen::_sync() {
  const AppLocalizations& l10n = localizationsOf(*this);
  const QoxColorScheme& colors = qoxTheme().colorScheme;
  const bool contact = _error && keyErrorOffersContact(*_error);

  if (_phase != Phase::idle && _connect->hasFocus()) {
    // Not on to the next control: back to the field, or nowhere once the key is accepted.
    if (_phase == Phase::checking) {
      _field->edit()->setFocus(Qt::OtherFocusReason);
    } else {
      _connect->clearFocus();
    }
  }
  _connect->setEnabled(_phase == Phase::idle);
  switch (_phase) {
    case Phase::idle:
      _connect->setText(l10n.pick("Connect", "Подключиться"));
      break;
    case Phase::checking:
      _connect->setText(l10n.pick("Checking your key…", "Проверяем ключ…"));
      break;
    case Phase::accepted:
      _connect->setText(l10n.pick("Key accepted", "Ключ принят"));
      break;
  }
  _field->edit()->setReadOnly(_phase == Phase::accepted);
  if (_phase == Phase::accepted) _field->edit()->deselect();
  // An empty optional equals no kind, so this is false without an error. Of the four kinds only
  // invalid tints the border and colours the line; the others use the muted colour.
  _field->setErrorShown(_error == KeyErrorKind::invalid);

  _errorLine->setTextStyle(qoxTextStyle(
      13, {.color = _error == KeyErrorKind::invalid ? colors.error : colors.onSurfaceMuted(),
           .lineHeight = 18}));
  _errorLine->setMessage(_error ? keyErrorText(*_error, l10n) : QString());
  // The line keeps 40 px even when empty, so a short error does not push the form down. With the
  // contact line below it, it shrinks to its text.
  _errorLine->setMinimumHeight(contact ? 0 : 40);

  _notice->setVisible(_replacing);
  _keep->setVisible(_replacing);
  _contact->setVisible(contact);
  if (contact) {
    _contact->setLeadText(_error == KeyErrorKind::limit
                              ? l10n.pick("Contact us", "Напиши нам")
                              : l10n.pick("or contact us", "или напиши нам"));
  }
  _support->setVisible(!contact);
  _announcement->setMessage(_phase == Phase::accepted ? l10n.pick("Key accepted", "Ключ принят")
                                                      : QString());
  // The pulse is settled before the ball is set: a new check resets it to 0, and the ball then
  // takes the low size at once.
  _syncPulse();
  _setBall();
}

// Sets the texts that depend on the language alone and leaves those that also depend on the state
// to _sync(), so a change of language during a check keeps the right button text.
void KeyScreen::_retext() {
  const AppLocalizations& l10n = localizationsOf(*this);
  _heading->setText(l10n.pick("Sign in with a key", "Войти по ключу"));
  _field->edit()->setPlaceholderText(l10n.pick("Paste your key", "Вставь ключ"));
  _field->edit()->setAccessibleName(l10n.pick("Paste your key", "Вставь ключ"));
  _notice->setText(l10n.pick("This key replaces your current one. Tap Connect to accept it.",
                             "Этот ключ заменит текущий. Нажми «Подключиться», чтобы принять."));
  _keep->setText(l10n.pick("Keep current key", "Оставить текущий ключ"));
  _support->setLabel(l10n.pick("Get a key in Telegram", "Получить ключ в ТГ"));
  _terms->setText(l10n.pick("Terms of use", "Условия использования"));
  _sync();
}

// Lays out for the current width. The column is centred and capped at kMaxWidth: below the cap the
// inset equals side, above it half of the remaining width. With side 16 and 320 px, the column is
// at most 288 and the inset at least 16.
void KeyScreen::_fit() {
  const bool small = narrow();
  const int side = small ? 16 : 24;
  const int column = std::min(width() - 2 * side, kMaxWidth);
  const int inset = std::max(side, (width() - column) / 2);
  // Room at the top for the language pair in the corner.
  _bodyLayout->setContentsMargins(inset, LanguagePair::kRowHeight + (small ? 12 : 20), inset,
                                  small ? 8 : 12);
  _field->setCompact(small);
  const int buttonHeight = small ? 50 : 52;
  _connect->setMinimumHeightHint(buttonHeight);
  _connect->setFixedHeight(buttonHeight);
  // The scroll area and the language pair are placed by hand, as the pair lies over the body and
  // not in its layout.
  _scroll->setGeometry(rect());
  _pair->move(small ? 12 : 16, small ? 8 : 12);
  _pair->resize(_pair->sizeHint());
}

void KeyScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _fit();
}

void KeyScreen::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LocaleChange) _retext();
}

}  // namespace qox::app
