#pragma once

#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/features/account/code_field.h"
#include "app/views/ios_action_dialog.h"
#include "app/views/qox_button.h"
#include "core/runtime/scheduler.h"
#include "core/runtime/subscription.h"
#include "core/runtime/time.h"

namespace qox::app {

// The dialog that replaces the account's access key: the user asks for an e-mail code, types it
// and confirms; the old key then stops working on every device. Three steps: before the code
// step ("Get code"), the code step (the code field, a resend button that counts down, "Confirm"),
// and the checking view, shown whenever the account holds a pending change ("Check again"). The
// dialog keeps one request of its own at a time and acts on a result only while it is shown;
// `close` ends it once the change is complete. The account controller does the work; the
// dialog follows the account state.
class IosRotateDialog : public IosActionDialog {
  Q_OBJECT

 public:
  // How long after a code was sent another one may be asked for.
  static constexpr core::Duration kResendWait = std::chrono::seconds(60);
  // The longest wait shown, whatever the service asks for.
  static constexpr std::int64_t kMaxRemaining = 300;
  static constexpr const char* kResendKey = "ios-rotate-resend";

  IosRotateDialog(AppContainer& ref, std::function<void()> close, QWidget* parent = nullptr);
  ~IosRotateDialog() override;

  // Whole seconds until another code may be asked for: the time left rounded up, 0 to 300.
  std::int64_t remaining() const;
  bool codeSent() const { return _codeSent; }
  // The code as typed (kept while the field is away).
  const QString& code() const { return _code; }
  // Null while the dialog shows no field or no resend button.
  CodeField* codeField() const { return _field; }
  QoxButton* resendButton() const { return _resend; }

  // The primary action: asks for a code before the code step, confirms on it.
  QCoro::Task<> submit();
  // Asks for a code when none may be waited for.
  QCoro::Task<> requestCode();
  // The checking view's "Check again".
  QCoro::Task<> checkAgain();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void _build();
  QWidget* _contentView(bool withField, bool busy);
  bool _shown(const QPointer<IosRotateDialog>& self) const;
  void _focusField();
  void _run(QCoro::Task<> task);

  AppContainer& _ref;
  std::function<void()> _close;
  QString _code;
  bool _busy = false;
  bool _codeSent = false;
  std::optional<QString> _error;
  std::optional<core::WallTime> _resendDeadline;
  core::Timer _ticker;
  core::Subscription _account;
  QPointer<QWidget> _content;
  QPointer<CodeField> _field;
  QPointer<QoxButton> _resend;
};

}  // namespace qox::app
