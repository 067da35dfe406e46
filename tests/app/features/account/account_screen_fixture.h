#pragma once

#include <QSize>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

#include "app/config/launch_external.h"
#include "app/shell/overlay_host.h"
#include "app/views/announcer.h"
#include "tests/app/account/account_fixture.h"
#include "tests/app/ui_kit/screen_test.h"

namespace qox::app::testing {

// Every link a screen handed to the launcher, with its mode; it answers `opens`.
struct RecordingLauncher {
  struct Launch {
    QUrl uri;
    LaunchMode mode;
  };
  std::vector<Launch> launched;
  bool opens = true;
};

// The account screens over the account fixture's real controller, tunnel controller and
// subscription, with the account service scripted: a host window (its locale the test's
// language), the overlay layer over the container's router, motion off, a recording launcher
// and announcer, and screenshots into the artifacts folder.
class AccountScreenTest : public AccountFixture {
 public:
  AccountScreenTest();
  ~AccountScreenTest() override;

  // Puts the view into the host window at the size and shows it; the host owns it.
  QWidget* mount(QWidget* view, QSize size = QSize(390, 720));
  QWidget& host() { return *_host; }
  OverlayHost& overlays();
  void resizeHost(QSize size);
  // "en" or "ru": the preferences and the host window's locale.
  void setLanguage(const QString& code);
  QString language() const;
  // Runs queued work and delivers posted events; advance moves virtual time first.
  void settleUi();
  void advanceUi(core::Duration d);
  // A left click at the widget's centre, through its window.
  void click(QWidget* widget);
  // The top overlay's view as the type; null when another or none is on top.
  template <typename View>
  View* topOverlay() {
    return _overlays ? dynamic_cast<View*>(_overlays->topView()) : nullptr;
  }
  // A new container with no saved session, and a new overlay layer over its router (for the
  // next case of a table; views of the old container must be gone).
  void renew();
  // Pushes the account route and answers its page key.
  std::uint64_t pushAccountPage();
  // Saves the host window as <artifacts>/screens/<name>-<language>-<w>x<h>.png.
  QString screenshot(const QString& name);
  // In the current language, from the smallest window to a wide one: every text whole, and
  // the screenshots (expectWholeAtEverySize of the screen test kit).
  void expectWholeAtEverySize(const QString& name, bool scrollsAtDefault = false);

  std::shared_ptr<FakePlatformAnimations> animations =
      std::make_shared<FakePlatformAnimations>(true);
  std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
  RecordingAnnouncer announcer;

 private:
  std::unique_ptr<QWidget> _host;
  OverlayHost* _overlays = nullptr;
  Announcer::Override _announcerInPlace{announcer};
};

}  // namespace qox::app::testing
