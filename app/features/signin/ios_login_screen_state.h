#pragma once

#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/account/native_legal_input.h"
#include "app/feature_records/ios_account.h"
#include "core/runtime/scheduler.h"
#include "core/runtime/subscription.h"
#include "core/runtime/time.h"

namespace qox::app {

class AppContainer;
class AppLocalizations;

// What a press on one of the sign-in screen's buttons runs.
enum class IosLoginAction {
  send,           // "Get code"
  verify,         // "Sign in"
  acceptCurrent,  // "Accept and continue"
  signInAgain,
  tryAgain,
  resend,
  changeEmail,
  checkAgain,
};

// One button as the screen shows it now.
struct IosLoginButton {
  IosLoginAction action = IosLoginAction::send;
  QString label = {};
  bool enabled = false;
  // The filled primary button; the others are text buttons.
  bool primary = false;

  bool operator==(const IosLoginButton&) const = default;
};

// Everything the sign-in screen shows, made from its state on every rebuild.
struct IosLoginLook {
  QString title;
  // Dimmed notices over the fields.
  std::optional<QString> deletedNotice;
  std::optional<QString> pendingNotice;
  // The e-mail step shows the e-mail field and the consent block; the code step the line about
  // where the code went and the code field.
  bool emailStep = true;
  bool emailReadOnly = false;
  QString codeLine;
  // The fields and the consent row take input (not busy).
  bool inputEnabled = true;
  bool consent = false;
  std::optional<QString> updateNotice;
  std::optional<QString> errorNotice;
  // In the order they stand; the primary one (when there is one) first.
  std::vector<IosLoginButton> buttons;
};

// The state of the sign-in and legal screen: the two field texts, the per-address resend
// deadlines, the step (the address the code went to), the screen's own error and request, the
// consent, the update flag and the acceptance to send with the code. It runs the revision check
// and the code request against the account service itself and hands sign-in, acceptance,
// refresh, the new sign-in and the deletion check to the account controller; it never
// navigates (the router leaves the screen when the account state says so).
//
// An error the account state carries (and its "Account deleted" notice) belongs to the address
// and the request it came from: a new code request and "Change email" leave it behind, and the
// screen shows the account state's error again only once the controller publishes a new one.
//
// Addresses are compared, requested and keyed trimmed and in lower case. A deadline is only
// ever written; it lasts as long as this state. Deadlines run on the monotonic clock, so moving
// the computer's clock neither shortens nor stretches a wait.
//
// Every asynchronous step acts, after each wait, only while the state still exists.
class IosLoginScreenState {
 public:
  // The widget side: it rebuilds from look(), moves the keyboard focus, and gives the
  // localizations the screen is built in.
  class View {
   public:
    virtual ~View() = default;
    virtual void rebuild() = 0;
    virtual void focusEmail() = 0;
    virtual void focusCode() = 0;
    virtual const AppLocalizations& localizations() const = 0;
  };

  static constexpr core::Duration kTick = std::chrono::seconds(1);
  static constexpr std::int64_t kLongestShownWait = 300;

  // legal: the legal re-acceptance mode, whose e-mail field shows the account's address.
  IosLoginScreenState(AppContainer& ref, bool legal, View& view);
  ~IosLoginScreenState();
  IosLoginScreenState(const IosLoginScreenState&) = delete;
  IosLoginScreenState& operator=(const IosLoginScreenState&) = delete;

  // The 1-second rebuild runs only while the screen is shown.
  void setShown(bool shown);
  bool ticking() const { return _ticker.active(); }

  // Field listeners.
  void emailChanged(const QString& text);
  void codeChanged(const QString& text);
  void setConsent(bool consent);

  // The operations behind the buttons and the Enter key.
  QCoro::Task<> send();
  QCoro::Task<> verify();
  QCoro::Task<> acceptCurrent();
  void changeEmail();
  QCoro::Task<> tryAgain();
  QCoro::Task<> signInAgain();
  QCoro::Task<> checkAgain();
  // Opens "terms" or "privacy" in the external browser.
  QCoro::Task<> openDocument(QString name);
  // Enter in the e-mail field.
  QCoro::Task<> emailSubmitted();
  // Runs a button's operation.
  QCoro::Task<> run(IosLoginAction action);

  IosLoginLook look() const;

  // The text of an error code.
  static QString message(const AppLocalizations& l10n, const std::string& code);
  // The address pattern ^[^\s@]+@[^\s@]+\.[^\s@]+$ (white space as ECMAScript's \s).
  static bool isEmailAddress(const QString& text);
  // Trimmed and in lower case.
  static QString normalised(const QString& address);
  // "mm:ss".
  static QString formatWait(std::int64_t seconds);

  bool legal() const { return _legal; }
  const QString& emailText() const { return _emailText; }
  const QString& codeText() const { return _codeText; }
  const std::optional<QString>& codeEmail() const { return _codeEmail; }
  const std::optional<std::string>& localError() const { return _localError; }
  bool localBusy() const { return _localBusy; }
  bool sentNow() const { return _sentNow; }
  bool consent() const { return _consent; }
  bool updateRequired() const { return _updateRequired; }
  const std::optional<NativeLegalInput>& legalInput() const { return _legalInput; }

  bool busy() const;
  std::optional<std::string> shownError() const;
  bool validEmail() const;
  bool canRequest() const;
  // Seconds until the address in play may get another code, 0 to 300.
  std::int64_t remaining() const;

 private:
  using Alive = std::shared_ptr<const bool>;

  const IosAccountState& _account() const;
  void _setAcceptLanguage();
  void _backToEmailStep();
  // What the account state says now is of the address and the request before.
  void _leaveAccountNotices();
  // The account state's error and deletion notice, unless they belong to what came before.
  const std::optional<std::string>& _accountError() const;
  bool _accountDeleted() const;
  void _setDeadline(const QString& address, std::int64_t seconds);
  void _changed() { _view.rebuild(); }

  AppContainer& _ref;
  const bool _legal;
  View& _view;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);

  QString _emailText;
  QString _codeText;
  std::map<QString, core::MonoTime> _deadlines;
  core::Timer _ticker;
  std::optional<QString> _codeEmail;
  std::optional<std::string> _localError;
  bool _localBusy = false;
  bool _sentNow = false;
  bool _consent = false;
  bool _updateRequired = false;
  std::optional<NativeLegalInput> _legalInput;
  // The account state as it stood when the user moved on to another address or asked for a
  // new code: its error and its deletion notice belong to what came before, and stay hidden
  // until the account state changes (an operation of the controller runs).
  std::optional<IosAccountState> _earlierAccount;
  core::Subscription _accountListener;
};

}  // namespace qox::app
