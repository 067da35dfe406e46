/*
 * Builds the home page and keeps it in step with the app's state. The constructor lays out the
 * header, heading, ball scene, details and bottom card once, then subscribes to the providers;
 * nearly all changes end in _rebuild, which reads the current values afresh and pushes them into
 * the views. Three animation controllers hold the progress of the ring, the header with the
 * heading, and the details, and their ticks reach the views through _applyOpacities and
 * _applyScene. The entry phase and start-up readiness decide which animation runs and whether a
 * blocker covers the page. Sizes must be worked out before the scene is updated, because the scene
 * takes its width from _applySizes.
 */
#include "app/features/home/home_screen.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/container/app_container.h"
#include "app/container/container_entries.h"
#include "app/container/run_unawaited.h"
#include "app/features/home/country_card.h"
#include "app/features/home/home_scene.h"
#include "app/features/home/home_view.h"
#include "app/features/home/ios_issue_actions.h"
#include "app/features/home/issue_block.h"
#include "app/features/home/orb_scene.h"
#include "app/features/home/session_row.h"
#include "app/features/location/location_title.h"
#include "app/features/location/server_sheet.h"
#include "app/features/menu/menu_sheet.h"
#include "app/features/update/update_available_row.h"
#include "app/features/update/update_window_host.h"
#include "app/l10n/app_localizations.h"
#include "app/orb/orb_layers.h"
#include "app/prefs/prefs_entries.h"
#include "app/routing/entry_notifier.h"
#include "app/routing/router.h"
#include "app/routing/routing_entries.h"
#include "app/startup/startup_entries.h"
#include "app/startup/startup_notifier.h"
#include "app/subscription/subscription_entries.h"
#include "app/supervision/auto_exit_location.h"
#include "app/supervision/supervision_entries.h"
#include "app/theme/animation_controller.h"
#include "app/theme/motion.h"
#include "app/theme/qox_theme.h"
#include "app/theme/text_style.h"
#include "app/tunnel/home_actions.h"
#include "app/tunnel/tunnel_entries.h"
#include "app/update/update_entries.h"
#include "app/update/update_flow_notifier.h"
#include "app/views/language_pair.h"
#include "app/views/live_region.h"
#include "app/views/localizations_of.h"
#include "app/views/painted_control.h"
#include "app/views/qox_wordmark.h"
#include "app/views/scroll_column.h"
#include "core/engine/session_clock.h"

namespace qox::app {

namespace {

constexpr int kHomeBottomGap = 8;
// The gap at the heading's full size; HomeHeadingBox::fit scales it together with the wordmark.
constexpr int kHomeHeadingGap = 6;
// The session row stands 24 px down when it has the details to itself and 8 px under an issue;
// _rebuild switches between the two.
constexpr int kHomeSessionGapAlone = 24;
constexpr int kHomeSessionGapUnderIssue = 8;
constexpr int kHomeCardGap = 12;

// The menu button of the home header: three short bars in a 44 px square, one button for
// screen readers.
class HomeMenuGlyphButton final : public PaintedControl {
 public:
  // An empty onPress is allowed: the button still draws and takes focus, and a press does nothing.
  HomeMenuGlyphButton(std::function<void()> onPress, QWidget* parent)
      : PaintedControl(parent), _onPress(std::move(onPress)) {
    setObjectName(QString::fromLatin1(HomeScreen::kMenuButtonKey));
    setFixedSize(HomeScreen::kMenuButtonSide, HomeScreen::kMenuButtonSide);
    setCursor(Qt::PointingHandCursor);
    adoptAccessibleInterface(*this);
  }

  // Reads the language at each call and keeps no copy, so after a language change it is enough to
  // tell screen readers that the name changed.
  QString accessibleLabel() const override {
    return localizationsOf(*this).pick("Open menu", "Открыть меню");
  }

 protected:
  void activate() override {
    if (_onPress) _onPress();
  }

  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QoxColorScheme& colors = qoxTheme().colorScheme;
    if (hovered()) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(colors.raisedPanel());
      painter.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
    }
    QPen pen(colors.onSurface, 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // The bars are placed from the centre: in a 44 px square it is at 22, so the lines run from x
    // 13 to 31 at y 16, 22 and 28.
    const QPointF centre = QRectF(rect()).center();
    constexpr double kHalfBar = 9;
    constexpr double kBarStep = 6;
    for (int bar = -1; bar <= 1; ++bar) {
      const double y = centre.y() + bar * kBarStep;
      painter.drawLine(QPointF(centre.x() - kHalfBar, y), QPointF(centre.x() + kHalfBar, y));
    }
    // Drawn last so that the ring lies over the hover disc; half the height as radius makes it a
    // circle on this square button.
    focusRing().paint(painter, QRectF(rect()), height() / 2.0);
  }

  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::LocaleChange) {
      QAccessibleEvent named(this, QAccessible::NameChanged);
      QAccessible::updateAccessibility(&named);
    }
    PaintedControl::changeEvent(event);
  }

 private:
  std::function<void()> _onPress;
};

// The tagline over the wordmark: one bold, letter-spaced line drawn scaled so that it fills
// exactly the given width.
class HomeTagline final : public QWidget, public AccessibleControl {
 public:
  explicit HomeTagline(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("home-tagline"));
    adoptAccessibleInterface(*this);
  }

  static TextStyle style() {
    return qoxHeadingStyle(14, {.color = qoxTheme().colorScheme.onSurface, .letterSpacing = 2.4});
  }

  QString text() const {
    return localizationsOf(*this).pick("ONE TAP AND YOU’RE", "ОДИН КЛИК И ТЫ");
  }

  // The line's width at the style's own size, without the spacing after the last letter.
  double naturalWidth() const {
    const TextStyle s = style();
    const double advance = QFontMetricsF(s.font()).horizontalAdvance(text());
    return std::max(1.0, advance - s.letterSpacing.value_or(0));
  }
  double naturalHeight() const { return QFontMetricsF(style().font()).height(); }
  // The factor the line is drawn with to fill the width.
  double scaleFor(double width) const { return width / naturalWidth(); }

  // Stores the exact width but rounds the widget's size up, so the scaled line is not clipped.
  // With a natural width of 200, a width of 300 gives a scale of 1.5, and the height grows by the
  // same factor.
  void setLineWidth(double width) {
    _width = width;
    setFixedSize(static_cast<int>(std::ceil(width)),
                 static_cast<int>(std::ceil(naturalHeight() * scaleFor(width))));
    update();
  }
  double lineWidth() const { return _width; }

  QAccessible::Role accessibleRole() const override { return QAccessible::StaticText; }
  QString accessibleLabel() const override { return text(); }

  // Called when a new text changed the line's height.
  std::function<void()> onResized;

 protected:
  void paintEvent(QPaintEvent*) override {
    if (_width <= 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const TextStyle s = style();
    const double scale = scaleFor(_width);
    // The widget is up to a pixel wider than the line because its size was rounded up: a line of
    // 250.4 in a widget of 251 starts at 0.3.
    painter.translate((width() - _width) / 2.0, 0);
    painter.scale(scale, scale);
    painter.setFont(s.font());
    painter.setPen(s.color);
    // The painter is already scaled, so the baseline is given in the unscaled font's units.
    painter.drawText(QPointF(0, QFontMetricsF(s.font()).ascent()), text());
  }

  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::LocaleChange) {
      // The new text has another natural width, so the same line width needs another scale and
      // therefore another height. Before the first fit the width is 0 and the widget stays empty.
      setLineWidth(_width);
      if (onResized) onResized();
      QAccessibleEvent named(this, QAccessible::NameChanged);
      QAccessible::updateAccessibility(&named);
    }
    QWidget::changeEvent(event);
  }

 private:
  double _width = 0;
};

// The heading: the tagline over the wordmark, as wide as the wordmark, the whole scaled down
// to fit its box.
class HomeHeadingBox final : public QWidget {
 public:
  explicit HomeHeadingBox(QWidget* parent) : QWidget(parent), _tagline(new HomeTagline(this)) {
    setObjectName(QStringLiteral("home-heading"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(_tagline, 0, Qt::AlignHCenter);
    _gap = new QWidget(this);
    column->addWidget(_gap);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A language change alters the tagline's height without going through fit(), so the box has to
    // take its new size here.
    _tagline->onResized = [this] { _resize(); };
  }

  // The wordmark's height for the window's size class and the widest the box may be.
  void fit(double wordmarkHeight, double maxWidth) {
    const double natural = QoxWordmark::boxSize(wordmarkHeight).width();
    const double scale = std::clamp(maxWidth / natural, 0.0, 1.0);
    const double height = wordmarkHeight * scale;
    // This is called on each resize and rebuild, so an unchanged height keeps the wordmark already
    // made. The pointer is tested too, since there is none before the first call.
    if (height == _height && _wordmark) return;
    _height = height;
    const double width = QoxWordmark::boxSize(height).width();
    _tagline->setLineWidth(width);
    _gap->setFixedHeight(static_cast<int>(std::round(kHomeHeadingGap * scale)));
    // The wordmark gets its height when it is made, so a new height needs a new widget. Deleting
    // the old one also takes it out of the layout, and the new one is appended again below the
    // gap.
    delete _wordmark;
    _wordmark = new QoxWordmark(height, qoxTheme().colorScheme.onSurface, this);
    _wordmark->setObjectName(QStringLiteral("home-wordmark"));
    static_cast<QVBoxLayout*>(layout())->addWidget(_wordmark, 0, Qt::AlignHCenter);
    // A child made after the box was shown stays hidden until told.
    _wordmark->show();
    _resize();
  }

  double wordmarkHeightNow() const { return _height; }

 private:
  void _resize() {
    // The tagline can report a resize before the first fit, when there is no wordmark to measure.
    if (!_wordmark) return;
    setFixedSize(static_cast<int>(std::ceil(_tagline->lineWidth())),
                 _tagline->height() + _gap->height() + _wordmark->sizeHint().height());
  }

  HomeTagline* _tagline;
  QWidget* _gap;
  QoxWordmark* _wordmark = nullptr;
  double _height = 0;
};

// Laid over the whole page while the page must not be used: it takes every press, the wheel
// and the keys (holding the focus), so none reaches the views under it.
class HomeInputBlocker final : public QWidget {
 public:
  explicit HomeInputBlocker(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("home-input-blocker"));
    // A widget needs a focus policy or an explicit setFocus to hold the keys; _rebuild moves the
    // focus here while the page is blocked.
    setFocusPolicy(Qt::StrongFocus);
    // Paints no background of its own, so the page stays visible under it.
    setAttribute(Qt::WA_NoSystemBackground);
  }

 protected:
  // An ignored mouse, wheel or key event travels on to the parent widget; accepting it ends it
  // here.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
  void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
  void mouseMoveEvent(QMouseEvent* event) override { event->accept(); }
  void wheelEvent(QWheelEvent* event) override { event->accept(); }
  void keyPressEvent(QKeyEvent* event) override { event->accept(); }
  void keyReleaseEvent(QKeyEvent* event) override { event->accept(); }
  // Tab stays here too.
  bool focusNextPrevChild(bool) override { return true; }
};

// The widget takes ownership of the effect. It starts disabled, and setHomeFade turns it on when a
// fade needs it.
QGraphicsOpacityEffect* homeFadeOf(QWidget* widget) {
  auto* effect = new QGraphicsOpacityEffect(widget);
  effect->setEnabled(false);
  widget->setGraphicsEffect(effect);
  return effect;
}

void setHomeFade(QGraphicsOpacityEffect* effect, double opacity) {
  opacity = std::clamp(opacity, 0.0, 1.0);
  // Fully shown, the views draw directly.
  effect->setEnabled(opacity < 1);
  effect->setOpacity(opacity);
}

}  // namespace

// Makes the ball's layers ahead of the screen for the size it has without the update banner. It
// goes through the same orbWidth and sideFor as the scene, so the two sizes agree as long as the
// banner is hidden.
void prepareHomeScene(int height, double devicePixelRatio) {
  OrbLayers::prepare(OrbScene::sideFor(orbWidth(height, HomeScreen::shortHeight(height), false)),
                     devicePixelRatio);
}

// What is left of the height after the other parts, held between a lower bound and 300. At 700 px
// in a window that is not short it gives 700 - 455 = 245; with the banner 245 - 96 = 149 is raised
// to 150. At 800 px without it, 345 is cut to 300.
double orbWidth(double availableHeight, bool shortWindow, bool banner) {
  const double lower = banner ? 150 : 200;
  const double width = availableHeight - (shortWindow ? 370 : 455) - (banner ? 96 : 0);
  return std::clamp(width, lower, 300.0);
}

double HomeScreen::wordmarkHeight(bool narrow, bool low) {
  // A low window wins over the width: 72 applies whether it is narrow or not.
  if (low) return 72;
  return narrow ? 83 : 94;
}

// The views are made first, then the subscriptions, then the starting animation values, and
// _rebuild comes last: the callbacks and _rebuild use the views without checking them, apart from
// the optional issue actions.
HomeScreen::HomeScreen(AppContainer& ref, std::function<void()> onChangeKey, QWidget* parent)
    : QWidget(parent),
      _ref(ref),
      _onChangeKey(std::move(onChangeKey)),
      _ring(std::make_unique<AnimationController>(ref.scheduler(), kRing, motionOn(ref), this)),
      _chrome(std::make_unique<AnimationController>(ref.scheduler(), kChrome, motionOn(ref), this)),
      _details(
          std::make_unique<AnimationController>(ref.scheduler(), kSettle, motionOn(ref), this)),
      _ringCurve(cubicBezier(0.0, 0.0, 0.2, 1.0)),
      _easeCurve(cubicBezier(0.25, 0.1, 0.25, 1.0)) {
  setObjectName(QStringLiteral("home-screen"));
  // It fills its whole box (unless it shows through, below): nothing under it is painted for
  // its repaints, such as the breathing glow's.
  setAttribute(Qt::WA_OpaquePaintEvent);
  const ScrollColumn scroll = makeScrollColumn(this);
  _scroll = scroll.area;
  _scroll->setObjectName(QStringLiteral("home-scroll"));
  _column = scroll.column;
  _columnLayout = scroll.layout;

  _content = new QWidget;
  _content->setObjectName(QStringLiteral("home-content"));
  _content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  _content->setMaximumWidth(kMaxWidth);
  // The stretch of 1 lets the content grow with the column, so the stretches inside it can share
  // the spare height.
  _columnLayout->addWidget(_content, 1, Qt::AlignHCenter);
  auto* groups = new QVBoxLayout(_content);
  groups->setSpacing(0);

  // Top: the header and the heading.
  _header = new QWidget(_content);
  _header->setObjectName(QStringLiteral("home-header"));
  auto* headerRow = new QHBoxLayout(_header);
  headerRow->setContentsMargins(0, 0, 0, 0);
  _pair = new LanguagePair(ref, _header);
  headerRow->addWidget(_pair, 0, Qt::AlignLeft | Qt::AlignTop);
  headerRow->addStretch(1);
  _menuButton = new HomeMenuGlyphButton([this] { _openMenu(); }, _header);
  headerRow->addWidget(_menuButton, 0, Qt::AlignRight | Qt::AlignTop);
  groups->addWidget(_header);
  _heading = new HomeHeadingBox(_content);
  groups->addWidget(_heading, 0, Qt::AlignHCenter);
  // No gap of its own under the heading: the scene's top is the room its glow takes when the
  // ball is out, which stays empty until then.
  groups->addStretch(1);

  // Middle: the scene, the spoken status and the details.
  // The scene's glow reaches past its square, wider than a narrow window: it stands centred
  // over a slot of its height and leaves the column's width alone.
  _sceneSlot = new QWidget(_content);
  _sceneSlot->setObjectName(QStringLiteral("home-scene-slot"));
  _sceneSlot->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  // The scene is in no layout, so it has to hear when the layout moves or resizes its slot.
  _sceneSlot->installEventFilter(this);
  groups->addWidget(_sceneSlot);
  _scene = new HomeScene(ref.scheduler(), _content);
  TextStyle silent = qoxTextStyle(1);
  silent.color = Qt::transparent;
  _status = new LiveRegion(silent, _content);
  _status->setObjectName(QString::fromLatin1(kStatusKey));
  _status->setWordWrap(false);
  _status->setFixedHeight(1);
  _status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  groups->addWidget(_status);

  _detailsBlock = new QWidget(_content);
  _detailsBlock->setObjectName(QStringLiteral("home-details"));
  _detailsBlock->setMinimumHeight(kDetailsMinHeight);
  _detailsLayout = new QVBoxLayout(_detailsBlock);
  _detailsLayout->setContentsMargins(0, 0, 0, 0);
  _detailsLayout->setSpacing(0);
  _updateHost = new UpdateWindowHost(ref, _detailsBlock);
  _detailsLayout->addWidget(_updateHost);
  _issueBlock = new IssueBlock(ref, std::nullopt, false, _detailsBlock);
  _detailsLayout->addWidget(_issueBlock);
  // Without this the pointer is not set here, which is why _rebuild tests it before use.
  if (iosAccountEnabledProvider(ref)) {
    _issueActions = new IosIssueActions(ref, std::nullopt, false, _detailsBlock);
    _detailsLayout->addWidget(_issueActions);
  }
  _sessionGap = new QWidget(_detailsBlock);
  _sessionGap->setFixedHeight(kHomeSessionGapAlone);
  _detailsLayout->addWidget(_sessionGap);
  _sessionRow = new SessionRow(ref, std::nullopt, false, _detailsBlock);
  _detailsLayout->addWidget(_sessionRow);
  _detailsLayout->addStretch(1);
  groups->addWidget(_detailsBlock);
  groups->addStretch(1);

  // Bottom: the location card and the update banner.
  _bottomBlock = new QWidget(_content);
  _bottomBlock->setObjectName(QStringLiteral("home-bottom"));
  auto* bottom = new QVBoxLayout(_bottomBlock);
  bottom->setContentsMargins(0, kHomeBottomGap, 0, 0);
  bottom->setSpacing(kHomeCardGap);
  // The card starts without a location; the _rebuild at the end of the constructor gives it the
  // current one.
  _countryCard = new CountryCard(
      std::nullopt, [this] { _openLocations(); }, {}, false);
  bottom->addWidget(_countryCard);
  _updateRow = new UpdateAvailableRow(ref);
  bottom->addWidget(_updateRow);
  groups->addWidget(_bottomBlock);

  // A child of the screen and not of the content, so it can cover the scroll area as well;
  // resizeEvent gives it its size.
  _blocker = new HomeInputBlocker(this);

  // The header and the heading fade with _chrome, the details and the bottom block with _details.
  _chromeEffects = {homeFadeOf(_header), homeFadeOf(_heading)};
  _detailsEffects = {homeFadeOf(_detailsBlock), homeFadeOf(_bottomBlock)};
  for (const AnimationController* controller : {_ring.get(), _chrome.get(), _details.get()}) {
    _ticks.push_back(controller->listen([this](double) { _applyOpacities(); }));
  }
  _detailsDone = _details->onCompleted([this] {
    // _details serves both the reveal and the settle after start-up, and only the reveal may
    // finish the entry. The exchange also clears the run, so one reveal finishes it once.
    if (std::exchange(_detailsRun, DetailsRun::none) != DetailsRun::reveal) return;
    entryProvider(_ref).finish();
  });

  // Each return of the app to the foreground may let a waiting install go on.
  _lifecycle = appResumesProvider(ref).listen(
      [this](const core::Done&) { updateFlowProvider(_ref).resumed(); });

  // The delivered value is ignored: _rebuild reads all the providers itself, so it does not matter
  // which of them changed.
  const auto rebuild = [this](const auto&) { _rebuild(); };
  _watching.push_back(homeIssueProvider(ref).listen(rebuild));
  _watching.push_back(pendingKindProvider(ref).listen(rebuild));
  _watching.push_back(connectFailureProvider(ref).listen(rebuild));
  _watching.push_back(tunnelStateProvider(ref).listen(rebuild));
  _watching.push_back(subscriptionSnapshotProvider(ref).listen(rebuild));
  _watching.push_back(selectedLocationProvider(ref).listen(rebuild));
  _watching.push_back(updateBannerVisibleProvider(ref).listen(rebuild));
  _watching.push_back(motionOn(ref).listen(rebuild));
  _watching.push_back(
      entryProvider(ref).state().listen([this](const EntryStatePtr& next) { _onEntry(next); }));
  _watching.push_back(startupProvider(ref).state().listen(
      [this](const StartupState& state) { _onStartup(state.phase == StartupPhase::ready); }));

  // The first values come from where the entry animation stands.
  _entryPhase = entryProvider(ref).current().phase;
  _startupReady = startupProvider(ref).phase() == StartupPhase::ready;
  // With no entry animation the ring, header and heading stand at once, and only the details wait
  // for start-up. In the other phases everything starts hidden and the reveal brings it in.
  if (_entryPhase == EntryPhase::idle) {
    _ring->setValue(1);
    _chrome->setValue(1);
    _details->setValue(_startupReady ? 1 : 0);
  } else {
    _ring->setValue(0);
    _chrome->setValue(0);
    _details->setValue(0);
    // The screen was made in the middle of the reveal phase, so _onEntry will see no change into
    // it and the reveal has to be started here.
    if (_entryPhase == EntryPhase::revealing) {
      // After the first frame.
      ref.scheduler().post([this, alive = std::weak_ptr<bool>(_alive)] {
        // The task may run after the screen is gone, so it holds a weak pointer and touches the
        // screen only if that can still be locked.
        if (alive.lock()) _startReveal();
      });
    }
  }
  _rebuild();
}

HomeScreen::~HomeScreen() {
  *_alive = false;
  // These callbacks capture this, so they are dropped while the members they use still exist.
  _watching.clear();
  _autoExitValue = {};
  _lifecycle = {};
}

double HomeScreen::ringProgress() const { return _ringCurve.valueForProgress(_ring->value()); }

double HomeScreen::chromeOpacity() const { return _easeCurve.valueForProgress(_chrome->value()); }

double HomeScreen::detailsOpacity() const { return _easeCurve.valueForProgress(_details->value()); }

void HomeScreen::_onBallTap() {
  // Only the container is captured, not the screen, so the operation does not depend on this
  // widget while it runs.
  AppContainer* ref = &_ref;
  // Nobody waits for the tap's outcome; a failure is only printed.
  runUnawaited([ref] { return homeActionsProvider(*ref).tapBall(homeConsentQuestion(*ref)); },
               QStringLiteral("home: the ball tap failed: "));
}

void HomeScreen::_openMenu() {
  AppContainer* ref = &_ref;
  // The operation starts at once, while the screen is still here.
  runUnawaited([this, ref] { return showMenuSheet(*ref, *this, _onChangeKey); },
               QStringLiteral("home: the menu failed: "));
}

void HomeScreen::_openLocations() {
  AppContainer* ref = &_ref;
  // The key of the top page is read at the tap, before the operation starts, and is empty when the
  // stack is.
  const std::optional<std::uint64_t> page = _topPage();
  runUnawaited([this, ref, page] { return showServerSheet(*this, *ref, page); },
               QStringLiteral("home: the location sheet failed: "));
}

std::optional<std::uint64_t> HomeScreen::_topPage() const {
  const auto& stack = routerProvider(_ref).view().get().stack;
  if (stack.empty()) return std::nullopt;
  return stack.back().key;
}

// Takes the current values from the providers and brings the whole page in line with them. It can
// be called at any time after construction and as often as needed, since it builds on no earlier
// result beyond the flags it compares.
void HomeScreen::_rebuild() {
  _motion = motionOn(_ref).get();
  _issue = homeIssueProvider(_ref).get();
  _kind = pendingKindProvider(_ref).get();
  const core::TunnelStatusPtr& status = tunnelStateProvider(_ref).get();
  // No status yet counts as disconnected.
  _state = status ? status->state : core::TunnelState::disconnected;

  _blocked = _entryPhase != EntryPhase::idle || !_startupReady;
  const bool seeThrough = _entryPhase == EntryPhase::growing || _entryPhase == EntryPhase::dropping;
  if (seeThrough != _seeThrough) {
    _seeThrough = seeThrough;
    // While the screen shows through, paintEvent fills nothing, so it may not claim to be opaque:
    // Qt would then skip what lies under it and leave old pixels.
    setAttribute(Qt::WA_OpaquePaintEvent, !_seeThrough);
    update();
  }
  // isVisibleTo also answers before the screen itself is shown, when isVisible would be false for
  // any child.
  if (_blocked != _blocker->isVisibleTo(this)) {
    _blocker->setVisible(_blocked);
    if (_blocked) {
      _blocker->raise();
      // The focus moves off the views so that no key reaches them.
      if (QWidget* focused = focusWidget(); focused && focused != _blocker) _blocker->setFocus();
    }
  }

  const std::optional<QString> engineText =
      IssueBlock::engineText(connectFailureProvider(_ref).get());
  const HomeView view{localizationsOf(*this), _issue, _kind, _state, engineText};
  _status->setMessage(view.status());
  const bool pending = _kind.has_value();
  _issueBlock->setIssue(_issue, pending, engineText);
  if (_issueActions) _issueActions->setIssue(_issue, pending);

  const bool sessionShown = view.sessionVisible();
  _sessionGap->setFixedHeight(_issue ? kHomeSessionGapUnderIssue : kHomeSessionGapAlone);
  _sessionGap->setVisible(sessionShown);
  _sessionRow->setVisible(sessionShown);
  std::optional<core::Duration> elapsed;
  // The clock is read only while the timer runs; otherwise the row gets no elapsed time.
  if (view.timerRuns()) elapsed = sessionClockProvider(_ref).elapsed();
  _sessionRow->setValues(elapsed, _issue == HomeIssue::reconnecting);

  // Hides the location card and the update row together while an update is required.
  _bottomBlock->setVisible(_issue != HomeIssue::updateRequired);
  _applyLocation();
  _applySizes();
  _applyScene();
  _applyOpacities();
}

// Shows the chosen location or, when none is selected, the one the automatic choice uses. Without
// a manifest the list of locations is empty.
void HomeScreen::_applyLocation() {
  const core::SubscriptionSnapshotRef& snapshot = subscriptionSnapshotProvider(_ref).get();
  const core::AppManifest* manifest = snapshot ? snapshot->manifest() : nullptr;
  std::vector<core::Location> locations;
  if (manifest) locations = manifest->locations();
  std::optional<core::Location> selected =
      selectedLocation(manifest, selectedLocationProvider(_ref).get());
  if (selected) {
    // The subscription goes before the object whose value it listens to.
    _autoExitValue = {};
    _autoExit.reset();
    _countryCard->setLocation(std::move(selected), std::move(locations), false);
    return;
  }
  // The location the automatic choice uses, watched only while it is the one shown.
  if (!_autoExit) {
    // Made once and kept while automatic is shown. Its callback comes back into this method, which
    // then skips this block and only reads the new value.
    _autoExit = autoExitLocationProvider(_ref);
    _autoExitValue = _autoExit->value().listen(
        [this](const std::optional<core::Location>&) { _applyLocation(); });
  }
  _countryCard->setLocation(_autoExit->value().get(), std::move(locations), true);
}

void HomeScreen::_applySizes() {
  const bool narrow = narrowWidth(width());
  const int side = narrow ? 16 : 24;
  _content->layout()->setContentsMargins(side, narrow ? 8 : 12, side, 12);
  // The space left between the side margins. Before the first real size the width can be 0 and
  // this negative, so the heading's width is raised to at least 1 below.
  const int contentWidth = std::min(width(), kMaxWidth) - 2 * side;
  const double headingWidth = std::min(kHeadingMaxWidth - 2 * side, contentWidth);
  static_cast<HomeHeadingBox*>(_heading)->fit(wordmarkHeight(narrow, lowHeight(height())),
                                              std::max(1.0, headingWidth));
  // Kept in a member because _applyScene also runs on each animation tick, where the sizes have
  // not changed.
  _orbWidth = orbWidth(height(), shortHeight(height()), updateBannerVisibleProvider(_ref).get());
}

void HomeScreen::_applyScene() {
  const HomeView view{localizationsOf(*this), _issue, _kind, _state};
  HomeSceneFields fields;
  fields.orbWidth = _orbWidth;
  fields.motion = _motion;
  fields.onBallTap = [this] { _onBallTap(); };
  fields.live = _entryPhase != EntryPhase::growing && _entryPhase != EntryPhase::dropping;
  fields.ringProgress = ringProgress();
  fields.detailsOpacity = detailsOpacity();
  _scene->setFields(view, std::move(fields));
  const QSize hint = _scene->sizeHint();
  // Both are compared because the layout could have given the slot the right height by chance
  // while its fixed height is still another. Skipping equal values avoids a new layout on each
  // animation frame.
  if (_sceneSlot->height() != hint.height() || _sceneSlot->minimumHeight() != hint.height()) {
    _sceneSlot->setFixedHeight(hint.height());
  }
  // Called directly as well as from the event filter: the scene's width can change while the slot
  // stays as it is, and then no event comes.
  _placeScene();
}

void HomeScreen::_placeScene() {
  const QSize hint = _scene->sizeHint();
  const QRect slot = _sceneSlot->geometry();
  // At least as wide as the column, so that the label under the ball has the column's width
  // even when the ball is small (the update banner shows); wider where the glow needs it.
  const int width = std::max(hint.width(), slot.width());
  // The slot and the scene share a parent, so their coordinates match. A slot at x 24 and 312 wide
  // with a scene of 400 puts the scene at 24 - 44 = -20, equally far over both sides.
  _scene->setGeometry(slot.x() + (slot.width() - width) / 2, slot.y(), width, hint.height());
}

bool HomeScreen::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _sceneSlot && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
    _placeScene();
  }
  // The slot still gets its events; they are only observed here.
  return QWidget::eventFilter(watched, event);
}

void HomeScreen::_applyOpacities() {
  for (QGraphicsOpacityEffect* effect : _chromeEffects) setHomeFade(effect, chromeOpacity());
  for (QGraphicsOpacityEffect* effect : _detailsEffects) setHomeFade(effect, detailsOpacity());
  // The ring's progress and the label's opacity reach the scene through its fields, not through an
  // effect, so each tick has to set them again.
  _applyScene();
}

void HomeScreen::_onEntry(const EntryStatePtr& next) {
  // The new phase is stored first: without motion _startReveal calls finish() straight away, and a
  // change to idle arriving from it must find revealing as the previous phase.
  const EntryPhase previous = std::exchange(_entryPhase, next->phase);
  if (next->phase == EntryPhase::revealing && previous != EntryPhase::revealing) {
    _startReveal();
  } else if (next->phase == EntryPhase::idle && previous != EntryPhase::idle &&
             previous != EntryPhase::revealing) {
    // The entry animation was cancelled.
    _showEverything();
  }
  _rebuild();
}

void HomeScreen::_onStartup(bool ready) {
  // Only the step from not ready to ready counts. During the entry animation the details are left
  // to the reveal, and _rebuild just updates the blocker.
  const bool becameReady = ready && !_startupReady;
  _startupReady = ready;
  if (becameReady && _entryPhase == EntryPhase::idle) {
    // Before its first frame the screen shows as one made once start-up was ready: nothing has
    // been seen that could fade in.
    if (_painted) {
      _startSettle();
    } else {
      _detailsRun = DetailsRun::none;
      _details->setValue(1);
    }
  }
  _rebuild();
}

void HomeScreen::_startReveal() {
  // With motion off there is no run whose end could finish the entry, so it is finished here.
  if (!motionOn(_ref).get()) {
    _detailsRun = DetailsRun::none;
    _ring->setValue(1);
    _chrome->setValue(1);
    _details->setValue(1);
    entryProvider(_ref).finish();
    return;
  }
  _ring->setValue(0);
  _ring->forward();
  _chrome->setValue(0);
  _chrome->forward();
  // The settle uses the same controller with another duration, so each run sets its own.
  _details->setDuration(kReveal);
  _details->setValue(0);
  // Set before the run starts, because the completion callback reads it to know that the entry is
  // to be finished.
  _detailsRun = DetailsRun::reveal;
  _details->forward();
}

void HomeScreen::_startSettle() {
  // Details that are already fully shown are not faded in a second time.
  if (_details->value() >= 1) return;
  _details->setDuration(kSettle);
  _detailsRun = DetailsRun::settle;
  if (!motionOn(_ref).get()) {
    _detailsRun = DetailsRun::none;
    _details->setValue(1);
    return;
  }
  _details->setValue(0);
  _details->forward();
}

void HomeScreen::_showEverything() {
  // Cleared first, so that a completion reported by the details cannot be taken for the end of a
  // reveal.
  _detailsRun = DetailsRun::none;
  _ring->setValue(1);
  _chrome->setValue(1);
  _details->setValue(1);
}

void HomeScreen::paintEvent(QPaintEvent*) {
  // Noted even when nothing is filled; _onStartup uses it to choose between a fade and showing the
  // details at once.
  _painted = true;
  if (_seeThrough) return;
  QPainter painter(this);
  painter.fillRect(rect(), qoxTheme().scaffoldBackground);
}

void HomeScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The scroll area and the blocker are in no layout of the screen, so they are fitted here by
  // hand.
  _scroll->setGeometry(rect());
  _blocker->setGeometry(rect());
  _applySizes();
  _applyScene();
}

void HomeScreen::changeEvent(QEvent* event) {
  // The view model holds texts in the current language, so it is built again and handed to the
  // views.
  if (event->type() == QEvent::LocaleChange) _rebuild();
  QWidget::changeEvent(event);
}

}  // namespace qox::app
