/*
 * Builds the whole page in the constructor and then keeps it current with two passes: _retext
 * writes the strings and _fit sets the sizes that depend on the page's width. Labels and buttons
 * are created without text, so the constructor ends by running both passes over the finished
 * widgets. Later a locale change repeats the first pass and a resize repeats the second; neither
 * creates or removes a widget. The answers go straight to the two callbacks, and the page itself
 * neither records an answer nor closes.
 */
#include "app/features/consent/consent_screen.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "app/config/external_opener.h"
#include "app/l10n/access_wording.h"
#include "app/l10n/app_localizations.h"
#include "app/platform/platform_entries.h"
#include "app/theme/qox_theme.h"
#include "app/theme/text_style.h"
#include "app/views/language_pair.h"
#include "app/views/localizations_of.h"
#include "app/views/qox_button.h"
#include "app/views/qox_wordmark.h"
#include "app/views/scroll_column.h"
#include "app/views/styled_label.h"

namespace qox::app {

namespace {

// Tied to _retext, which fills bullets 0, 1 and 2 by index: a smaller count would make it read
// past the end of the vector, and a larger one would leave a bullet without text.
constexpr int kBulletCount = 3;

TextStyle bodyStyle() { return qoxTextStyle(14, {.lineHeight = 20}); }

// The label is returned without a parent; the layout it is added to gives it one, and with it an
// owner. Top alignment keeps the text at the upper edge when the label is given more height than
// it needs.
StyledLabel* wrapped(const TextStyle& style, const QString& name) {
  auto* label = new StyledLabel(style);
  label->setObjectName(name);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
  return label;
}

// The small dot before a bullet's text, centred on the text's first line.
class BulletDot final : public QWidget {
 public:
  explicit BulletDot(double lineHeight, QWidget* parent = nullptr) : QWidget(parent) {
    // The box is one text line high and wider than the dot: 14 px less the 6 px dot leaves 8 px,
    // and the row's spacing of 4 puts the text 12 px after the dot.
    setFixedSize(14, static_cast<int>(lineHeight));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(qoxTheme().colorScheme.secondary);
    constexpr double kDot = 6;
    // For a line height of 20 the dot starts at (20 - 6) / 2 = 7 and ends at 13, so its centre is
    // at 10, the middle of the line.
    painter.drawEllipse(QRectF(0, (height() - kDot) / 2, kDot, kDot));
  }
};

// One bullet line: the dot and its text.
QWidget* bulletLine(StyledLabel* text) {
  // Takes over the text label: the row layout makes it a child of the line. The line itself has no
  // parent until the caller adds it to a layout.
  auto* line = new QWidget;
  line->setObjectName(QStringLiteral("consent-item"));
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  // Without the top alignment the fixed-size dot would be centred against the whole text once that
  // wraps to several lines.
  row->addWidget(new BulletDot(text->textStyle().lineHeight()), 0, Qt::AlignTop);
  row->addWidget(text, 1);
  return line;
}

}  // namespace

// The container is kept by reference and used again when the privacy link is pressed, so it must
// outlive the page. Either callback may be empty; its button then does nothing.
ConsentScreen::ConsentScreen(AppContainer& ref, std::function<void()> onAccept,
                             std::function<void()> onDecline, std::optional<QUrl> privacy,
                             QWidget* parent)
    : QWidget(parent),
      _ref(ref),
      _onAccept(std::move(onAccept)),
      _onDecline(std::move(onDecline)),
      _privacyUrl(std::move(privacy)) {
  setObjectName(QStringLiteral("page-consent"));
  setAutoFillBackground(true);
  const QoxColorScheme& colors = qoxTheme().colorScheme;

  // The page has no layout of its own, so the column stays where _fit puts it. Only the column's
  // contents are laid out by Qt.
  _column = new QWidget(this);
  _column->setObjectName(QStringLiteral("consent-column"));
  _columnLayout = new QVBoxLayout(_column);
  _columnLayout->setSpacing(12);

  _pair = new LanguagePair(ref, _column);
  auto* top = new QHBoxLayout;
  top->setContentsMargins(0, 0, 0, 0);
  top->addWidget(_pair, 0, Qt::AlignLeft | Qt::AlignTop);
  top->addStretch();
  _columnLayout->addLayout(top);

  const ScrollColumn scroll = makeScrollColumn(_column);
  _scroll = scroll.area;
  _scroll->setObjectName(QStringLiteral("consent-body"));
  QVBoxLayout* body = scroll.layout;
  body->setSpacing(10);
  _wordmark = new QoxWordmark(kWordmarkHeight, colors.onSurface);
  _wordmark->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  body->addWidget(_wordmark, 0, Qt::AlignHCenter);
  body->addSpacing(8);
  _heading = wrapped(qoxHeadingStyle(24, {.lineHeight = 30}), QStringLiteral("consent-heading"));
  body->addWidget(_heading);
  _intro = wrapped(bodyStyle(), QStringLiteral("consent-intro"));
  body->addWidget(_intro);
  for (int i = 0; i < kBulletCount; ++i) {
    StyledLabel* text = wrapped(bodyStyle(), QStringLiteral("consent-item-text"));
    _bullets.push_back(text);
    body->addWidget(bulletLine(text));
  }
  _closing = wrapped(qoxTextStyle(14, {.color = colors.onSurfaceMuted(), .lineHeight = 20}),
                     QStringLiteral("consent-closing"));
  body->addWidget(_closing);
  // Without an address _privacy keeps its null default, which is why _retext tests it before use.
  // The click handler can dereference the address because it is connected only in this branch.
  if (_privacyUrl) {
    _privacy = new QoxButton(ButtonKind::text, QString());
    _privacy->setObjectName(QStringLiteral("consent-privacy"));
    _privacy->setMinimumHeightHint(44);
    connect(_privacy, &QAbstractButton::clicked, this, [this] {
      // In the system browser; a link that does not open changes nothing here.
      externalOpenerProvider(_ref).openExternal(*_privacyUrl);
    });
    // The stretch after the link keeps it at its own width at the start of the row instead of
    // across the column.
    auto* link = new QHBoxLayout;
    link->setContentsMargins(0, 0, 0, 0);
    link->addWidget(_privacy);
    link->addStretch();
    body->addLayout(link);
  }
  // Takes up spare height below the text, so that in a tall window the blocks keep their spacing
  // instead of being spread apart.
  body->addStretch();
  // The scroll area is the only stretching item of the column: it gets the height left over, and
  // the answers below it stay in view while the text scrolls.
  _columnLayout->addWidget(_scroll, 1);

  _accept = new QoxButton(ButtonKind::filled, QString(), _column);
  _accept->setObjectName(QStringLiteral("consent-accept"));
  connect(_accept, &QAbstractButton::clicked, this, [this] {
    if (_onAccept) _onAccept();
  });
  _decline = new QoxButton(ButtonKind::text, QString(), _column);
  _decline->setObjectName(QStringLiteral("consent-decline"));
  connect(_decline, &QAbstractButton::clicked, this, [this] {
    if (_onDecline) _onDecline();
  });
  _columnLayout->addWidget(_accept);
  _columnLayout->addWidget(_decline);

  // Both passes dereference the widgets made above, so they have to come last.
  _retext();
  _fit();
}

// The pointers still belong to the page and are valid only as long as it lives. The heading is not
// among them.
std::vector<StyledLabel*> ConsentScreen::texts() const {
  std::vector<StyledLabel*> out{_intro};
  out.insert(out.end(), _bullets.begin(), _bullets.end());
  out.push_back(_closing);
  return out;
}

// The limit itself counts as narrow: 360 is narrow, 361 is not. The page's own width decides, not
// the screen's.
bool ConsentScreen::narrow() const { return width() <= kNarrowWindow; }

// Can run any number of times, as it only replaces texts on existing widgets. A new label or
// button needs its line here, or it stays blank and misses language switches.
void ConsentScreen::_retext() {
  const AppLocalizations& l10n = localizationsOf(*this);
  const AccessWording wording(l10n);
  _heading->setText(l10n.pick("Before you connect", "Перед подключением"));
  _intro->setText(
      l10n.pick("QOX encrypts your device’s traffic and sends it through our servers. To run the "
                "service we process:",
                "QOX шифрует трафик устройства и направляет его через наши серверы. Для работы "
                "сервиса мы обрабатываем:"));
  _bullets[0]->setText(wording.consentKeyText());
  _bullets[1]->setText(wording.consentTrafficText());
  _bullets[2]->setText(
      l10n.pick("Your IP address — our server sees it while you are connected; we don’t store it.",
                "Твой IP-адрес — его видит наш сервер, пока VPN включён; мы его не сохраняем."));
  _closing->setText(l10n.pick(
      "We don’t record which sites you visit, and we never sell or share your data.",
      "Мы не записываем, какие сайты ты открываешь, и не продаём и не передаём твои данные."));
  if (_privacy) _privacy->setText(l10n.pick("Privacy policy", "Политика конфиденциальности"));
  _accept->setText(l10n.pick("Agree and continue", "Согласен и продолжить"));
  _decline->setText(l10n.pick("Decline", "Не согласен"));
}

// Margins and button heights are chosen first, then the column is centred by hand. A page 800 wide
// gets a 390 px column at x = 205, with 390 - 2 * 24 = 342 px for its contents; a page 360 wide
// gets a 360 px column at x = 0, with 360 - 2 * 16 = 328 px.
void ConsentScreen::_fit() {
  const bool small = narrow();
  const int side = small ? 16 : 24;
  _columnLayout->setContentsMargins(side, small ? 8 : 16, side, small ? 12 : 24);
  const int buttonHeight = small ? 50 : 52;
  for (QoxButton* button : {_accept, _decline}) {
    button->setMinimumHeightHint(buttonHeight);
    button->setFixedHeight(buttonHeight);
  }
  const int columnWidth = std::min(width(), kMaxWidth);
  _column->setGeometry((width() - columnWidth) / 2, 0, columnWidth, height());
}

// _fit changes only the children, so it does not cause another resize of the page.
void ConsentScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _fit();
}

// Qt sends LocaleChange when the widget's locale changes. Sizes chosen by _fit do not depend on
// the language, so only the texts are renewed.
void ConsentScreen::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LocaleChange) _retext();
}

}  // namespace qox::app
