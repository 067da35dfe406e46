/*
 * Builds a sheet as a frame around a floating sheet around a panel, where the panel holds the
 * title, the close control and a scrolling body. Heights are asked for from the outside in: the
 * frame caps what the floating sheet wants at a share of the window's height, and the panel adds
 * its fixed parts to the body's height. Panel and frame have no layout of their own, so their
 * resize events place the children. When the body's content changes, the panel places its parts
 * again and asks its parent to measure it anew.
 */
#include "app/views/sheet_frame.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/theme/qox_theme.h"
#include "app/views/ios_floating_sheet.h"
#include "app/views/localizations_of.h"
#include "app/views/route_closer.h"
#include "app/views/scroll_column.h"
#include "app/views/styled_label.h"

namespace qox::app {

namespace {

constexpr double kSheetFrameRadius = 24;
constexpr int kSidePadding = 16;
constexpr int kTitleMinHeight = 44;
constexpr QSize kHandle{36, 4};
constexpr int kHandleTop = 10;

// Spacing above the title and below the body.
int topSpace(bool compact) { return compact ? 8 : 16; }
int bottomSpace(bool compact) { return compact ? 8 : 16; }

// On a phone the handle takes 10 + 4 = 14 px above the title's spacing; on a desktop there is
// none.
int handleSpace(SheetPlatform platform) {
  return platform == SheetPlatform::phone ? kHandleTop + kHandle.height() : 0;
}

}  // namespace

// --- The close control. ---

SheetCloseControl::SheetCloseControl(SheetPlatform platform, QWidget* parent)
    : PaintedControl(parent), _platform(platform) {
  setObjectName(QStringLiteral("sheet-close"));
  // The size depends on the platform, which the initialiser list has already stored.
  setFixedSize(sizeHint());
  // The glyph keeps its size whatever the user's text size.
  setFont(qoxTextStyle(24, {.color = qoxTheme().colorScheme.onSurfaceMuted()}).unscaledFont());
}

QString SheetCloseControl::accessibleLabel() const {
  return localizationsOf(*this).pick("Close", "Закрыть");
}

QSize SheetCloseControl::sizeHint() const {
  return _platform == SheetPlatform::phone ? kPhoneStrip : kDesktopTarget;
}

void SheetCloseControl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // On a phone nothing but the focus ring is drawn here: the panel paints the handle that lies
  // under this strip.
  if (_platform == SheetPlatform::desktop) {
    painter.setFont(font());
    painter.setPen(qoxTheme().colorScheme.onSurfaceMuted());
    painter.drawText(rect(), Qt::AlignCenter, QString::fromUtf8("×"));
  }
  focusRing().paint(painter, rect(), 12);
}

void SheetCloseControl::activate() {
  // Looked up at each activation, so it follows the control's present ancestors; outside a route
  // holder nothing happens.
  if (RouteCloser* closer = routeCloserOf(*this)) closer->closeTopmost();
}

void SheetCloseControl::changeEvent(QEvent* event) {
  // The label is worked out on request, so nothing stored needs renewing, but screen readers must
  // be told that the name changed.
  if (event->type() == QEvent::LocaleChange) {
    QAccessibleEvent changed(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
  }
  PaintedControl::changeEvent(event);
}

// --- The panel. ---

SheetPanel::SheetPanel(const QString& title, const std::vector<QWidget*>& body, bool compact,
                       std::optional<double> bodyMaxHeight, SheetPlatform platform, QWidget* parent)
    : QWidget(parent),
      _titleText(title),
      _compact(compact),
      _bodyMaxHeight(bodyMaxHeight),
      _platform(platform) {
  setObjectName(QStringLiteral("sheet-panel"));
  _title = new StyledLabel(title, qoxHeadingStyle(20, {.lineHeight = 26}), this);
  _title->setObjectName(QStringLiteral("sheet-title"));
  _title->setWordWrap(true);
  _title->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  _close = new SheetCloseControl(platform, this);

  const ScrollColumn scroll = makeScrollColumn(this);
  _scroll = scroll.area;
  _scroll->setObjectName(QStringLiteral("sheet-body"));
  _bodyColumn = scroll.column;
  _bodyLayout = scroll.layout;
  // The side padding lies inside the scrolled column, so the scroll area itself spans the panel's
  // full width.
  _bodyLayout->setContentsMargins(kSidePadding, 0, kSidePadding, 0);
  for (QWidget* view : body) _bodyLayout->addWidget(view);
  // The column's layout requests go to the column, not to the panel; the filter is how the panel
  // learns that its content changed size.
  _bodyColumn->installEventFilter(this);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  adoptAccessibleInterface(*this);
}

QString SheetPanel::accessibleLabel() const { return _titleText; }

// The height of all but the body. A phone sheet that is not compact, with a one-line title, needs
// 14 + 16 + 44 + 16 = 90; a compact desktop one 8 + 44 + 8 = 60. The title's width and height must
// be worked out as in _place, or the measured and placed heights would differ.
int SheetPanel::_chromeHeight(int width) const {
  const int titleWidth =
      width - 2 * kSidePadding - (_platform == SheetPlatform::desktop ? _close->width() : 0);
  const int title = std::max(kTitleMinHeight, _title->heightForWidth(std::max(1, titleWidth)));
  return handleSpace(_platform) + topSpace(_compact) + title + bottomSpace(_compact);
}

// The full width is passed because the layout takes its own margins off. A limit of 300.7 becomes
// 300, so rounding never goes past it.
int SheetPanel::_bodyHeight(int width) const {
  const int natural = _bodyLayout->hasHeightForWidth() ? _bodyLayout->totalHeightForWidth(width)
                                                       : _bodyLayout->totalSizeHint().height();
  if (!_bodyMaxHeight) return natural;
  return std::min(natural, static_cast<int>(std::floor(*_bodyMaxHeight)));
}

int SheetPanel::naturalHeight(int width) const { return _chromeHeight(width) + _bodyHeight(width); }

// The limit may be less than the title and spacing need; _place then leaves the body no height.
int SheetPanel::heightWithin(int width, int limit) const {
  return std::min(naturalHeight(width), limit);
}

QSize SheetPanel::sizeHint() const {
  const int width = std::max(_bodyColumn->sizeHint().width(), 320);
  return QSize(width, naturalHeight(width));
}

void SheetPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _place();
}

bool SheetPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _bodyColumn && event->type() == QEvent::LayoutRequest) {
    // The sheet grows or shrinks with its content, up to its height limit.
    updateGeometry();
    // Needed besides updateGeometry: when the panel's size stays the same, no resize event comes
    // to place the body again.
    _place();
  }
  // The event is passed on, so the column still handles its own layout request.
  return QWidget::eventFilter(watched, event);
}

// Places the title first, then the close control beside or over it, then the body in what remains.
void SheetPanel::_place() {
  const int w = width();
  int y = handleSpace(_platform) + topSpace(_compact);
  const int closeWidth = _platform == SheetPlatform::desktop ? _close->width() : 0;
  const int titleWidth = std::max(1, w - 2 * kSidePadding - closeWidth);
  const int titleHeight = std::max(kTitleMinHeight, _title->heightForWidth(titleWidth));
  _title->setGeometry(kSidePadding, y, titleWidth, titleHeight);
  if (_platform == SheetPlatform::desktop) {
    // At the row's end, centred on the title's box.
    _close->move(w - kSidePadding / 2 - closeWidth, y + (titleHeight - _close->height()) / 2);
  } else {
    // The strip over the panel's top 44 px, across the middle.
    _close->move((w - _close->width()) / 2, 0);
  }
  // On a phone the strip overlaps the title's box, which starts at 14 + 16 = 30 px or higher, so
  // it must be on top to get the presses.
  _close->raise();
  y += titleHeight;
  // The body takes what is left, up to what it asks for: it gives way first.
  const int room = std::max(0, height() - y - bottomSpace(_compact));
  _scroll->setGeometry(0, y, w, std::min(room, _bodyHeight(w)));
}

void SheetPanel::paintEvent(QPaintEvent*) {
  const QoxTheme& theme = qoxTheme();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath panel;
  panel.addRoundedRect(QRectF(rect()), kSheetFrameRadius, kSheetFrameRadius);
  painter.fillPath(panel, _compact ? theme.colorScheme.raisedPanel() : theme.colorScheme.surface);
  painter.setPen(QPen(theme.colorScheme.outline, 1));
  painter.drawPath(panel);
  if (_platform == SheetPlatform::phone) {
    const QRectF handle((width() - kHandle.width()) / 2.0, kHandleTop, kHandle.width(),
                        kHandle.height());
    // The outline's pen is still set and would draw a border around the handle.
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme.colorScheme.onSurfaceDisabled());
    painter.drawRoundedRect(handle, 2, 2);
  }
}

// --- The frame. ---

SheetFrame::SheetFrame(const QString& title, std::vector<QWidget*> body, bool compact,
                       const QString& key, std::optional<double> bodyMaxHeight,
                       SheetPlatform platform, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("sheet-frame"));
  _panel = new SheetPanel(title, body, compact, bodyMaxHeight, platform);
  // A given key replaces the panel's default object name.
  if (!key.isEmpty()) _panel->setObjectName(key);
  _floating = new IosFloatingSheet(_panel, this);
  setMaximumWidth(IosFloatingSheet::kMaxWidth);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

int SheetFrame::heightLimit() const {
  // Not yet in a window, nothing limits it.
  if (window() == this) return QWIDGETSIZE_MAX;
  return static_cast<int>(std::floor(window()->height() * kHeightShare));
}

int SheetFrame::heightForWidth(int width) const {
  // Beyond the limit the floating sheet is given less than it asks for.
  return std::min(_floating->heightForWidth(width), heightLimit());
}

QSize SheetFrame::sizeHint() const {
  const int width = std::min(_floating->sizeHint().width(), IosFloatingSheet::kMaxWidth);
  return QSize(width, heightForWidth(width));
}

// Lets a layout shrink the frame below its content.
QSize SheetFrame::minimumSizeHint() const { return QSize(0, 0); }

void SheetFrame::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _floating->setGeometry(rect());
}

bool SheetFrame::event(QEvent* event) {
  // With no layout here, a child's changed size arrives as this event; it has to be handed on for
  // the frame's own parent to ask for the height again.
  if (event->type() == QEvent::LayoutRequest) updateGeometry();
  return QWidget::event(event);
}

}  // namespace qox::app
