#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

#include "app/config/license_registry.h"
#include "app/container/state.h"
#include "app/feature_records/ios_account.h"
#include "tests/app/ui_kit/screen_test.h"

namespace qox::app::testing {

// The account as the menu reads it: the test sets its state and counts its refreshes.
class FakeAccount final : public AccountStateSource {
 public:
  FakeAccount() {
    IosAccess access;
    access.legalRequired = false;
    IosAccountState signedIn;
    signedIn.access = access;
    cell.set(signedIn);
  }
  const State<IosAccountState>& state() const override { return cell; }
  QCoro::Task<> refresh() override {
    ++refreshes;
    co_return;
  }
  QCoro::Task<> checkDeletion() override { co_return; }

  void setError(std::optional<std::string> error) {
    IosAccountState next = cell.get();
    next.error = std::move(error);
    cell.set(next);
  }

  State<IosAccountState> cell;
  int refreshes = 0;
};

// Screens of the menu over a container whose account is signed in (or whose build has no
// sign-in), with the overlay layer over the host.
class MenuTest : public ScreenTest {
 protected:
  MenuTest() {
    moreOverrides = [this](Overrides& overrides) {
      overrides.accountState = account;
      BuildFlags flags;
      flags.iosAccountEnabled = signIn;
      overrides.buildFlags = flags;
      if (supportUrl) overrides.supportUrl = *supportUrl;
      overrides.licenseRegistry = licenses;
    };
  }

  // A page under the overlays, as the home screen's placeholder stands under the menu.
  QWidget* mountPage(QSize size = QSize(390, 720)) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("menu-test-page"));
    mount(page, size);
    overlays();
    settle();
    return page;
  }

  // The named widget in the top overlay.
  static OverlayOptions asSheet() {
    OverlayOptions options;
    options.kind = OverlayKind::sheet;
    return options;
  }

  template <typename T = QWidget>
  T* inTop(const QString& name) {
    QWidget* top = overlays().topView();
    return top ? top->findChild<T*>(name) : nullptr;
  }

  std::shared_ptr<FakeAccount> account = std::make_shared<FakeAccount>();
  // Read when the container is made.
  bool signIn = true;
  std::optional<std::optional<QUrl>> supportUrl;
  std::shared_ptr<const LicenseRegistry> licenses;
};

}  // namespace qox::app::testing
