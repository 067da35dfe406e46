#pragma once

#include <QEasingCurve>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/container/state.h"
#include "app/routing/entry_state.h"
#include "app/tunnel/home_issue.h"
#include "app/tunnel/pending_kind.h"
#include "core/catalog/location.h"
#include "core/engine/tunnel_state.h"
#include "core/runtime/subscription.h"
#include "core/runtime/time.h"

class QGraphicsOpacityEffect;
class QScrollArea;
class QVBoxLayout;

namespace qox::app {

class AnimationController;
class AppContainer;
class AutoExitLocation;
class CountryCard;
class HomeScene;
class IosIssueActions;
class IssueBlock;
class LanguagePair;
class LiveRegion;
class QoxWordmark;
class SessionRow;
class UpdateAvailableRow;
class UpdateWindowHost;

// The width of the home screen's ball scene for the height available to the content: the
// height less 455 px (370 px in a short window) and less 96 px more while the update banner
// shows, kept between 200 px (150 px with the banner) and 300 px.
double orbWidth(double availableHeight, bool shortWindow, bool banner);

// Draws, on a worker, the ball scene's pictures for a home screen of the height that is yet to
// be shown (without the update banner), so that its first frame finds them drawn.
void prepareHomeScene(int height, double devicePixelRatio);

// The home screen, the page of "/": one ball that connects, cancels and disconnects, and around
// it what the tunnel is doing, what stands in the way, how long the session has run and which
// location is used. Top to bottom in one scrolling column at most 632 px wide: the language
// pair and the menu button, the tagline over the wordmark, the ball scene with its label, the
// spoken status (an invisible live region), the details (the update prompt's host, the issue
// help, its actions and the session row) and, unless an update is required, the location card
// over the update banner.
//
// Three controllers reveal it: the ring (900 ms, decelerating), the chrome (header and heading,
// 2 s, ease) and the details (orb label, details and bottom, ease; 300 ms, or 2 s while the
// entry animation reveals the screen). Start-up becoming ready fades the details in over 300 ms,
// unless the screen has not had its first frame yet: then they show at once, as on a screen
// made once start-up was ready. Nothing on the screen takes a press or a key while the
// entry animation runs or before start-up is ready: a raised layer over the page takes them.
// The page is see-through while the entry animation grows or drops its ball.
class HomeScreen : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxWidth = 632;
  static constexpr int kHeadingMaxWidth = 390;
  static constexpr int kDetailsMinHeight = 104;
  static constexpr int kMenuButtonSide = 44;
  static constexpr core::Duration kRing = std::chrono::milliseconds(900);
  static constexpr core::Duration kChrome = std::chrono::seconds(2);
  static constexpr core::Duration kSettle = std::chrono::milliseconds(300);
  static constexpr core::Duration kReveal = std::chrono::seconds(2);
  static constexpr const char* kMenuButtonKey = "home-menu-button";
  static constexpr const char* kStatusKey = "home-status-live";

  HomeScreen(AppContainer& ref, std::function<void()> onChangeKey, QWidget* parent = nullptr);
  ~HomeScreen() override;

  // The size classes of a window: narrow at most 360 px wide, short under 640 px high, low
  // under 720 px high.
  static bool narrowWidth(int width) { return width <= 360; }
  static bool shortHeight(int height) { return height < 640; }
  static bool lowHeight(int height) { return height < 720; }
  // The wordmark's height in the heading: 72 when low, else 83 when narrow, else 94.
  static double wordmarkHeight(bool narrow, bool low);

  // The controllers and the values they give after their curves.
  const AnimationController& ring() const { return *_ring; }
  const AnimationController& chrome() const { return *_chrome; }
  const AnimationController& details() const { return *_details; }
  double ringProgress() const;
  double chromeOpacity() const;
  double detailsOpacity() const;

  // Presses and keys are kept from the page (the entry animation runs or start-up is not done).
  bool inputBlocked() const { return _blocked; }
  // The page lets the entry animation show through.
  bool seeThrough() const { return _seeThrough; }
  // The ball scene's width now.
  double currentOrbWidth() const { return _orbWidth; }

  HomeScene* scene() const { return _scene; }
  LiveRegion* statusRegion() const { return _status; }
  QWidget* header() const { return _header; }
  QWidget* heading() const { return _heading; }
  QWidget* menuButton() const { return _menuButton; }
  QWidget* detailsBlock() const { return _detailsBlock; }
  QWidget* bottomBlock() const { return _bottomBlock; }
  IssueBlock* issueBlock() const { return _issueBlock; }
  // Null when the account mode is off.
  IosIssueActions* issueActions() const { return _issueActions; }
  SessionRow* sessionRow() const { return _sessionRow; }
  CountryCard* countryCard() const { return _countryCard; }
  UpdateAvailableRow* updateRow() const { return _updateRow; }
  QWidget* inputBlocker() const { return _blocker; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _onBallTap();
  void _openMenu();
  void _openLocations();
  // Takes every source again and brings the views up to date.
  void _rebuild();
  void _applyLocation();
  void _applyScene();
  void _placeScene();
  void _applyOpacities();
  void _applySizes();
  void _onEntry(const EntryStatePtr& next);
  void _onStartup(bool ready);
  void _startReveal();
  void _startSettle();
  void _showEverything();
  std::optional<std::uint64_t> _topPage() const;

  AppContainer& _ref;
  std::function<void()> _onChangeKey;
  bool _motion = true;
  bool _blocked = false;
  bool _seeThrough = false;
  double _orbWidth = 300;
  EntryPhase _entryPhase = EntryPhase::idle;
  bool _startupReady = false;
  // Whether the screen has had its first frame.
  bool _painted = false;
  // Which run of the details controller is under way: only the reveal's natural end finishes
  // the entry animation.
  enum class DetailsRun { none, reveal, settle };
  DetailsRun _detailsRun = DetailsRun::none;
  std::optional<HomeIssue> _issue;
  std::optional<PendingKind> _kind;
  core::TunnelState _state = core::TunnelState::disconnected;

  std::unique_ptr<AnimationController> _ring;
  std::unique_ptr<AnimationController> _chrome;
  std::unique_ptr<AnimationController> _details;
  QEasingCurve _ringCurve;
  QEasingCurve _easeCurve;
  // Held only while the saved location is not in the catalog.
  std::unique_ptr<AutoExitLocation> _autoExit;

  QScrollArea* _scroll = nullptr;
  QWidget* _column = nullptr;
  QVBoxLayout* _columnLayout = nullptr;
  QWidget* _content = nullptr;
  QWidget* _header = nullptr;
  LanguagePair* _pair = nullptr;
  QWidget* _menuButton = nullptr;
  QWidget* _heading = nullptr;
  QWidget* _sceneSlot = nullptr;
  HomeScene* _scene = nullptr;
  LiveRegion* _status = nullptr;
  QWidget* _detailsBlock = nullptr;
  QVBoxLayout* _detailsLayout = nullptr;
  UpdateWindowHost* _updateHost = nullptr;
  IssueBlock* _issueBlock = nullptr;
  IosIssueActions* _issueActions = nullptr;
  QWidget* _sessionGap = nullptr;
  SessionRow* _sessionRow = nullptr;
  QWidget* _bottomBlock = nullptr;
  CountryCard* _countryCard = nullptr;
  UpdateAvailableRow* _updateRow = nullptr;
  QWidget* _blocker = nullptr;
  std::vector<QGraphicsOpacityEffect*> _chromeEffects;
  std::vector<QGraphicsOpacityEffect*> _detailsEffects;

  std::vector<core::Subscription> _watching;
  core::Subscription _autoExitValue;
  core::Subscription _lifecycle;
  core::Subscription _detailsDone;
  std::vector<core::Subscription> _ticks;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace qox::app
