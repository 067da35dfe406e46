/*
 * Shows the account as a sheet and starts its operations: the browser account, sign-out, deletion,
 * a key change and the legal documents. _makeFrame builds the rows, and _refresh sets what varies
 * in them from the controller's published state and the screen's own _opening, _openFailed and
 * _failedDocument. A tap starts a coroutine through _run; controller changes come back through the
 * listener, while a coroutine that changes a local flag the rows show calls _refresh itself. A
 * coroutine can outlive the screen, so those that go on with its members after a wait check first
 * that it is still there.
 */
#include "app/features/account/ios_account_screen.h"

#include <QDate>
#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <utility>

#include "app/account/account_entries.h"
#include "app/account/ios_account_controller.h"
#include "app/config/launch_external.h"
#include "app/config/legal_documents.h"
#include "app/container/app_container.h"
#include "app/features/account/ios_rotate_dialog.h"
#include "app/features/account/progress_mark.h"
#include "app/features/account/unawaited.h"
#include "app/features/menu/ios_access_key_card.h"
#include "app/l10n/access_wording.h"
#include "app/l10n/app_localizations.h"
#include "app/platform/platform_entries.h"
#include "app/routing/router.h"
#include "app/routing/routing_entries.h"
#include "app/shell/confirmation.h"
#include "app/shell/overlay_host.h"
#include "app/theme/qox_theme.h"
#include "app/tunnel/tunnel_entries.h"
#include "app/views/ios_sheet_action.h"
#include "app/views/live_region.h"
#include "app/views/localizations_of.h"
#include "app/views/sheet_frame.h"
#include "app/views/styled_label.h"
#include "core/engine/tunnel_engine.h"
#include "core/runtime/time_format.h"

namespace qox::app {

namespace {

constexpr double kAccountScreenTextSize = 17;
constexpr double kLineHeight = 1.35;
// The rows that end the account: a red that reads on the dark panel.
const QColor kDestructive(0xFF, 0x6B, 0x6B);

TextStyle sheetStyle(std::optional<QColor> color = std::nullopt,
                     FontWeight weight = FontWeight::w400) {
  // The line height is passed as a finished size, not as a factor: 17 × 1.35 = 22.95.
  return qoxTextStyle(
      kAccountScreenTextSize,
      {.color = color, .lineHeight = kAccountScreenTextSize * kLineHeight, .weight = weight});
}

TextStyle captionStyle(FontWeight weight = FontWeight::w400) {
  return qoxTextStyle(13, {.color = qoxTheme().colorScheme.onSurfaceMuted(), .weight = weight});
}

// The day the access ends: today's local date plus the days left.
QString accessEndDate(core::WallTime now, std::int64_t daysLeft) {
  // The local calendar day is taken first and whole days are added to it, so a clock change in
  // between cannot shift the result: 3 days from 30 January gives 02.02.
  const QDate today =
      QDateTime::fromMSecsSinceEpoch(core::toEpochMillis(now), Qt::LocalTime).date();
  return today.addDays(daysLeft).toString(QStringLiteral("dd.MM.yyyy"));
}

}  // namespace

// Every view of the sheet, made once per language; _refresh shows, hides and enables them.
struct IosAccountScreen::Rows {
  // These pointers own nothing: the views belong to the widget tree of the frame they were made
  // for, so a Rows must be replaced together with its frame.
  StyledLabel* email = nullptr;
  IosSheetAction* cabinet = nullptr;
  LiveRegion* openingNotice = nullptr;
  LiveRegion* openFailedNotice = nullptr;
  IosSheetAction* retryCabinet = nullptr;
  StyledLabel* termCaption = nullptr;
  StyledLabel* term = nullptr;
  // The access key card's place.
  QWidget* keyCard = nullptr;
  IosSheetAction* changeKey = nullptr;
  IosSheetAction* privacy = nullptr;
  LiveRegion* privacyFailed = nullptr;
  IosSheetAction* retryPrivacy = nullptr;
  IosSheetAction* terms = nullptr;
  LiveRegion* termsFailed = nullptr;
  IosSheetAction* retryTerms = nullptr;
  LiveRegion* notStarted = nullptr;
  LiveRegion* pendingNotice = nullptr;
  LiveRegion* errorNotice = nullptr;
  IosSheetAction* signIn = nullptr;
  IosSheetAction* checkDeletion = nullptr;
  IosSheetAction* retryDeletion = nullptr;
  IosSheetAction* signOut = nullptr;
  IosSheetAction* deleteAccount = nullptr;
  QWidget* progress = nullptr;
};

IosAccountScreen::IosAccountScreen(AppContainer& ref, std::optional<std::uint64_t> page,
                                   QWidget* parent)
    : QWidget(parent), _ref(ref), _page(page) {
  setObjectName(QStringLiteral("ios-account-screen"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  _makeFrame();
  // Listening starts once the rows exist. The state published before that is already on screen
  // through the _refresh that ends _makeFrame.
  _account =
      iosAccountProvider(ref).state().listen([this](const IosAccountState&) { _refresh(); });
}

// Defined here because Rows is a complete type only in this file, and destroying the rows needs
// that.
IosAccountScreen::~IosAccountScreen() = default;

void IosAccountScreen::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Most texts are fixed when the views are made, so a new language needs new views. The screen's
  // flags live outside the frame and survive the change.
  if (event->type() == QEvent::LocaleChange) _makeFrame();
}

// Tells a coroutine whether it may go on after a wait: the screen must exist and its page must
// still be placed in the router. A screen made without a page counts as shown for as long as it
// exists. The null test comes first because the next line reads members.
bool IosAccountScreen::_shown(const QPointer<IosAccountScreen>& self) const {
  if (!self) return false;
  return !self->_page || routerProvider(self->_ref).isPlaced(*self->_page);
}

// Shared by the sign-out, deletion and key dialogs, so that all three carry this screen's page.
OverlayOptions IosAccountScreen::_dialogOptions() const {
  OverlayOptions options;
  options.kind = OverlayKind::dialog;
  options.page = _page;
  return options;
}

// A tap handler cannot wait for a coroutine, so the task is handed on and the handler returns at
// once; `what` is the operation's label.
void IosAccountScreen::_run(QCoro::Task<> task, const char* what) {
  unawaited(std::move(task), what);
}

IosSheetAction* IosAccountScreen::_action(const char* key, const QString& label,
                                          std::optional<QoxIcon> icon, std::function<void()> onTap,
                                          bool chevron, QColor color, bool external) {
  // The last argument is true for an external row even when `chevron` is false, as for the
  // personal account. The row has no parent yet; the layout it is added to adopts it.
  auto* row =
      new IosSheetAction(label, std::move(onTap), icon, external, color, chevron || external);
  row->setObjectName(QString::fromLatin1(key));
  return row;
}

// Makes an empty notice in the error or the muted colour. The two document notices get their
// message in _makeFrame, the others in _refresh.
LiveRegion* IosAccountScreen::_notice(const char* key, bool error) {
  const QoxColorScheme& c = qoxTheme().colorScheme;
  auto* notice = new LiveRegion(sheetStyle(error ? c.error : c.onSurfaceMuted()));
  notice->setObjectName(QString::fromLatin1(key));
  return notice;
}

// Builds a new body and its Rows aside, then swaps both in and refreshes them, so _rows never
// mixes views of two frames. It runs in the constructor and again on each language change. The
// order of the addWidget calls is the order on screen.
void IosAccountScreen::_makeFrame() {
  const AppLocalizations& l10n = localizationsOf(*this);
  const AccessWording wording(l10n);
  const QoxColorScheme& c = qoxTheme().colorScheme;
  auto rows = std::make_unique<Rows>();
  Rows& r = *rows;

  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("ios-account-body"));
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 8);
  column->setSpacing(2);
  const auto gap = [column](int px) { column->addSpacing(px); };

  auto* emailCaption = new StyledLabel(l10n.pick("Your email", "Твой email"), captionStyle());
  column->addWidget(emailCaption);
  r.email = new StyledLabel(sheetStyle());
  r.email->setObjectName(QStringLiteral("ios-account-email"));
  r.email->setWordWrap(true);
  column->addWidget(r.email);
  gap(6);

  r.cabinet = _action(
      "ios-account-cabinet", l10n.pick("Personal account", "Личный кабинет"), QoxIcon::personCircle,
      [this] { _run(_openCabinet(), "personal account"); }, false, c.secondary, true);
  column->addWidget(r.cabinet);
  r.openingNotice = _notice("ios-account-opening", false);
  column->addWidget(r.openingNotice);
  r.openFailedNotice = _notice("ios-account-open-failed", true);
  column->addWidget(r.openFailedNotice);
  const QString tryAgain = l10n.pick("Try again", "Повторить");
  r.retryCabinet = _action("ios-account-cabinet-retry", tryAgain, QoxIcon::refresh,
                           [this] { _run(_openCabinet(), "personal account"); });
  column->addWidget(r.retryCabinet);

  gap(12);
  r.termCaption = new StyledLabel(wording.accessTermCaption(), captionStyle());
  r.termCaption->setObjectName(QStringLiteral("ios-account-term-caption"));
  column->addWidget(r.termCaption);
  r.term = new StyledLabel(sheetStyle());
  r.term->setObjectName(QStringLiteral("ios-account-term"));
  r.term->setWordWrap(true);
  column->addWidget(r.term);

  gap(6);
  r.keyCard = new IosAccessKeyCard(_ref);
  r.keyCard->setObjectName(QStringLiteral("ios-account-key-card"));
  column->addWidget(r.keyCard);
  r.changeKey = _action("ios-account-change-key", l10n.pick("Change key", "Сменить ключ"),
                        QoxIcon::refresh, [this] { _run(_changeKey(), "key change"); });
  column->addWidget(r.changeKey);

  gap(12);
  auto* documents =
      new StyledLabel(l10n.pick("Documents", "Документы"), captionStyle(FontWeight::w700));
  column->addWidget(documents);
  r.privacy = _action(
      "ios-account-privacy", l10n.pick("Privacy", "Конфиденциальность"), QoxIcon::shieldHalf,
      [this] { _run(_document(Document::privacy), "document"); }, true);
  column->addWidget(r.privacy);
  const QString documentFailed =
      l10n.pick("Could not open document", "Не удалось открыть документ");
  r.privacyFailed = _notice("ios-account-privacy-failed", true);
  // This text depends on the language alone, so it is set once here; _refresh only shows or hides
  // the notice.
  r.privacyFailed->setMessage(documentFailed);
  column->addWidget(r.privacyFailed);
  r.retryPrivacy = _action("ios-account-privacy-retry", tryAgain, QoxIcon::refresh,
                           [this] { _run(_document(Document::privacy), "document"); });
  column->addWidget(r.retryPrivacy);
  r.terms = _action(
      "ios-account-terms", l10n.pick("Terms of use", "Условия использования"),
      QoxIcon::documentText, [this] { _run(_document(Document::terms), "document"); }, true);
  column->addWidget(r.terms);
  r.termsFailed = _notice("ios-account-terms-failed", true);
  r.termsFailed->setMessage(documentFailed);
  column->addWidget(r.termsFailed);
  r.retryTerms = _action("ios-account-terms-retry", tryAgain, QoxIcon::refresh,
                         [this] { _run(_document(Document::terms), "document"); });
  column->addWidget(r.retryTerms);

  gap(8);
  r.notStarted = _notice("ios-account-deletion-not-started", false);
  column->addWidget(r.notStarted);
  r.pendingNotice = _notice("ios-account-deletion-pending", false);
  column->addWidget(r.pendingNotice);
  r.errorNotice = _notice("ios-account-error", true);
  column->addWidget(r.errorNotice);
  r.signIn = _action("ios-account-sign-in", l10n.pick("Sign in", "Войти"), QoxIcon::person,
                     [this] { _run(iosAccountProvider(_ref).requireSignIn(), "sign-in"); });
  column->addWidget(r.signIn);

  r.checkDeletion = _action(
      "ios-account-check-deletion", l10n.pick("Check again", "Проверить снова"), QoxIcon::refresh,
      [this] { _run(iosAccountProvider(_ref).checkDeletion(), "deletion"); });
  column->addWidget(r.checkDeletion);
  // Unlike the delete row, this one asks for no confirmation: it is visible only while a deletion
  // is already pending.
  r.retryDeletion = _action(
      "ios-account-retry-deletion", l10n.pick("Retry deletion", "Повторить удаление"),
      QoxIcon::trash, [this] { _run(iosAccountProvider(_ref).deleteAccount(), "deletion"); },
      false, kDestructive);
  column->addWidget(r.retryDeletion);
  r.signOut = _action(
      "ios-account-sign-out", l10n.pick("Sign out", "Выйти из аккаунта"), QoxIcon::logOut,
      [this] { _run(_logout(), "sign-out"); }, false, c.onSurfaceMuted());
  column->addWidget(r.signOut);
  r.deleteAccount = _action(
      "ios-account-delete", l10n.pick("Delete account", "Удалить аккаунт"), QoxIcon::trash,
      [this] { _run(_confirmDelete(), "deletion"); }, false, kDestructive);
  column->addWidget(r.deleteAccount);

  r.progress = new ProgressMark(_ref);
  r.progress->setObjectName(QStringLiteral("ios-account-progress"));
  column->addSpacing(4);
  column->addWidget(r.progress, 0, Qt::AlignHCenter);

  auto* frame =
      new SheetFrame(l10n.pick("Account", "Аккаунт"), {body}, true, QString::fromLatin1(kPanelKey));
  if (_frame) {
    // Out of the tree at once, so that nothing finds the old views; deleted once idle.
    _frame->hide();
    _frame->setParent(nullptr);
    _frame->deleteLater();
  }
  _frame = frame;
  _rows = std::move(rows);
  layout()->addWidget(_frame);
  // The screen takes over the frame's limit, so it cannot grow wider than the panel it holds.
  setMaximumWidth(_frame->maximumWidth());
  // Until this call the new rows have neither the account's texts nor the right visibility.
  _refresh();
}

// Recomputes the varying rows from the current values, not from what changed, so it can be called
// at any time and repeated with the same outcome. It starts no operation and changes no flag.
void IosAccountScreen::_refresh() {
  if (!_rows) return;
  Rows& r = *_rows;
  const AppLocalizations& l10n = localizationsOf(*this);
  const AccessWording wording(l10n);
  const IosAccountState& s = iosAccountProvider(_ref).state().get();
  const bool busy = s.busy;
  // Shared by the personal account row and its retry, so both are disabled while a link is being
  // fetched. _openCabinet tests _opening again for itself.
  const bool cabinetEnabled = !busy && !s.deletionPending && !_opening;

  r.email->setText(s.access ? QString::fromStdString(s.access->email) : QString());
  r.cabinet->button()->setEnabled(cabinetEnabled);
  r.openingNotice->setMessage(l10n.pick("Opening your account…", "Открываем кабинет…"));
  r.openingNotice->setVisible(_opening);
  r.openFailedNotice->setMessage(
      l10n.pick("Could not open your account", "Не удалось открыть кабинет"));
  r.openFailedNotice->setVisible(_openFailed);
  r.retryCabinet->setVisible(_openFailed);
  r.retryCabinet->button()->setEnabled(cabinetEnabled);

  r.termCaption->setVisible(s.access.has_value());
  r.term->setVisible(s.access.has_value());
  // Without an access record the label keeps its old text, which does no harm because it was
  // hidden just above.
  if (s.access) {
    const std::int64_t days = s.access->daysLeft;
    // Zero or negative days give the no-access text and no date; 1 day left gives tomorrow's date.
    r.term->setText(days < 1 ? wording.noAccessText()
                             : l10n.daysLeft(days) + l10n.pick(" · until ", " · до ") +
                                   accessEndDate(_ref.scheduler().now(), days));
  }

  // A pending deletion hides the key card and the key change even while an access record is still
  // held.
  const bool keyShown = s.access && !s.deletionPending;
  r.keyCard->setVisible(keyShown);
  r.changeKey->setVisible(keyShown);
  r.changeKey->button()->setEnabled(!busy);

  // One optional serves both documents, so at most one of them shows a failure, and a new failure
  // moves the notice. When it is empty it equals neither value and all four views are hidden.
  r.privacyFailed->setVisible(_failedDocument == Document::privacy);
  r.retryPrivacy->setVisible(_failedDocument == Document::privacy);
  r.termsFailed->setVisible(_failedDocument == Document::terms);
  r.retryTerms->setVisible(_failedDocument == Document::terms);

  r.notStarted->setMessage(
      l10n.pick("Deletion did not start. Your account and access are unchanged.",
                "Удаление не началось. Аккаунт и доступ сохранены."));
  // An empty optional is unequal to any text, so the notice needs no test for a value first.
  r.notStarted->setVisible(s.notice == "deletion_not_started");
  r.pendingNotice->setMessage(l10n.pick("Deletion is in progress. Check the status later.",
                                        "Удаление выполняется. Проверь статус позже."));
  // An error takes this notice's place: with a deletion pending and an error set, only the error
  // notice is shown.
  r.pendingNotice->setVisible(s.deletionPending && !s.error);
  // The pending deletion is tested first, so "unauthorized" during a deletion reads as "Could not
  // confirm deletion". Without a deletion it asks for a new sign-in, and any other code, such as
  // "offline", gets the general text.
  if (s.error) {
    r.errorNotice->setMessage(
        s.deletionPending
            ? l10n.pick("Could not confirm deletion", "Не удалось подтвердить удаление")
        : *s.error == "unauthorized"
            ? l10n.pick("Sign in again", "Войди в личный кабинет")
            : l10n.pick("Could not update access", "Не удалось обновить доступ"));
  }
  r.errorNotice->setVisible(s.error.has_value());
  // This looks at the error code alone, so the sign-in row also appears while a deletion is
  // pending.
  r.signIn->setVisible(s.error == "unauthorized");
  r.signIn->button()->setEnabled(!busy);

  r.checkDeletion->setVisible(s.deletionPending);
  r.retryDeletion->setVisible(s.deletionPending);
  r.checkDeletion->button()->setEnabled(!busy);
  r.retryDeletion->button()->setEnabled(!busy);
  // Sign-out and delete give way to the check and retry rows while a deletion is pending; the two
  // pairs are never visible together.
  r.signOut->setVisible(!s.deletionPending);
  r.deleteAccount->setVisible(!s.deletionPending);
  // Opening the personal account also blocks these two, so the session is not ended from here
  // while its link is being fetched.
  r.signOut->button()->setEnabled(!busy && !_opening);
  r.deleteAccount->button()->setEnabled(!busy && !_opening);

  r.progress->setVisible(busy);
}

// Fetches a link from the controller and opens it outside the app. _opening is set before the
// first wait and keeps a second call out. An exception from either step and a launch that reports
// false both end as _openFailed, which shows the notice and the retry row.
QCoro::Task<> IosAccountScreen::_openCabinet() {
  if (_opening) co_return;
  const QPointer<IosAccountScreen> self(this);
  // A local reference, so that the code after a wait does not need to read _ref through a screen
  // that may be gone.
  AppContainer& ref = _ref;
  _opening = true;
  _openFailed = false;
  _refresh();
  bool failed = false;
  try {
    const QString link = co_await iosAccountProvider(ref).browserAccount();
    if (!_shown(self)) co_return;
    // Read only after the wait, since a sign-out or a deletion may have begun meanwhile.
    const IosAccountState& s = iosAccountProvider(ref).state().get();
    // The account moved on while the link was fetched: nothing opens, and nothing is wrong.
    if (s.access && !s.busy && !s.deletionPending) {
      // Strict parsing leaves a malformed link invalid, where Qt's default mode would try to
      // correct it.
      failed = !co_await launchExternal(ref, QUrl(link, QUrl::StrictMode),
                                        LaunchMode::externalApplication);
    }
  } catch (...) {
    failed = true;
  }
  // Tested again because the launch is a wait of its own, and the path through the catch has not
  // been tested at all.
  if (!_shown(self)) co_return;
  if (failed) _openFailed = true;
  _opening = false;
  _refresh();
}

// Signs out, asking first only when that would cut a tunnel that is up or on its way up. With the
// tunnel idle it goes straight to the controller. What was true before the question is tested
// again after it, as the dialog can stay open for any length of time.
QCoro::Task<> IosAccountScreen::_logout() {
  // A second tap while the question is open must not put another dialog over it.
  if (_signOutDialog) co_return;
  const QPointer<IosAccountScreen> self(this);
  AppContainer& ref = _ref;
  const core::TunnelState tunnel = tunnelEngineProvider(ref).status()->state;
  // A connection attempt in flight counts too, even when the engine's state is none of the three.
  const bool needed =
      tunnel == core::TunnelState::connected || tunnel == core::TunnelState::connecting ||
      tunnel == core::TunnelState::reconnecting || attemptInFlightProvider(ref).get();
  if (needed) {
    const AppLocalizations& l10n = localizationsOf(*this);
    OverlayHost* host = OverlayHost::of(*this);
    // Stays false when there is no host or the dialog throws, so without a clear yes the session
    // is kept.
    bool answer = false;
    _signOutDialog = true;
    if (host) {
      IosActionDialog::Fields fields{
          .title = l10n.pick("Sign out?", "Выйти из аккаунта?"),
          .body = l10n.pick("VPN will disconnect", "VPN отключится"),
          .primaryLabel = l10n.pick("Sign out", "Выйти"),
          .secondaryLabel = l10n.pick("Cancel", "Отмена"),
      };
      try {
        answer = co_await confirm(*host, ref, std::move(fields), _dialogOptions());
      } catch (...) {
        answer = false;
      }
    }
    // The flag is cleared before the answer is looked at; otherwise one cancelled question would
    // block sign-out for the rest of the screen's life.
    if (!self) co_return;
    self->_signOutDialog = false;
    if (!answer || !_shown(self)) co_return;
  }
  // The opening of the personal account may have started while the question was on screen.
  if (_opening) co_return;
  const IosAccountState& s = iosAccountProvider(ref).state().get();
  // The controller stops the tunnel as it clears the session.
  if (!s.busy && !s.deletionPending) co_await iosAccountProvider(ref).logout();
}

// Asks before every deletion, whatever the tunnel does, and without an overlay host to ask in it
// deletes nothing. The deletion starts only on a yes given while the screen is still on its page.
QCoro::Task<> IosAccountScreen::_confirmDelete() {
  const QPointer<IosAccountScreen> self(this);
  AppContainer& ref = _ref;
  OverlayHost* host = OverlayHost::of(*this);
  if (!host) co_return;
  const AppLocalizations& l10n = localizationsOf(*this);
  const QString body = AccessWording(l10n).accountDeleteText() + QStringLiteral("\n\n") +
                       l10n.pick("Encrypted backups may be retained for up to 35 days.",
                                 "Зашифрованные резервные копии могут храниться до 35 дней.");
  IosActionDialog::Fields fields{
      .title = l10n.pick("Delete account?", "Удалить аккаунт?"),
      .body = body,
      .primaryLabel = l10n.pick("Delete", "Удалить"),
      .secondaryLabel = l10n.pick("Cancel", "Отмена"),
      .destructive = true,
  };
  const bool answer = co_await confirm(*host, ref, std::move(fields), _dialogOptions());
  if (!answer || !_shown(self)) co_return;
  // No result is read here: a pending deletion, an error or the "not started" notice reaches the
  // rows through the account state and _refresh.
  co_await iosAccountProvider(ref).deleteAccount();
}

QCoro::Task<> IosAccountScreen::_document(Document document) {
  const QPointer<IosAccountScreen> self(this);
  AppContainer& ref = _ref;
  const std::optional<QUrl> uri = document == Document::privacy ? privacyUrl() : termsUrl();
  // Without an address for the document this stays false, and the failure notice appears just as
  // after a failed launch.
  bool opened = false;
  if (uri) opened = co_await launchExternal(ref, *uri, LaunchMode::externalApplication);
  if (!_shown(self)) co_return;
  if (opened) {
    // A success clears the failure of either document: opening the terms also removes a privacy
    // notice left from before.
    _failedDocument.reset();
  } else {
    _failedDocument = document;
  }
  _refresh();
}

// Opens the key change dialog and waits until it closes. No member is used after the wait, so this
// needs no check that the screen still exists.
QCoro::Task<> IosAccountScreen::_changeKey() {
  OverlayHost* host = OverlayHost::of(*this);
  if (!host) co_return;
  AppContainer& ref = _ref;
  // The dialog's result tells nothing the sheet needs: it follows the account state.
  co_await host->show(
      [&ref](const OverlayHost::Handle& handle) {
        // The handle is copied into the callback, since the dialog calls it after this function
        // has returned. The dialog gets the container and not the screen, so it does not depend on
        // the sheet's views.
        return new IosRotateDialog(ref, [handle] { handle.close(true); });
      },
      _dialogOptions());
}

}  // namespace qox::app
