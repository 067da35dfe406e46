/*
 * Shows the progress of an update as a banner that rebuilds itself from two observed states. Each
 * change in either state runs _refresh(), which picks the source, stores its description and
 * pushes text, button, bar and visibility into the child widgets. Painting, accessibility and the
 * button's click all read that stored description, so they agree with each other between
 * refreshes. _fitRow() then decides from the current width whether the button stands beside the
 * message or below it.
 */
#include "app/features/update/update_available_row.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

#include "app/l10n/app_localizations.h"
#include "app/theme/qox_theme.h"
#include "app/update/play_update_notifier.h"
#include "app/update/update_entries.h"
#include "app/update/update_flow_notifier.h"
#include "app/views/localizations_of.h"
#include "app/views/qox_button.h"
#include "app/views/styled_label.h"
#include "app/views/svg_images.h"

namespace qox::app {

namespace {

constexpr int kPaddingStart = 16;
constexpr int kUpdateAvailableRowPadding = 8;
constexpr int kIconGap = 12;
constexpr int kUpdateAvailableRowHeight = 48;

TextStyle messageStyle() {
  return qoxTextStyle(14, {.lineHeight = 19, .weight = FontWeight::w600});
}

// The thin determinate bar of a download: a rounded track with the received part filled.
class ProgressLine final : public QWidget {
 public:
  explicit ProgressLine(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("update-banner-progress"));
    setFixedHeight(UpdateAvailableRow::kProgressHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  void setFraction(double fraction) {
    // Clamped first, so out-of-range values that clamp to the same end compare equal and cause no
    // repaint.
    fraction = std::clamp(fraction, 0.0, 1.0);
    if (fraction == _fraction) return;
    _fraction = fraction;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const QoxColorScheme& colors = qoxTheme().colorScheme;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const double radius = height() / 2.0;
    QColor track = colors.onSurface;
    track.setAlphaF(0.12);
    painter.setBrush(track);
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
    if (_fraction <= 0) return;
    painter.setBrush(colors.primary);
    // The filled part is never narrower than the bar is high, which keeps its rounded ends intact.
    // At 1% of 200 px the width would be 2 px, so a 4 px dot is drawn instead; at zero only the
    // track shows.
    painter.drawRoundedRect(QRectF(0, 0, std::max(height() * 1.0, width() * _fraction), height()),
                            radius, radius);
  }

 private:
  double _fraction = 0;
};

}  // namespace

UpdateAvailableRow::UpdateAvailableRow(AppContainer& ref, QWidget* parent)
    : QWidget(parent), _ref(ref) {
  setObjectName(QString::fromLatin1(kKey));
  // As tall as its message needs at its width (the message may wrap).
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kPaddingStart, kUpdateAvailableRowPadding, kUpdateAvailableRowPadding,
                             kUpdateAvailableRowPadding);
  column->setSpacing(kUpdateAvailableRowPadding);
  _row = new QBoxLayout(QBoxLayout::LeftToRight);
  // Keeps 22 + 12 = 34 px free for the icon, which paintEvent() draws and no layout item
  // represents. With the outer margin of 16, the message starts at x = 50.
  _row->setContentsMargins(static_cast<int>(kIconSize) + kIconGap, 0, 0, 0);
  _row->setSpacing(kIconGap);
  _message = new StyledLabel(messageStyle(), this);
  _message->setObjectName(QStringLiteral("update-banner-message"));
  _message->setWordWrap(true);
  _message->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  _message->setMinimumHeight(kUpdateAvailableRowHeight);
  _row->addWidget(_message, 1);
  _button = new QoxButton(ButtonKind::filled, QString(), this);
  _button->setObjectName(QString::fromLatin1(kButtonKey));
  _row->addWidget(_button, 0, Qt::AlignVCenter);
  column->addLayout(_row);
  _bar = new ProgressLine(this);
  column->addWidget(_bar);
  connect(_button, &QAbstractButton::clicked, this, [this] { _run(); });

  // The listeners and the first _refresh() come after all child widgets exist, because _refresh()
  // uses the message, button, row and bar without null checks.
  _flow = updateFlowProvider(ref).state().listen([this](const UpdateFlow&) { _refresh(); });
  _store = playUpdateProvider(ref).state().listen([this](const PlayUpdate&) { _refresh(); });
  _refresh();
  adoptAccessibleInterface(*this);
}

// Both callbacks capture this, so they are cancelled before the members they touch are destroyed.
UpdateAvailableRow::~UpdateAvailableRow() {
  _flow.cancel();
  _store.cancel();
}

QString UpdateAvailableRow::message() const {
  return _description ? _description->message : QString();
}

void UpdateAvailableRow::_refresh() {
  const AppLocalizations& l10n = localizationsOf(*this);
  const UpdateFlow& flow = updateFlowProvider(_ref).flow();
  const PlayUpdate& store = playUpdateProvider(_ref).current();
  // A release in the flow takes precedence over the store, whatever the store's phase. The flow
  // then always yields a description, while the store may yield none, which hides the banner.
  const bool fromFlow = flow.release.has_value();
  _description = fromFlow ? std::optional(_describe(l10n, flow, _ref))
                          : _describePlay(l10n, store, _ref);
  _progressShown = _description && (fromFlow ? flow.phase == UpdatePhase::downloading
                                             : store.phase == PlayUpdatePhase::downloading);
  _progress = fromFlow ? flow.progress : store.progress;

  // Without a description the label and button keep their old contents; the banner is hidden then,
  // and message() returns an empty string.
  if (_description) {
    _message->setText(_description->message);
    _button->setVisible(_description->actionLabel.has_value());
    _button->setText(_description->actionLabel.value_or(QString()));
    _button->setEnabled(static_cast<bool>(_description->action));
  }
  _bar->setVisible(_progressShown);
  // The cast holds because the constructor puts a ProgressLine in _bar. A hidden bar is reset to
  // zero, so it does not reappear with the fraction of an earlier download.
  static_cast<ProgressLine*>(_bar)->setFraction(_progressShown ? _progress : 0);
  // Shown or hidden by what there is to say; without a parent it must not become a window.
  if (parentWidget() || !_description) setVisible(_description.has_value());
  // Runs after the button's text and visibility are set, since both decide how much room is left
  // for the message.
  _fitRow();
  updateGeometry();
  update();

  QAccessibleEvent changed(this, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&changed);
}

bool UpdateAvailableRow::buttonBelow() const {
  return _row->direction() == QBoxLayout::TopToBottom;
}

// Computes the room the message would have with the button beside it, whichever way the row runs
// now, so the result does not flip back and forth. At 320 px wide with a 110 px button: 320 - 16 -
// 8 - 34 - 110 - 12 = 140 px, so a longest word of 150 px sends the button below.
void UpdateAvailableRow::_fitRow() {
  bool below = false;
  // isVisibleTo() ignores whether the banner itself is shown, so the fit is also right while it is
  // still hidden. A hidden button takes no room and leaves the row horizontal.
  if (_button->isVisibleTo(this)) {
    const QMargins outer = layout()->contentsMargins();
    const int room = width() - outer.left() - outer.right() - _row->contentsMargins().left() -
                     _button->sizeHint().width() - kIconGap;
    const QFontMetricsF metrics(_message->font());
    double longestWord = 0;
    for (const QString& word : _message->text().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
      longestWord = std::max(longestWord, metrics.horizontalAdvance(word));
    }
    below = room < longestWord;
  }
  const auto direction = below ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
  if (_row->direction() == direction) return;
  _row->setDirection(direction);
  // The alignment follows the direction: at the right edge when stacked, centred in height when
  // side by side.
  _row->setAlignment(_button, below ? Qt::AlignRight : Qt::AlignVCenter);
  update();
}

void UpdateAvailableRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _fitRow();
}

void UpdateAvailableRow::_run() {
  if (_description && _description->action) _description->action();
}

// Follows the action, so the role can change with any refresh; accessiblePress() applies the same
// condition and returns false when there is nothing to run.
QAccessible::Role UpdateAvailableRow::accessibleRole() const {
  return _description && _description->action ? QAccessible::Button : QAccessible::StaticText;
}

QString UpdateAvailableRow::accessibleLabel() const {
  if (!_description) return {};
  if (!_description->actionLabel) return _description->message;
  // Reads, for example, "Version 1.4.0 is available. Update".
  return _description->message + QStringLiteral(". ") + *_description->actionLabel;
}

bool UpdateAvailableRow::accessiblePress() {
  if (!_description || !_description->action) return false;
  _run();
  return true;
}

void UpdateAvailableRow::paintEvent(QPaintEvent*) {
  if (!_description) return;
  const QoxColorScheme& colors = qoxTheme().colorScheme;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colors.surfaceContainerHighest);
  painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
  const QPixmap icon =
      iconPixmap(QoxIcon::cloudDownload, kIconSize, devicePixelRatioF(), colors.primary);
  // Centred on the message rather than the whole banner, so the icon stays level with the text
  // when the button or the bar takes up space below.
  const double centre = _message->geometry().center().y() + 0.5;
  painter.drawPixmap(QPointF(kPaddingStart, centre - kIconSize / 2), icon);
}

void UpdateAvailableRow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The texts were resolved when the description was built, so a new locale needs a full rebuild,
  // not just a repaint.
  if (event->type() == QEvent::LocaleChange) _refresh();
}

bool UpdateAvailableRow::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // Placed in a view at last: it shows whenever there is something to say.
  if (event->type() == QEvent::ParentChange) _refresh();
  return handled;
}

}  // namespace qox::app
