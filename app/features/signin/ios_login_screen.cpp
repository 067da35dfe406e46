/*
 * Shows the sign-in page, with an email step and a code step, on one set of widgets that is built
 * once. IosLoginScreenState holds the data and decides what is seen: edits, ticks and presses go
 * to it, and rebuild copies the look it returns into the widgets. Two guards keep this loop
 * stable: nothing is rebuilt before the state exists, and a rebuild neither nests nor reports its
 * own text changes as typing. The column's height is measured after each rebuild and resize to
 * decide how low it stands.
 */
#include "app/features/signin/ios_login_screen.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "app/container/run_unawaited.h"
#include "app/features/signin/login_parts.h"
#include "app/l10n/access_wording.h"
#include "app/l10n/app_localizations.h"
#include "app/theme/qox_theme.h"
#include "app/views/language_pair.h"
#include "app/views/live_region.h"
#include "app/views/localizations_of.h"
#include "app/views/qox_button.h"
#include "app/views/qox_wordmark.h"
#include "app/views/scroll_column.h"
#include "app/views/styled_label.h"

namespace qox::app {
namespace {

constexpr double kWordmarkHeight = 54;
constexpr int kSide = 24;
constexpr int kMinTopSpace = 16;
constexpr int kMaxTopSpace = 120;

StyledLabel* notice(QWidget* parent, QColor color) {
  auto* label = new StyledLabel(qoxTextStyle(14, {.color = color, .lineHeight = 20}), parent);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  return label;
}

// The content column: as wide as it may be (at most 456 px), as tall as its content needs.
class ColumnPanel final : public QWidget {
 public:
  using QWidget::QWidget;
  // The stretches on both sides of the panel take the spare width, so the panel gets no more than
  // this hint. With the layout's own, smaller width the column would shrink to its content.
  QSize sizeHint() const override {
    return QSize(IosLoginScreen::kMaxColumnWidth, QWidget::sizeHint().height());
  }
};

}  // namespace

IosLoginScreen::IosLoginScreen(AppContainer& ref, bool legal, QWidget* parent)
    : QWidget(parent), _ref(ref) {
  _build();
  // The state reads the account and may ask for a rebuild at once; every part exists by now.
  _state = std::make_unique<IosLoginScreenState>(ref, legal, *this);
  _email->edit()->setText(_state->emailText());
  // A rebuild asked for while the state was being constructed returned at once, because _state was
  // not assigned yet. This call is the first that fills the widgets.
  rebuild();
}

IosLoginScreen::~IosLoginScreen() {
  // The state goes first: nothing it finishes later reaches the widgets.
  _state.reset();
}

// Creates the widgets of both steps together; rebuild later only shows, hides and fills them. The
// header is added outside the scroll area, so the language choice stays in place while the column
// scrolls.
void IosLoginScreen::_build() {
  const QoxColorScheme& colors = qoxTheme().colorScheme;
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, qoxTheme().scaffoldBackground);
  setPalette(palette);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  auto* header = new QWidget(this);
  header->setObjectName(QStringLiteral("page-header"));
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(16, 12, 16, 0);
  _pair = new LanguagePair(_ref, header);
  headerRow->addWidget(_pair, 0, Qt::AlignLeft | Qt::AlignTop);
  headerRow->addStretch();
  root->addWidget(header);

  ScrollColumn scroll = makeScrollColumn(this);
  _area = scroll.area;
  _columnLayout = scroll.layout;
  _columnLayout->setContentsMargins(kSide, 0, kSide, 24);
  // A spacer of fixed height that _placeColumn resizes. The layout owns it, and the pointer is
  // kept for that purpose only.
  _topSpace = new QSpacerItem(0, kMinTopSpace, QSizePolicy::Minimum, QSizePolicy::Fixed);
  _columnLayout->addSpacerItem(_topSpace);
  root->addWidget(_area, 1);

  _panel = new ColumnPanel(scroll.column);
  _panel->setObjectName(QStringLiteral("ios-login-column"));
  _panel->setMaximumWidth(kMaxColumnWidth);
  _panel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // Centred between two stretches rather than by alignment, so that the column's height is
  // asked for at the width it really has (at most 456 px), not at the whole window's.
  auto* centred = new QHBoxLayout();
  centred->setSpacing(0);
  centred->addStretch(1);
  centred->addWidget(_panel);
  centred->addStretch(1);
  _columnLayout->addLayout(centred);
  _columnLayout->addStretch(1);

  auto* column = new QVBoxLayout(_panel);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  _wordmark = new QoxWordmark(kWordmarkHeight, colors.onSurface, _panel);
  column->addWidget(_wordmark, 0, Qt::AlignHCenter);
  column->addSpacing(8);
  _title = new StyledLabel(qoxHeadingStyle(24, {.lineHeight = 30}), _panel);
  _title->setObjectName(QStringLiteral("ios-login-title"));
  _title->setWordWrap(true);
  _title->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  column->addWidget(_title);

  _deleted = notice(_panel, colors.onSurfaceMuted());
  _deleted->setObjectName(QStringLiteral("ios-login-deleted"));
  column->addWidget(_deleted);
  _pending = notice(_panel, colors.onSurfaceMuted());
  _pending->setObjectName(QStringLiteral("ios-login-pending"));
  column->addWidget(_pending);

  _email = new LoginField(_panel);
  _email->setObjectName(QStringLiteral("ios-login-email"));
  QLineEdit* email = _email->edit();
  email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase |
                             Qt::ImhNoPredictiveText | Qt::ImhPreferLowercase);
  email->setMaxLength(254);
  connect(email, &QLineEdit::textChanged, this, [this](const QString& text) {
    // setText emits textChanged too. During a rebuild the text comes from the state, so sending it
    // back would look like typing.
    if (_state && !_rebuilding) _state->emailChanged(text);
  });
  connect(email, &QLineEdit::returnPressed, this, [this] {
    runUnawaited([this] { return _state->emailSubmitted(); }, QStringLiteral("sign-in: "));
  });
  column->addWidget(_email);

  _codeLine = notice(_panel, colors.onSurfaceMuted());
  _codeLine->setObjectName(QStringLiteral("ios-login-code-line"));
  column->addWidget(_codeLine);
  _code = new LoginField(_panel);
  _code->setObjectName(QStringLiteral("ios-login-code"));
  QLineEdit* code = _code->edit();
  code->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText |
                            Qt::ImhSensitiveData);
  // Typed or pasted, only digits stay, at most six of them; a pasted "123 456" keeps all six.
  code->setValidator(new DigitsValidator(kCodeLength, code));
  connect(code, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (_state && !_rebuilding) _state->codeChanged(text);
  });
  // With a validator set, QLineEdit emits returnPressed only for text the validator finds
  // acceptable, so Enter does not start a check of an input it holds incomplete.
  connect(code, &QLineEdit::returnPressed, this, [this] {
    runUnawaited([this] { return _state->verify(); }, QStringLiteral("sign-in: "));
  });
  column->addWidget(_code);

  // The tick row and the links share one parent, so a single setVisible hides them together on the
  // code step.
  _consentBlock = new QWidget(_panel);
  auto* consent = new QVBoxLayout(_consentBlock);
  consent->setContentsMargins(0, 4, 0, 0);
  consent->setSpacing(0);
  _consent = new ConsentRow(_consentBlock);
  _consent->setObjectName(QStringLiteral("ios-login-consent"));
  connect(_consent, &ConsentRow::toggled, this, [this](bool checked) {
    if (_state) _state->setConsent(checked);
  });
  consent->addWidget(_consent);
  auto* links = new QHBoxLayout;
  links->setContentsMargins(ConsentRow::kBox + ConsentRow::kGap - 4, 0, 0, 0);
  links->setSpacing(12);
  _terms = new InlineLink(_consentBlock);
  _terms->setObjectName(QStringLiteral("ios-login-terms"));
  connect(_terms, &InlineLink::clicked, this, [this] { _openDocument(QStringLiteral("terms")); });
  _privacy = new InlineLink(_consentBlock);
  _privacy->setObjectName(QStringLiteral("ios-login-privacy"));
  connect(_privacy, &InlineLink::clicked, this,
          [this] { _openDocument(QStringLiteral("privacy")); });
  links->addWidget(_terms);
  links->addWidget(_privacy);
  links->addStretch();
  consent->addLayout(links);
  column->addWidget(_consentBlock);

  _update = notice(_panel, colors.error);
  _update->setObjectName(QStringLiteral("ios-login-update"));
  column->addWidget(_update);
  _error = new LiveRegion(qoxTextStyle(14, {.color = colors.error, .lineHeight = 20}), _panel);
  _error->setObjectName(QStringLiteral("ios-login-error"));
  _error->setWordWrap(true);
  _error->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  column->addWidget(_error);

  column->addSpacing(4);
  _primary = new QoxButton(ButtonKind::filled, QString(), _panel);
  _primary->setObjectName(QStringLiteral("ios-login-primary"));
  // One widget serves whichever action is the main one. The action is read at the moment of the
  // click, so it is the one set by the latest rebuild.
  connect(_primary, &QAbstractButton::clicked, this, [this] { _press(_primaryAction); });
  column->addWidget(_primary);
  // Each text button belongs to one action for good. This order is their order on the page, and
  // shownButtons repeats it, so a new action has to be added in both places.
  const std::pair<IosLoginAction, const char*> texts[] = {
      {IosLoginAction::checkAgain, "ios-login-check-again"},
      {IosLoginAction::signInAgain, "ios-login-sign-in-again"},
      {IosLoginAction::tryAgain, "ios-login-try-again"},
      {IosLoginAction::resend, "ios-login-resend"},
      {IosLoginAction::changeEmail, "ios-login-change-email"},
  };
  for (const auto& [action, name] : texts) {
    auto* button = new QoxButton(ButtonKind::text, QString(), _panel);
    button->setObjectName(QString::fromLatin1(name));
    connect(button, &QAbstractButton::clicked, this, [this, action = action] { _press(action); });
    column->addWidget(button);
    _textButtons[action] = button;
  }
}

const AppLocalizations& IosLoginScreen::localizations() const { return localizationsOf(*this); }

// Finds the button that now stands for an action, the primary one first, or returns null if none
// is shown. isVisibleTo(this) asks about visibility within the screen, so the answer is right even
// before the window is shown.
QoxButton* IosLoginScreen::button(IosLoginAction action) const {
  if (_primary->isVisibleTo(this) && action == _primaryAction) return _primary;
  const auto found = _textButtons.find(action);
  if (found == _textButtons.end() || !found->second->isVisibleTo(this)) return nullptr;
  return found->second;
}

std::vector<QoxButton*> IosLoginScreen::shownButtons() const {
  std::vector<QoxButton*> shown;
  if (_primary->isVisibleTo(this)) shown.push_back(_primary);
  for (const IosLoginAction action :
       {IosLoginAction::checkAgain, IosLoginAction::signInAgain, IosLoginAction::tryAgain,
        IosLoginAction::resend, IosLoginAction::changeEmail}) {
    // at() throws for a missing key, so each action listed here needs a button made in _build.
    if (QoxButton* b = _textButtons.at(action); b->isVisibleTo(this)) shown.push_back(b);
  }
  return shown;
}

void IosLoginScreen::rebuild() {
  // Setting texts and moving the focus below can call back into the screen, and the flag stops
  // such a call from starting a second pass over half-updated widgets.
  if (!_state || _rebuilding) return;
  _rebuilding = true;
  const AppLocalizations& l10n = localizations();
  const IosLoginLook look = _state->look();

  _title->setText(look.title);
  _deleted->setText(look.deletedNotice.value_or(QString()));
  _deleted->setVisible(look.deletedNotice.has_value());
  _pending->setText(look.pendingNotice.value_or(QString()));
  _pending->setVisible(look.pendingNotice.has_value());

  // A control that loses the focus because it is disabled while busy takes it back afterwards
  // (when it is still there and enabled). Meanwhile the screen holds it, so it does not move on
  // to the next control and draw its keyboard-focus ring there.
  if (!look.inputEnabled) {
    QWidget* focused = focusWidget();
    // The two links are left out because they are not disabled while busy and so keep the focus by
    // themselves. The test against the screen itself matters on a second rebuild while busy: the
    // screen holds the focus then, and _refocus must keep the control remembered first.
    if (focused && focused != this && isAncestorOf(focused) && focused != _terms &&
        focused != _privacy && focused->hasFocus()) {
      _refocus = focused;
      setFocus(Qt::OtherFocusReason);
    }
  }

  _email->setLabel(l10n.pick("Email", "Email"));
  _email->setVisible(look.emailStep);
  _email->edit()->setReadOnly(look.emailReadOnly);
  _email->setEnabled(look.inputEnabled);
  // Written only when different, since setText moves the cursor to the end and would disturb
  // someone typing in the middle of the address.
  if (_email->edit()->text() != _state->emailText()) _email->edit()->setText(_state->emailText());

  _codeLine->setText(look.codeLine);
  _codeLine->setVisible(!look.emailStep);
  _code->setLabel(l10n.pick("Code", "Код"));
  _code->setVisible(!look.emailStep);
  _code->setEnabled(look.inputEnabled);
  if (_code->edit()->text() != _state->codeText()) _code->edit()->setText(_state->codeText());

  _consentBlock->setVisible(look.emailStep);
  _consent->setText(AccessWording(l10n).loginDataConsentText());
  _consent->setChecked(look.consent);
  _consent->setEnabled(look.inputEnabled);
  _terms->setText(l10n.pick("Terms", "Условия"));
  _privacy->setText(l10n.pick("Privacy", "Конфиденциальность"));

  _update->setText(look.updateNotice.value_or(QString()));
  _update->setVisible(look.updateNotice.has_value());
  _error->setMessage(look.errorNotice.value_or(QString()));
  _error->setVisible(look.errorNotice.has_value());

  // All buttons are hidden first, so one that the new look no longer lists cannot stay behind from
  // the last look.
  _primary->setVisible(false);
  for (auto& [action, button] : _textButtons) button->setVisible(false);
  for (const IosLoginButton& b : look.buttons) {
    // An entry that is not primary must have one of the text buttons made in _build, or at()
    // throws. There is one primary widget, so of several primary entries the last would win.
    QoxButton* button = b.primary ? _primary : _textButtons.at(b.action);
    if (b.primary) _primaryAction = b.action;
    // An unchanged label skips the new geometry request and the layout pass it causes.
    if (button->text() != b.label) {
      button->setText(b.label);
      button->updateGeometry();
    }
    button->setEnabled(b.enabled);
    button->setAccessibleName(b.label);
    button->setVisible(true);
  }
  // Cleared before the focus goes back, so that edits from here on reach the state again.
  _rebuilding = false;
  if (look.inputEnabled && _refocus) {
    // If the step changed meanwhile, the remembered control is hidden and gets no focus. It is
    // forgotten either way, so a later rebuild cannot pull the focus back to it.
    if (_refocus->isVisibleTo(this) && _refocus->isEnabled()) _refocus->setFocus(Qt::OtherFocusReason);
    _refocus = nullptr;
  }
  // Comes last because the notices, fields and buttons shown above decide the content height it
  // measures.
  _placeColumn();
}

void IosLoginScreen::_press(IosLoginAction action) {
  runUnawaited([this, action] { return _state->run(action); }, QStringLiteral("sign-in: "));
}

void IosLoginScreen::_openDocument(const QString& name) {
  runUnawaited([this, name] { return _state->openDocument(name); }, QStringLiteral("sign-in: "));
}

void IosLoginScreen::focusEmail() {
  // Asks for real visibility, so nothing happens while the page itself is hidden. focusCode only
  // asks whether the field is shown within the screen, and Qt can then give it the focus once the
  // window appears.
  if (_email->isVisible() && _email->isEnabled()) _email->edit()->setFocus(Qt::OtherFocusReason);
}

void IosLoginScreen::focusCode() {
  if (_code->isVisibleTo(this)) _code->edit()->setFocus(Qt::OtherFocusReason);
}

// Tall windows place the column lower: its top space is a share of the height left free, within
// limits.
void IosLoginScreen::_placeColumn() {
  if (!_area || !_panel) return;
  const int viewport = _area->viewport()->height();
  // The width the column will really have, needed because wrapped text changes its height with it:
  // a viewport of 390 gives 342, and from 504 upwards it is 456.
  const int width = std::min(kMaxColumnWidth, std::max(1, _area->viewport()->width() - 2 * kSide));
  const int content = _panel->layout()->hasHeightForWidth()
                          ? _panel->layout()->totalHeightForWidth(width)
                          : _panel->sizeHint().height();
  const int free = viewport - content - 24;
  const int top = std::clamp(free * 2 / 5, kMinTopSpace, kMaxTopSpace);
  if (_topSpace->sizeHint().height() != top) {
    _topSpace->changeSize(0, top, QSizePolicy::Minimum, QSizePolicy::Fixed);
    // changeSize alone does not move anything; the layout must be invalidated to read the new
    // size. Doing so only on a real change avoids needless layout passes on each resize.
    _columnLayout->invalidate();
  }
}

void IosLoginScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The state is told first, so the look that rebuild asks for next can already take the page
  // being shown into account.
  if (_state) _state->setShown(true);
  rebuild();
}

void IosLoginScreen::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (_state) _state->setShown(false);
}

void IosLoginScreen::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Labels and notices are picked when the look is made, so a language change needs a full
  // rebuild.
  if (event->type() == QEvent::LocaleChange) rebuild();
}

void IosLoginScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Both the free height and the wrapping width may have changed, while the content has not, so
  // only the placement is worked out again.
  _placeColumn();
}

}  // namespace qox::app
