#include "app/features/account/ios_rotate_dialog.h"

#include <QEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "app/account/account_entries.h"
#include "app/account/ios_account_controller.h"
#include "app/account/ios_api_error.h"
#include "app/container/app_container.h"
#include "app/features/account/code_field.h"
#include "app/features/account/unawaited.h"
#include "app/l10n/app_localizations.h"
#include "app/views/localizations_of.h"
#include "app/views/qox_button.h"
#include "app/views/styled_label.h"

namespace qox::app {

namespace {

QString twoDigits(std::int64_t value) { return QStringLiteral("%1").arg(value, 2, 10, QChar('0')); }

}  // namespace

IosRotateDialog::IosRotateDialog(AppContainer& ref, std::function<void()> close, QWidget* parent)
    : IosActionDialog(ref, Fields{}, parent), _ref(ref), _close(std::move(close)) {
  setObjectName(QStringLiteral("ios-rotate-dialog"));
  // The countdown moves once a second while the dialog is up.
  _ticker = ref.scheduler().periodic(std::chrono::seconds(1), [this] {
    if (_resendDeadline) _build();
  });
  _account = iosAccountProvider(ref).state().listen([this](const IosAccountState&) { _build(); });
  _build();
}

IosRotateDialog::~IosRotateDialog() = default;

std::int64_t IosRotateDialog::remaining() const {
  if (!_resendDeadline) return 0;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*_resendDeadline -
                                                                          _ref.scheduler().now())
                        .count();
  return std::clamp<std::int64_t>((left + 999) / 1000, 0, kMaxRemaining);
}

bool IosRotateDialog::_shown(const QPointer<IosRotateDialog>& self) const {
  // The overlay layer hides a dialog as it closes it, before the widget goes.
  return self && !self->isHidden();
}

void IosRotateDialog::_run(QCoro::Task<> task) { unawaited(std::move(task), "key change"); }

void IosRotateDialog::changeEvent(QEvent* event) {
  IosActionDialog::changeEvent(event);
  if (event->type() == QEvent::LocaleChange) _build();
}

QWidget* IosRotateDialog::_contentView(bool withField, bool busy) {
  const AppLocalizations& l10n = localizationsOf(*this);
  if (!_content) {
    _content = new QWidget;
    _content->setObjectName(QStringLiteral("ios-rotate-content"));
    auto* column = new QVBoxLayout(_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    _field = new CodeField(l10n.pick("Code", "Код"), _content);
    _field->setText(_code);
    connect(_field, &CodeField::textEdited, this, [this](const QString& text) { _code = text; });
    connect(_field->edit(), &QLineEdit::returnPressed, this, [this] { _run(submit()); });
    _resend = new QoxButton(ButtonKind::text, QString(), _content);
    _resend->setObjectName(QString::fromLatin1(kResendKey));
    connect(_resend, &QAbstractButton::clicked, this, [this] { _run(requestCode()); });
    column->addWidget(_field);
    column->addWidget(_resend, 0, Qt::AlignHCenter);
  }
  _field->setVisible(withField);
  _field->setEnabled(!busy);
  _field->caption()->setText(l10n.pick("Code", "Код"));
  _field->edit()->setAccessibleName(l10n.pick("Code", "Код"));
  _field->setText(_code);
  const std::int64_t left = remaining();
  _resend->setText(left == 0 ? l10n.pick("Send again", "Отправить снова")
                             : l10n.pick("Resend in ", "Повторно через ") + twoDigits(left / 60) +
                                   QLatin1Char(':') + twoDigits(left % 60));
  _resend->setEnabled(!busy && left == 0);
  return _content;
}

void IosRotateDialog::_build() {
  const AppLocalizations& l10n = localizationsOf(*this);
  const IosAccountState& account = iosAccountProvider(_ref).state().get();
  Fields fields;
  if (account.rotationPending) {
    fields.title = l10n.pick("Checking key change", "Проверяем смену ключа");
    fields.primaryLabel = l10n.pick("Check again", "Проверить снова");
    fields.onPrimary = [this] { _run(checkAgain()); };
    fields.busy = account.busy;
  } else {
    fields.title = l10n.pick("Change key", "Сменить ключ");
    fields.body =
        _codeSent ? l10n.pick(
                        "Enter the email code. Once confirmed, the old key will stop working on "
                        "every device.",
                        "Введи код из письма. После подтверждения старый ключ перестанет работать "
                        "на всех устройствах.")
                  : l10n.pick(
                        "The new key will stay linked to your email.\n\nThe old key will stop "
                        "working on every device. Confirm the change using the email code.",
                        "Новый ключ останется привязан к твоему email.\n\nСтарый ключ перестанет "
                        "работать на всех устройствах. Подтверди замену кодом из письма.");
    const std::int64_t left = remaining();
    if (_codeSent || left != 0) fields.content = _contentView(_codeSent, _busy);
    fields.error = _error;
    fields.primaryLabel =
        _codeSent ? l10n.pick("Confirm", "Подтвердить") : l10n.pick("Get code", "Получить код");
    if (_codeSent || left == 0) fields.onPrimary = [this] { _run(submit()); };
    fields.secondaryLabel = l10n.pick("Cancel", "Отмена");
    fields.onSecondary = [this] {
      if (_close) _close();
    };
    fields.busy = _busy;
  }
  if (!fields.content) {
    // The dialog lets the view go; a later step makes a new one with the code kept.
    _content = nullptr;
    _field = nullptr;
    _resend = nullptr;
  }
  setFields(std::move(fields));
}

QCoro::Task<> IosRotateDialog::requestCode() {
  if (_busy || remaining() != 0) co_return;
  const QPointer<IosRotateDialog> self(this);
  _busy = true;
  _error.reset();
  _build();
  bool failed = false;
  std::int64_t retryAfter = 0;
  try {
    co_await iosAccountProvider(_ref).startRotation();
  } catch (const IosApiError& e) {
    failed = true;
    retryAfter = e.retryAfter();
  } catch (...) {
    failed = true;
  }
  if (!_shown(self)) co_return;
  const core::WallTime now = _ref.scheduler().now();
  if (!failed) {
    _codeSent = true;
    _code.clear();
    _resendDeadline = now + kResendWait;
  } else {
    _error = localizationsOf(*this).pick("Could not send the code", "Не удалось отправить код");
    if (retryAfter > 0) _resendDeadline = now + std::chrono::seconds(retryAfter);
  }
  _busy = false;
  _build();
  _focusField();
}

void IosRotateDialog::_focusField() {
  if (_field && _field->isVisible() && _field->isEnabled()) _field->edit()->setFocus();
}

QCoro::Task<> IosRotateDialog::submit() {
  if (_busy) co_return;
  if (!_codeSent) {
    co_await requestCode();
    co_return;
  }
  const QPointer<IosRotateDialog> self(this);
  _busy = true;
  _error.reset();
  _build();
  // Sent as typed: the service judges the code, the dialog does not check its length.
  bool ran = false;
  try {
    ran = co_await iosAccountProvider(_ref).rotate(_code.toStdString());
  } catch (...) {
    ran = false;
  }
  if (!_shown(self)) co_return;
  const AppLocalizations& l10n = localizationsOf(*this);
  const QString tryAgain = l10n.pick("Could not change the key. Try again.",
                                     "Не удалось сменить ключ. Попробуй ещё раз.");
  const IosAccountState& account = iosAccountProvider(_ref).state().get();
  if (!ran) {
    // Another account operation kept the change from running: nothing happened, so the code
    // step stays with the code, and the user may confirm again.
    _error = tryAgain;
  } else if (account.rotationPending) {
    // The checking view follows the account state.
  } else if (!account.error) {
    _busy = false;
    if (_close) _close();
    co_return;
  } else if (*account.error == "code_invalid" || *account.error == "code_expired") {
    _error = l10n.pick("Could not change the key. Check the code or refresh access.",
                       "Не удалось сменить ключ. Проверь код или обнови доступ.");
  } else {
    _error = tryAgain;
  }
  _busy = false;
  _build();
  _focusField();
}

QCoro::Task<> IosRotateDialog::checkAgain() {
  const QPointer<IosRotateDialog> self(this);
  try {
    co_await iosAccountProvider(_ref).checkRotation();
  } catch (...) {
    // Reported through the account state, read below.
  }
  if (!_shown(self)) co_return;
  const IosAccountState& account = iosAccountProvider(_ref).state().get();
  if (account.rotationPending) co_return;
  if (!account.error) {
    if (_close) _close();
    co_return;
  }
  _codeSent = false;
  _code.clear();
  _error = localizationsOf(*this).pick("Could not change the key. Try again.",
                                       "Не удалось сменить ключ. Попробуй ещё раз.");
  _build();
}

}  // namespace qox::app
