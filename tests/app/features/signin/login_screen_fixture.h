#pragma once

#include <QSize>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <vector>

#include "app/features/signin/ios_login_screen.h"
#include "app/views/announcer.h"
#include "tests/app/account/account_fixture.h"

namespace qox::app::testing {

// The sign-in screen's widgets over the real account controller in a root container (the
// account service scripted, or the stand-in), in a host window on the offscreen platform:
// motion off, a recording link launcher and announcer, screenshots into the artifacts folder.
class LoginScreenFixture : public AccountFixture {
 public:
  struct Announced {
    QString source;
    QString text;
  };
  class RecordingAnnouncer final : public Announcer {
   public:
    void announce(QWidget& source, const QString& text) override {
      announced.push_back({source.objectName(), text});
    }
    std::vector<Announced> announced;
  };
  struct Launches {
    std::vector<QUrl> opened;
    bool opens = true;
  };

  LoginScreenFixture();
  ~LoginScreenFixture() override;

  // The screen in the host at the size, shown.
  IosLoginScreen* open(bool legal, QSize size = QSize(360, 720));
  // Puts any view into the host instead.
  QWidget* mount(QWidget* view, QSize size);
  void resizeHost(QSize size);
  // The language the host's views are built in ("en" or "ru"), also the app's preference.
  void setLanguage(const QString& code);
  // Delivers queued work and posted events.
  void settleUi();
  void advanceUi(core::Duration d);
  // A left click through the window at the widget's centre.
  void click(QWidget* widget);
  // Types into a line edit that has focus.
  void type(QWidget* widget, const QString& text);
  void press(QWidget* widget, Qt::Key key);
  // Saves <artifacts>/screens/<name>-<lang>-<w>x<h>.png.
  QString screenshot(const QString& name);
  // In English and Russian, from the smallest window to a wide one: every text whole, no scroll
  // bar at the default size, and the screenshots; ends in the language and size it began.
  void shootEverywhere(const QString& name);

  std::unique_ptr<QWidget> host;
  IosLoginScreen* screen = nullptr;
  std::shared_ptr<Launches> launches = std::make_shared<Launches>();
  RecordingAnnouncer announcer;

 private:
  Announcer::Override _announcerInPlace{announcer};
  QString _language = QStringLiteral("en");
};

}  // namespace qox::app::testing
