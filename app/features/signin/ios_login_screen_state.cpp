/*
 * Runs the e-mail code sign-in and the legal re-acceptance as one state object and turns that
 * state into a plain IosLoginLook for the view to draw. In the sign-in mode, send() checks the
 * legal status, asks for a code and stores the address in _codeEmail; that value being set is what
 * makes it the code step, where verify() hands the code to the account controller. Field edits,
 * account state changes and the one-second ticker lead to _changed(), after which the view reads
 * look() again. A coroutine that touches members after a wait copies _alive before it and checks
 * the copy first.
 */
#include "app/features/signin/ios_login_screen_state.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "app/account/account_entries.h"
#include "app/account/account_failure.h"
#include "app/account/ios_account_api.h"
#include "app/account/ios_account_controller.h"
#include "app/account/ios_api_error.h"
#include "app/account/native_legal_status.h"
#include "app/config/launch_external.h"
#include "app/config/legal_documents.h"
#include "app/container/app_container.h"
#include "app/l10n/app_localizations.h"
#include "app/platform/platform_entries.h"
#include "core/network/transport_error.h"

namespace qox::app {
namespace {

// The longest wait a deadline keeps; a larger answer would overflow the clock's arithmetic.
constexpr std::int64_t kLongestWait = std::int64_t{366} * 24 * 3600;

// ECMAScript's white space (\s): its line terminators and Unicode space separators, the tab
// characters and the byte-order mark.
bool isEcmaSpace(char16_t c) {
  // The range 0x2000 to 0x200A holds the fixed-width spaces. Characters such as 0x0085 and 0x200B
  // fall outside both the list and the range, so they count as ordinary address characters here.
  switch (c) {
    case u'\t':
    case u'\n':
    case u'\v':
    case u'\f':
    case u'\r':
    case u' ':
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// A failure of the socket itself (no connection, the connection dropped, no network), as
// against a time-out, a TLS failure or a refused answer.
bool isSocketFailure(const std::exception_ptr& failure) {
  // An exception_ptr can't be inspected directly, so it is rethrown to reach its type. Anything
  // that isn't a TransportError, such as an answer from the service, ends in the last handler and
  // counts as no socket failure.
  try {
    std::rethrow_exception(failure);
  } catch (const core::TransportError& e) {
    using E = QNetworkReply::NetworkError;
    // These codes lie inside the numeric range tested below, so they have to be taken out before
    // it.
    switch (e.code()) {
      case E::TimeoutError:
      case E::OperationCanceledError:
      case E::SslHandshakeFailedError:
      case E::TooManyRedirectsError:
      case E::InsecureRedirectError:
        return false;
      default: {
        const int n = static_cast<int>(e.code());
        // Qt numbers its connection errors from 1 to 99 and its proxy errors from 101 to 199; 0 is
        // no error, and content and server errors start above 200.
        return n >= 1 && n <= 199;
      }
    }
  } catch (...) {
    return false;
  }
}

}  // namespace

IosLoginScreenState::IosLoginScreenState(AppContainer& ref, bool legal, View& view)
    : _ref(ref), _legal(legal), _view(view) {
  if (_legal) {
    // The address is read once, here. A later change of the account's access does not alter the
    // text in the field.
    const auto& access = _account().access;
    _emailText = access ? QString::fromStdString(access->email) : QString();
  }
  _accountListener = iosAccountProvider(_ref).state().listen([this](const IosAccountState& state) {
    // The saved copy hides the old error and deletion notice only while the account state still
    // equals it. The first differing state drops the copy, and it must go before the rebuild so
    // that look() already sees the new error.
    if (_earlierAccount && state != *_earlierAccount) _earlierAccount.reset();
    _changed();
  });
}

// Suspended coroutines share ownership of the flag, so they can still read it after this object is
// gone and stop before touching a member.
IosLoginScreenState::~IosLoginScreenState() {
  *_alive = false;
  _ticker.cancel();
}

const IosAccountState& IosLoginScreenState::_account() const {
  return iosAccountProvider(_ref).state().get();
}

void IosLoginScreenState::setShown(bool shown) {
  if (!shown) {
    _ticker.cancel();
    return;
  }
  // A repeated call with true keeps the running timer, so its phase is not restarted. Each tick
  // only rebuilds, which is enough to move the countdown and enable the buttons when it reaches
  // zero.
  if (!_ticker.active()) _ticker = _ref.scheduler().periodic(kTick, [this] { _changed(); });
}

// --- Derived values. ---

bool IosLoginScreenState::busy() const {
  // Covers three sources: this object's own code request, an operation of the controller, and the
  // restoring of the account. The operations use it as their guard against running twice.
  const IosAccountState& account = _account();
  return _localBusy || account.busy || account.restoring;
}

void IosLoginScreenState::_leaveAccountNotices() { _earlierAccount = _account(); }

const std::optional<std::string>& IosLoginScreenState::_accountError() const {
  // The function returns a reference, so the empty result needs an object that outlives the call.
  static const std::optional<std::string> none;
  return _earlierAccount ? none : _account().error;
}

bool IosLoginScreenState::_accountDeleted() const { return !_earlierAccount && _account().deleted; }

std::optional<std::string> IosLoginScreenState::shownError() const {
  // The screen's own error hides the account's until it is cleared.
  if (_localError) return _localError;
  return _accountError();
}

bool IosLoginScreenState::isEmailAddress(const QString& text) {
  const qsizetype at = text.indexOf(u'@');
  // Rejects a missing @ (-1), an empty part before it (0) and a second @.
  if (at <= 0 || text.indexOf(u'@', at + 1) >= 0) return false;
  if (std::any_of(text.begin(), text.end(), [](QChar c) { return isEcmaSpace(c.unicode()); })) {
    return false;
  }
  // A dot with at least one character of the domain before it and one after it.
  const QStringView domain = QStringView(text).mid(at + 1);
  // Starting at 1 and stopping before the last character leaves room on both sides of the dot:
  // "b.c" passes at i = 1, while ".c" and "b." fail. A domain under three characters never enters
  // the loop.
  for (qsizetype i = 1; i + 1 < domain.size(); ++i) {
    if (domain[i] == u'.') return true;
  }
  return false;
}

QString IosLoginScreenState::normalised(const QString& address) {
  return address.trimmed().toLower();
}

bool IosLoginScreenState::validEmail() const { return isEmailAddress(_emailText.trimmed()); }

bool IosLoginScreenState::canRequest() const {
  return validEmail() && !_updateRequired && _consent;
}

std::int64_t IosLoginScreenState::remaining() const {
  // On the code step the wait belongs to the address the code went to; before that it follows the
  // typed text, so typing another address shows that address's own wait.
  const QString address = _codeEmail ? *_codeEmail : normalised(_emailText);
  const auto deadline = _deadlines.find(address);
  if (deadline == _deadlines.end()) return 0;
  const std::int64_t ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline->second -
                                                            _ref.scheduler().monotonicNow())
          .count();
  // Rounds up, so the wait reads 0 only once the deadline is reached: 1 ms gives 1 and 1500 ms
  // gives 2, while a past deadline clamps to 0. A 400 s wait shows 300 until less than that is
  // left, and still blocks sending throughout.
  return std::clamp<std::int64_t>((ms + 999) / 1000, 0, kLongestShownWait);
}

QString IosLoginScreenState::formatWait(std::int64_t seconds) {
  // 75 seconds gives "01:15" and 5 gives "00:05".
  return QStringLiteral("%1:%2")
      .arg(seconds / 60, 2, 10, QLatin1Char('0'))
      .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// --- Field listeners. ---

void IosLoginScreenState::emailChanged(const QString& text) {
  // The same text again must not count as an edit, since an edit withdraws the consent and the
  // acceptance, which were given for the earlier address.
  if (text == _emailText) return;
  _emailText = text;
  _consent = false;
  _legalInput.reset();
  _updateRequired = false;
  _localError.reset();
  _changed();
}

void IosLoginScreenState::codeChanged(const QString& text) {
  const bool wasEmpty = _codeText.isEmpty();
  _codeText = text;
  // look() asks only whether the code is empty, so other keystrokes need no rebuild.
  if (wasEmpty != _codeText.isEmpty()) _changed();
}

void IosLoginScreenState::setConsent(bool consent) {
  if (consent == _consent || busy()) return;
  _consent = consent;
  _changed();
}

// --- Operations. ---

void IosLoginScreenState::_setAcceptLanguage() {
  iosAccountApiProvider(_ref).setAcceptLanguage(_view.localizations().isRussian()
                                                     ? QStringLiteral("ru")
                                                     : QStringLiteral("en"));
}

// Clearing _codeEmail is what returns the screen to the e-mail step. The consent goes too, so
// canRequest() stays false until the user ticks it again.
void IosLoginScreenState::_backToEmailStep() {
  _codeEmail.reset();
  _legalInput.reset();
  _consent = false;
}

void IosLoginScreenState::_setDeadline(const QString& address, std::int64_t seconds) {
  // A negative answer becomes 0, which makes the deadline now and leaves no wait.
  const std::int64_t wait = std::clamp<std::int64_t>(seconds, 0, kLongestWait);
  _deadlines[address] = _ref.scheduler().monotonicNow() + std::chrono::seconds(wait);
}

QCoro::Task<> IosLoginScreenState::send() {
  // Applies to a resend as well. On the code step the check of the field and the consent below is
  // skipped, because the address was already accepted for a request.
  if (busy() || remaining() != 0) co_return;
  if (!_codeEmail && !canRequest()) co_return;
  const QString address = normalised(_codeEmail.value_or(_emailText));
  if (!isEmailAddress(address)) {
    _localError = "invalid_email";
    _view.focusEmail();
    _changed();
    co_return;
  }
  _localBusy = true;
  _localError.reset();
  // Must come before the request: it saves the account state as it stands, so its old error does
  // not appear beside this attempt.
  _leaveAccountNotices();
  _setAcceptLanguage();
  _changed();

  const Alive alive = _alive;
  IosAccountApi& api = iosAccountApiProvider(_ref);
  const std::string email = address.toStdString();
  std::exception_ptr failure;
  try {
    const NativeLegalStatus status = co_await api.legalStatus(email);
    if (!*alive) co_return;
    if (!status.supported()) {
      // The service wants revisions newer than this app shows: no code is asked for.
      _updateRequired = true;
      _localError = "legal_update_required";
      _localBusy = false;
      _changed();
      co_return;
    }
    // Created only after the status check has passed. A resend keeps the existing one, and
    // verify() later sends it along with the code.
    if (!_legalInput) _legalInput = NativeLegalInput{};
    const std::int64_t seconds = co_await api.sendCode(email);
    if (!*alive) co_return;
    _codeEmail = address;
    _sentNow = true;
    _setDeadline(address, seconds);
    _codeText.clear();
    _localBusy = false;
    _changed();
    // The focus moves after the rebuild, because only then does the look stand on the code step
    // with its field.
    _view.focusCode();
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!*alive) co_return;
  try {
    std::rethrow_exception(failure);
  } catch (const IosApiError& e) {
    const std::string& code = e.error();
    // "send" has no row in the text table, so message() gives it the general "Could not send the
    // code".
    _localError = code == "server_error" ? std::string("send") : code;
    if (code == "legal_required") _backToEmailStep();
    if (e.retryAfter() > 0) {
      _setDeadline(address, e.retryAfter());
      // A cooldown still opens the code step, since an earlier code may be on its way; _sentNow =
      // false switches the line to "Enter the code for … if the email has arrived". Other codes
      // with a retry time store the wait without changing the step on their own.
      if (code == "email_cooldown") {
        _codeEmail = address;
        _sentNow = false;
      }
    }
  } catch (...) {
    _localError = isSocketFailure(failure) ? "offline" : "send";
  }
  _localBusy = false;
  _changed();
}

QCoro::Task<> IosLoginScreenState::verify() {
  if (!_codeEmail || busy()) co_return;
  // A code of another length is refused here without asking the service.
  if (_codeText.size() != 6) {
    _localError = "code_invalid";
    _changed();
    co_return;
  }
  _localError.reset();
  _setAcceptLanguage();
  _changed();
  const Alive alive = _alive;
  // This path leaves _localBusy alone, so busy() depends on the account state's flags while the
  // controller works.
  co_await iosAccountProvider(_ref).signIn(_codeEmail->toStdString(), _codeText.toStdString(),
                                            _legalInput);
  if (!*alive) co_return;
  if (_account().error == "legal_required") {
    _backToEmailStep();
    // Set after the step goes back, so the reason stands over the e-mail field as the screen's own
    // error.
    _localError = "legal_required";
  }
  _changed();
}

QCoro::Task<> IosLoginScreenState::acceptCurrent() {
  if (!_consent || busy()) co_return;
  _setAcceptLanguage();
  const Alive alive = _alive;
  const auto& access = _account().access;
  if (access && !access->email.empty()) {
    // Has three outcomes: true, false, or empty when the check failed. Only a definite false stops
    // the acceptance below.
    std::optional<bool> supported;
    try {
      const NativeLegalStatus status = co_await iosAccountApiProvider(_ref).legalStatus(
          access->email);
      supported = status.supported();
    } catch (...) {
      // The check only guards against revisions newer than the app's; without an answer the
      // service itself judges the acceptance.
    }
    if (!*alive) co_return;
    if (supported == false) {
      _updateRequired = true;
      _changed();
      co_return;
    }
  }
  co_await iosAccountProvider(_ref).acceptLegal();
}

// The typed address and the deadlines stay, so going back to the same address does not shorten its
// wait.
void IosLoginScreenState::changeEmail() {
  if (busy()) return;
  _codeEmail.reset();
  _codeText.clear();
  _localError.reset();
  _leaveAccountNotices();
  _consent = false;
  _legalInput.reset();
  _changed();
  _view.focusEmail();
}

QCoro::Task<> IosLoginScreenState::tryAgain() {
  if (busy()) co_return;
  // Nothing of this object is used after the wait, so no _alive check is needed. The result comes
  // back through the account listener.
  co_await iosAccountProvider(_ref).refresh();
}

QCoro::Task<> IosLoginScreenState::signInAgain() {
  if (busy()) co_return;
  co_await iosAccountProvider(_ref).requireSignIn();
}

QCoro::Task<> IosLoginScreenState::checkAgain() {
  if (busy()) co_return;
  co_await iosAccountProvider(_ref).checkDeletion();
}

// The name is taken by value because the coroutine may outlive the caller's string. A name other
// than "terms" selects the privacy address.
QCoro::Task<> IosLoginScreenState::openDocument(QString name) {
  const QString language = _view.localizations().localeName();
  const QUrl url = legalDocumentUrl(name == QStringLiteral("terms") ? termsUrl() : privacyUrl(),
                                    name, language);
  const Alive alive = _alive;
  bool opened = false;
  try {
    opened = co_await launchExternal(_ref, url, LaunchMode::externalApplication);
  } catch (...) {
    opened = false;
  }
  // A refusal and an exception end in the same "document" error.
  if (!*alive || opened) co_return;
  _localError = "document";
  _changed();
}

QCoro::Task<> IosLoginScreenState::emailSubmitted() {
  if (_legal) {
    co_await acceptCurrent();
  } else {
    co_await send();
  }
}

QCoro::Task<> IosLoginScreenState::run(IosLoginAction action) {
  switch (action) {
    case IosLoginAction::send:
    // Both actions share send(), which tells a first request from a resend by _codeEmail.
    case IosLoginAction::resend:
      co_await send();
      break;
    case IosLoginAction::verify:
      co_await verify();
      break;
    case IosLoginAction::acceptCurrent:
      co_await acceptCurrent();
      break;
    case IosLoginAction::signInAgain:
      co_await signInAgain();
      break;
    case IosLoginAction::tryAgain:
      co_await tryAgain();
      break;
    case IosLoginAction::changeEmail:
      changeEmail();
      break;
    case IosLoginAction::checkAgain:
      co_await checkAgain();
      break;
  }
}

// --- What the screen shows. ---

IosLoginLook IosLoginScreenState::look() const {
  const AppLocalizations& l10n = _view.localizations();
  const IosAccountState& account = _account();
  const bool isBusy = busy();
  // The legal mode counts as the e-mail step throughout, so it never gets the code line or the
  // resend and change buttons.
  const bool emailStep = _legal || !_codeEmail;
  const std::optional<std::string> error = shownError();

  IosLoginLook look;
  look.title = emailStep ? l10n.pick("Sign in with email", "Вход по email")
                         : l10n.pick("Code from email", "Код из письма");
  if (_accountDeleted()) look.deletedNotice = l10n.pick("Account deleted", "Аккаунт удалён");
  if (account.deletionPending && !account.error) {
    look.pendingNotice = l10n.pick("Deletion is in progress. Check the status later.",
                                   "Удаление выполняется. Проверь статус позже.");
  }
  look.emailStep = emailStep;
  look.emailReadOnly = _legal;
  if (!emailStep) {
    look.codeLine = _sentNow ? l10n.pick("Sent to ", "Отправили на ") + *_codeEmail
                             : l10n.pick("Enter the code for ", "Введи код для ") + *_codeEmail +
                                   l10n.pick(" if the email has arrived", ", если письмо уже пришло");
  }
  look.inputEnabled = !isBusy;
  look.consent = _consent;
  if (_updateRequired) look.updateNotice = message(l10n, "legal_update_required");
  // When the update notice already says it, the same text is not repeated as an error.
  if (error && !(*error == "legal_update_required" && _updateRequired)) {
    look.errorNotice = message(l10n, *error);
  }

  const std::int64_t wait = remaining();
  // A pending deletion replaces the whole set of buttons with this one, and here it is not a
  // primary one.
  if (account.deletionPending) {
    look.buttons.push_back({IosLoginAction::checkAgain,
                            l10n.pick("Check again", "Проверить снова"), !isBusy, false});
    return look;
  }
  IosLoginButton primary{.primary = true};
  if (_legal) {
    primary.action = IosLoginAction::acceptCurrent;
    primary.label = l10n.pick("Accept and continue", "Принять и продолжить");
    primary.enabled = _consent;
  } else if (emailStep) {
    primary.action = IosLoginAction::send;
    primary.label = l10n.pick("Get code", "Получить код");
    primary.enabled = canRequest() && wait == 0;
  } else {
    primary.action = IosLoginAction::verify;
    primary.label = l10n.pick("Sign in", "Войти");
    primary.enabled = !_codeText.isEmpty();
  }
  // Comes after the choice of the button so that it overrides the label and the enabled flag of
  // each mode.
  if (isBusy) {
    primary.label = l10n.pick("Please wait…", "Подожди…");
    primary.enabled = false;
  }
  look.buttons.push_back(primary);
  if (_legal) {
    look.buttons.push_back(
        {IosLoginAction::signInAgain, l10n.pick("Sign in again", "Войти заново"), !isBusy});
  }
  if (error == "access") {
    look.buttons.push_back(
        {IosLoginAction::tryAgain, l10n.pick("Try again", "Повторить"), !isBusy});
  }
  if (!emailStep) {
    const QString resend = wait == 0 ? l10n.pick("Send again", "Отправить снова")
                                     : l10n.pick("Resend in ", "Повторно через ") +
                                           formatWait(wait);
    // The same wait drives label and flag: at 75 seconds the button reads "Resend in 01:15" and is
    // disabled, at 0 it reads "Send again".
    look.buttons.push_back({IosLoginAction::resend, resend, !isBusy && wait == 0});
    look.buttons.push_back(
        {IosLoginAction::changeEmail, l10n.pick("Change email", "Изменить email"), !isBusy});
  }
  return look;
}

QString IosLoginScreenState::message(const AppLocalizations& l10n, const std::string& code) {
  struct Text {
    const char* code;
    const char* english;
    const char* russian;
  };
  static constexpr Text kTexts[] = {
      {"document", "Could not open document", "Не удалось открыть документ"},
      {"offline", "No internet connection", "Нет подключения к интернету"},
      {"invalid_email", "Check your email", "Проверь email"},
      {"code_invalid", "The code is incorrect", "Код не подошёл"},
      {"code_expired", "The code has expired", "Срок кода истёк"},
      {"too_many_attempts", "Too many attempts. Request a new code.",
       "Слишком много попыток. Запроси новый код."},
      {"forbidden", "This account is being deleted", "Этот аккаунт удаляется"},
      {"email_cooldown", "No email? Wait for the timer to finish.",
       "Письмо не пришло? Дождись окончания таймера."},
      {"rate_limited", "No email? Wait for the timer to finish.",
       "Письмо не пришло? Дождись окончания таймера."},
      {"access", "Could not check access", "Не удалось проверить доступ"},
      {"storage", "Could not save sign-in", "Не удалось сохранить вход"},
      {"not_open", "Access is currently limited to testers",
       "Доступ пока открыт только участникам тестирования"},
      {"deletion", "Could not confirm deletion", "Не удалось подтвердить удаление"},
      {"legal_required", "Please review and accept the current consent and Terms.",
       "Ознакомься с действующим согласием и Условиями и прими их."},
      {"legal_update_required", "Update QOX to continue", "Нужно обновить QOX"},
      {"unauthorized", "Your session has ended. Sign in again.",
       "Сессия завершена. Войди заново."},
  };
  // Codes are matched exactly. One without a row, including a new code from the service, falls
  // through to the general sending error.
  for (const Text& text : kTexts) {
    if (code == text.code) return l10n.pick(text.english, text.russian);
  }
  return l10n.pick("Could not send the code", "Не удалось отправить код");
}

}  // namespace qox::app
