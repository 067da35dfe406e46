/*
 * Turns a connection problem into advice for the user: a static lookup picks one help string from
 * the issue and the engine's text, and the widget shows it in a centred column with a contact line
 * or an update button below where the issue calls for one. Construction, new values and a locale
 * change all end in the same refresh, which reads the stored values, so these must be set before
 * it runs. The two extra views are built when first needed and afterwards only shown or hidden.
 */
#include "app/features/home/issue_block.h"

#include <QEvent>
#include <QVBoxLayout>

#include "app/features/update/update_button.h"
#include "app/l10n/app_localizations.h"
#include "app/theme/qox_theme.h"
#include "app/views/contact_line.h"
#include "app/views/localizations_of.h"
#include "app/views/styled_label.h"
#include "windows_engine/windows_tunnel_engine.h"

namespace qox::app {

namespace {

constexpr int kGap = 8;
constexpr int kButtonGap = 14;

TextStyle helpStyle() {
  return qoxTextStyle(13, {.color = qoxTheme().colorScheme.onSurfaceMuted(), .lineHeight = 18});
}

QString contactLead(const AppLocalizations& l10n) {
  return l10n.pick("or contact us", "или напиши нам");
}

}  // namespace

std::optional<QString> IssueBlock::engineText(const std::optional<ConnectFailure>& failure) {
  // The engine's own text is recognised by how the message begins, so kExitedPrefix and the
  // messages it marks must stay in step. The test for an empty failure comes first because the
  // later ones dereference it.
  if (!failure || failure->kind != ConnectFailureKind::connection ||
      !failure->message.starts_with(core::WindowsTunnelEngine::kExitedPrefix)) {
    return std::nullopt;
  }
  return QString::fromStdString(failure->message);
}

std::optional<QString> IssueBlock::helpText(const AppLocalizations& l10n,
                                            std::optional<HomeIssue> issue,
                                            const std::optional<QString>& engineText) {
  if (!issue) return std::nullopt;
  // Has to come before the switch, whose connection case gives the general advice. Engine text
  // that arrives with another issue is ignored.
  if (*issue == HomeIssue::connection && engineText) {
    return l10n.pick("The VPN engine could not start:\n", "Не удалось запустить VPN-движок:\n") +
           *engineText;
  }
  switch (*issue) {
    case HomeIssue::updateRequired:
      return l10n.pick(
          "This version can no longer connect. Install the new one — it takes a minute.",
          "Эта версия больше не подключается. Установи новую — это займёт минуту.");
    case HomeIssue::connection:
      return l10n.pick("Try again\nor choose another country.",
                       "Попробуй ещё раз\nили выбери другую страну.");
    case HomeIssue::watchdogOff:
      return l10n.pick("No encryption right now.\nWe’ll reconnect automatically.",
                       "Сейчас трафик не шифруется.\nПереподключимся автоматически.");
    case HomeIssue::servers:
      return l10n.pick("Try again a little later", "Попробуй чуть позже");
    case HomeIssue::storage:
      return l10n.pick("Open the menu and enter your key again", "Открой меню и введи ключ заново");
    case HomeIssue::legacyCheck:
      return l10n.pick("The key is checked after the update.\nWe’ll retry automatically.",
                       "Ключ проверяется после обновления.\nПовторим автоматически.");
    case HomeIssue::offline:
      return l10n.pick("Check your Wi-Fi or mobile network", "Проверь Wi-Fi или мобильную сеть");
    case HomeIssue::permission:
      return l10n.pick("Tap the circle\nand allow the connection",
                       "Нажми на шар\nи разреши подключение");
    // Listed by name instead of under a default, so that a compiler can warn when a new issue has
    // no case here.
    case HomeIssue::reconnecting:
    case HomeIssue::serverUnavailable:
      return std::nullopt;
  }
  return std::nullopt;
}

IssueBlock::IssueBlock(AppContainer& ref, std::optional<HomeIssue> issue, bool hidden,
                       QWidget* parent)
    : QWidget(parent), _ref(ref), _issue(issue), _hidden(hidden) {
  setObjectName(QString::fromLatin1(kKey));
  // Maximum makes the size hint the upper limit of the height, so a layout cannot stretch the
  // block with spare room.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  _column = new QWidget(this);
  _column->setObjectName(QStringLiteral("issue-block-column"));
  auto* column = new QVBoxLayout(_column);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  _help = new StyledLabel(helpStyle(), _column);
  _help->setObjectName(QStringLiteral("issue-help"));
  _help->setWordWrap(true);
  _help->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  _help->setMaximumWidth(kTextWidth);
  column->addWidget(_help, 0, Qt::AlignHCenter);
  outer->addWidget(_column);
  // Needs the column and the label built above. The engine text is still empty at this point, so a
  // connection issue starts with the general advice until setIssue() brings the text.
  _apply();
}

void IssueBlock::setIssue(std::optional<HomeIssue> issue, bool hidden,
                          std::optional<QString> engineText) {
  // Any further input that affects the help must join this comparison, or a change in it alone
  // would be dropped here.
  if (issue == _issue && hidden == _hidden && engineText == _engineText) return;
  _issue = issue;
  _hidden = hidden;
  _engineText = std::move(engineText);
  _apply();
}

void IssueBlock::_apply() {
  const AppLocalizations& l10n = localizationsOf(*this);
  const std::optional<QString> text = helpText(l10n, _issue, _engineText);
  auto* column = static_cast<QVBoxLayout*>(_column->layout());
  // Without help the label keeps its last text, which stays unseen because the column is hidden
  // below.
  if (text) _help->setText(*text);

  const bool servers = text && _issue == HomeIssue::servers;
  if (servers && !_contact) {
    // Created without a parent; adding it to the slot's layout gives it one, and with that an
    // owner.
    _contact = new ContactLine(contactLead(l10n), Qt::AlignHCenter);
    _contactSlot = _slot(*column, _contact, kGap, {});
  }
  if (_contact) {
    // Also runs for a line built earlier, so its lead follows a locale change.
    _contact->setLeadText(contactLead(l10n));
    // The slot is hidden, not just the view in it: the gap is the slot's top margin and would
    // otherwise still take room.
    _contactSlot->setVisible(servers);
  }

  const bool update = text && _issue == HomeIssue::updateRequired;
  if (update && !_update) {
    _update = new UpdateButton(_ref);
    _updateSlot = _slot(*column, _update, kButtonGap, Qt::AlignHCenter);
  }
  if (_update) _updateSlot->setVisible(update);

  // The hidden flag acts here alone. The label and the slots are already up to date, so clearing
  // the flag shows the current help.
  _column->setVisible(text.has_value() && !_hidden);
  updateGeometry();
}

// An empty alignment lets the view fill the slot's width, while AlignHCenter keeps it at its own
// width in the middle. Slots are appended, so they stand in the order in which they were first
// needed.
QWidget* IssueBlock::_slot(QVBoxLayout& column, QWidget* view, int gap, Qt::Alignment alignment) {
  auto* slot = new QWidget(_column);
  auto* layout = new QVBoxLayout(slot);
  layout->setContentsMargins(0, gap, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(view, 0, alignment);
  column.addWidget(slot);
  return slot;
}

void IssueBlock::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The strings are picked when applied and not kept per language, so they have to be picked
  // again.
  if (event->type() == QEvent::LocaleChange) _apply();
}

}  // namespace qox::app
