/*
 * Builds the report page once and then redraws it from state. The constructor creates the widgets;
 * _render reads the notifier's state, the online flag and the open flag of the list, and rewrites
 * the texts, visibility and enabled flags from them. Send does not touch the note or the button
 * itself: it starts the notifier's task, and the outcome comes back through the state listener.
 * Toggling the list flips a flag and renders again. Starting a new report is a coroutine that may
 * outlive the page, so it holds the notifier and only a weak pointer to the screen.
 */
#include "app/features/report/report_screen.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include "app/container/app_container.h"
#include "app/container/run_unawaited.h"
#include "app/features/report/report_back_button.h"
#include "app/features/report/report_comment_field.h"
#include "app/features/report/report_disclosure.h"
#include "app/features/report/report_note.h"
#include "app/features/report/report_send_button.h"
#include "app/l10n/access_wording.h"
#include "app/l10n/app_localizations.h"
#include "app/network/network_entries.h"
#include "app/platform/platform_entries.h"
#include "app/theme/qox_theme.h"
#include "app/views/localizations_of.h"
#include "app/views/qox_button.h"
#include "app/views/scroll_column.h"
#include "app/views/styled_label.h"

namespace qox::app {
namespace {

constexpr int kMaxWidth = 390;
constexpr int kNarrowWindow = 360;

// Called at each render, so the texts follow the current language and ReportDisclosure can compare
// them with the ones it already shows.
std::vector<ReportItem> reportItems(const AppLocalizations& l) {
  return {
      {l.pick("App", "Приложение"),
       l.pick("Version, platform, device model and OS",
              "Версия, платформа, модель устройства и ОС")},
      {l.pick("Network", "Сеть"),
       l.pick("Wi\u2011Fi or mobile, carrier", "Wi\u2011Fi или мобильная, оператор")},
      {l.pick("VPN", "VPN"),
       l.pick("State, country, \u201cRU sites direct\u201d, server list version",
              "Состояние, страна, «РФ сайты напрямую», версия списка серверов")},
      {l.pick("Log for 30 minutes", "Журнал за 30 минут"),
       l.pick("Connections, errors, server answers", "Подключения, ошибки, ответы сервера")},
      {l.pick("VPN engine", "VPN-движок"),
       l.pick("Warnings and errors for the same period",
              "Предупреждения и ошибки за тот же период")},
  };
}

ReportItem closingItem(const AppLocalizations& l) {
  return {l.pick("Not sent", "Не отправляется"),
          l.pick("Your key, device ID, passwords, the server list, the sites and apps you used "
                 "\u2014 their addresses are replaced before sending.",
                 "Ключ, идентификатор устройства, пароли, список серверов, сайты и приложения "
                 "— их адреса заменяются перед отправкой.")};
}

}  // namespace

// The widgets must all exist before the first _fitPadding and _render at the end, since both use
// them without null checks. Texts are left empty here because _render sets them.
ReportScreen::ReportScreen(AppContainer& ref, Lease<DiagReportNotifier> report,
                           std::function<void()> close, QWidget* parent)
    : QWidget(parent), _ref(ref), _close(std::move(close)), _report(std::move(report)) {
  setObjectName(QStringLiteral("report-screen"));
  setAutoFillBackground(true);
  const QoxColorScheme& c = qoxTheme().colorScheme;

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  const ScrollColumn scroll = makeScrollColumn(this);
  _area = scroll.area;
  outer->addWidget(_area);
  _outside = scroll.layout;
  scroll.layout->addWidget(_content = new QWidget(scroll.column));
  // Takes the spare height of a tall window, so the content stays at the top.
  scroll.layout->addStretch();
  _content->setObjectName(QStringLiteral("report-column"));
  _layout = new QVBoxLayout(_content);
  // With no automatic spacing, the gaps are just the addSpacing calls, and those stay when a
  // widget is hidden: without the note, 20 + 12 = 32 px separate the list from the send button.
  _layout->setSpacing(0);

  auto* header = new QHBoxLayout();
  header->setSpacing(8);
  _back = new ReportBackButton(
      [this] {
        // The callback may be empty, and calling an empty std::function throws.
        if (_close) _close();
      },
      _content);
  _title = new StyledLabel(qoxHeadingStyle(22, {.lineHeight = 28}), _content);
  _title->setObjectName(QStringLiteral("report-title"));
  _title->setWordWrap(true);
  header->addWidget(_back, 0, Qt::AlignVCenter);
  header->addWidget(_title, 1, Qt::AlignVCenter);
  _layout->addLayout(header);
  _layout->addSpacing(16);

  _lead = new StyledLabel(qoxTextStyle(15, {.color = c.onSurfaceMuted(), .lineHeight = 22}),
                          _content);
  _lead->setObjectName(QStringLiteral("report-lead"));
  _lead->setWordWrap(true);
  _layout->addWidget(_lead);
  _layout->addSpacing(20);

  _fieldLabel = new StyledLabel(
      qoxTextStyle(13, {.color = c.onSurfaceMuted(), .weight = FontWeight::w600}), _content);
  _fieldLabel->setObjectName(QStringLiteral("report-field-label"));
  _layout->addWidget(_fieldLabel);
  _layout->addSpacing(8);
  _comment = new ReportCommentField(_content);
  _layout->addWidget(_comment);
  _layout->addSpacing(12);

  _disclosure = new ReportDisclosure([this] { _toggle(); }, _content);
  _layout->addWidget(_disclosure);
  _layout->addSpacing(20);

  _note = new ReportNote(_content);
  _layout->addWidget(_note);
  _layout->addSpacing(12);
  _sendButton = new ReportSendButton(ref.scheduler(), motionOnProvider(ref), _content);
  connect(_sendButton, &QAbstractButton::clicked, this, [this] { _send(); });
  _layout->addWidget(_sendButton);
  _newReportButton = new QoxButton(ButtonKind::text, QString(), _content);
  _newReportButton->setObjectName(QStringLiteral("report-new"));
  connect(_newReportButton, &QAbstractButton::clicked, this, [this] { _startNewReport(); });
  _layout->addSpacing(8);
  _layout->addWidget(_newReportButton, 0, Qt::AlignHCenter);

  _stateChanges = _report->state().listen([this](const DiagReportState&) { _render(); });
  // The online flag chooses between two texts of a network failure, so a note already on screen is
  // reworded when the connection goes or comes back.
  _onlineChanges = isOnlineProvider(ref).listen([this](const bool&) { _render(); });
  _motionChanges = motionOnProvider(ref).listen([this](const bool&) { _render(); });
  _fitPadding();
  _render();
}

ReportScreen::~ReportScreen() = default;

// Maps a refusal to the line shown in the error note. Only a network refusal looks at the online
// flag: offline it asks to check the connection, while online it breaks out of the switch and gets
// the same general text as unavailable. The return after the switch also covers a value that has
// no case.
QString ReportScreen::failureText(const AppLocalizations& l10n, DiagRefusal refusal, bool online) {
  const AccessWording wording(l10n);
  switch (refusal) {
    case DiagRefusal::unknownKey:
      return wording.reportKeyText();
    case DiagRefusal::rejected:
      return l10n.pick("The server did not accept the report. Update the app.",
                       "Сервер не принял отчёт. Обнови приложение.");
    case DiagRefusal::tooOften:
      return l10n.pick("Too many reports today. Try again tomorrow.",
                       "Слишком много обращений за сегодня. Попробуй завтра.");
    case DiagRefusal::moving:
      return wording.reportMovingText();
    case DiagRefusal::network:
      if (!online) {
        return l10n.pick("No internet. Check your connection and try again.",
                         "Нет интернета. Проверь соединение и попробуй снова.");
      }
      break;
    case DiagRefusal::unavailable:
      break;
  }
  return l10n.pick("Could not send report", "Не удалось отправить отчёт");
}

// Brings each widget in line with the current state and can be called at any time after
// construction. A state that is neither sending, sent nor failed gives the plain form: the field
// enabled, no note, and a button that reads "Send".
void ReportScreen::_render() {
  const AppLocalizations& l = localizationsOf(*this);
  const DiagReportState& state = _report->current();
  const bool sending = std::holds_alternative<DiagReportSending>(state);
  const bool sent = std::holds_alternative<DiagReportSent>(state);
  // A stored attempt makes the field read-only and changes its hint, so the user cannot edit the
  // comment while that attempt is held.
  const bool loaded = _report->attempt().has_value();

  _back->setLabel(l.pick("Back", "Назад"));
  _title->setText(l.pick("Report a problem", "Сообщить о проблеме"));
  _lead->setText(l.pick("Describe the problem in your own words or just tap \u201cSend\u201d. We "
                        "attach a technical error report automatically, with no personal data.",
                        "Опиши проблему своими словами или просто нажми «Отправить». "
                        "Технический отчёт об ошибке приложим автоматически, без персональных "
                        "данных."));
  _fieldLabel->setText(l.pick("Details \u00b7 optional", "Подробности · необязательно"));
  _comment->setHint(loaded ? l.pick("Saved report", "Сохранённый отчёт")
                           : l.pick("Tell us what happened", "Расскажи, что случилось"));
  _comment->setReadOnly(loaded);
  // Disabled during a send and after success; after a failure the field is enabled again, though
  // still read-only if an attempt is held.
  _comment->setEnabled(!sending && !sent);

  _disclosure->setContent(l.pick("What will be sent", "Что будет отправлено"), _expanded,
                          reportItems(l), closingItem(l));

  const auto* failed = std::get_if<DiagReportFailed>(&state);
  if (const auto* done = std::get_if<DiagReportSent>(&state)) {
    // The number is optional: an empty id gives just "Sent", while an id of "123" gives "Sent,
    // report #123".
    _note->setNote(done->id.isEmpty() ? l.pick("Sent", "Отправлено")
                                      : l.pick("Sent, report #", "Отправлено, номер обращения #") +
                                            done->id,
                   false);
  } else if (failed != nullptr) {
    // The online flag is read at render time, not stored with the failure, so the text fits the
    // connection as it is now.
    _note->setNote(failureText(l, failed->refusal, isOnlineProvider(_ref).get()), true);
  }
  // Hiding is enough when there is no outcome: setNote is skipped then and the old text stays in
  // the label, unseen.
  _note->setVisible(sent || failed != nullptr);

  _sendButton->setVisible(!sent);
  _sendButton->setBusy(sending);
  _sendButton->setText(sending   ? l.pick("Sending\u2026", "Отправляем…")
                       : failed  ? l.pick("Try again", "Повторить")
                                 : l.pick("Send", "Отправить"));
  _sendButton->setAccessibleName(_sendButton->text());
  // Has to follow both setBusy and setText. The busy ring narrows the room for the label, so
  // either call can change the height the button needs, and setBusy itself only repaints.
  _sendButton->updateGeometry();

  _newReportButton->setText(l.pick("New report", "Новый отчёт"));
  // Needs both a failure and the notifier's consent, so the button is never offered during a send
  // or after success.
  _newReportButton->setVisible(failed != nullptr && _report->canStartNewReport());
}

void ReportScreen::_send() {
  // Qt passes the focus on to the next control when a focused widget is disabled, and the sending
  // state disables the field and the button. Clearing it first leaves no focus to pass on. The
  // focus widget may be null.
  if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
  // The task gets its own share of the notifier and a copy of the text instead of the screen, so
  // it needs nothing of the page if that is closed during the send.
  std::shared_ptr<DiagReportNotifier> report = _report.shared();
  const QString comment = _comment->text();
  runUnawaited([report, comment] { return report->send(comment); },
               QStringLiteral("report: send failed: "));
}

void ReportScreen::_toggle() {
  _expanded = !_expanded;
  _render();
}

// The returned task is dropped on purpose of no further use here: a QCoro task starts at once and
// runs on without its handle.
void ReportScreen::_startNewReport() { _newReport(_report.shared(), QPointer(this)); }

// Static, with its arguments by value, because they are copied into the coroutine frame. The
// shared pointer keeps the notifier alive across the co_await, and the QPointer turns null if the
// screen is destroyed meanwhile.
QCoro::Task<> ReportScreen::_newReport(std::shared_ptr<DiagReportNotifier> report,
                                       QPointer<ReportScreen> screen) {
  bool started = false;
  try {
    started = co_await report->newReport();
  } catch (...) {
  }
  // The typed comment is cleared only once the new report has really started. A false result or an
  // exception leaves it in the field.
  if (started && screen) screen->_comment->clear();
}

void ReportScreen::_fitPadding() {
  // The column is centred and at most 390 px wide, its padding inside that width.
  const int outside = std::max(0, (width() - kMaxWidth) / 2);
  _outside->setContentsMargins(outside, 0, outside, 0);
  // The side padding steps up just above 360 px. A 360 px window gets 20 px a side and 320 px of
  // content; a 500 px one gets (500 - 390) / 2 = 55 px outside and 25 px inside, so 340 px of
  // content.
  const int side = width() > kNarrowWindow ? 25 : 20;
  _layout->setContentsMargins(side, 12, side, 24);
}

void ReportScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _fitPadding();
}

void ReportScreen::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The texts are picked in _render, so a new language needs nothing but another render.
  if (event->type() == QEvent::LocaleChange) _render();
}

}  // namespace qox::app
