/*
 * Builds the dialog's column once and then fits it to a set of fields. The constructor and
 * setFields both store the fields and run _apply, which brings texts, extra view, buttons and
 * spinner into line with them. Click handlers read the stored fields at the time of the click, so
 * replaced actions need no new connection. Heights come from the column's layout, while the scroll
 * area fills whatever size the dialog is given.
 */
#include "app/views/ios_action_dialog.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "app/container/app_container.h"
#include "app/theme/motion.h"
#include "app/theme/qox_theme.h"
#include "app/views/busy_indicator.h"
#include "app/views/live_region.h"
#include "app/views/qox_button.h"
#include "app/views/scroll_column.h"
#include "app/views/styled_label.h"

namespace qox::app {

namespace {

constexpr int kActionDialogPadding = 24;
constexpr int kActionDialogGap = 12;
constexpr double kActionDialogRadius = 28;
constexpr double kSpinnerSize = 18;

}  // namespace

IosActionDialog::IosActionDialog(AppContainer& ref, Fields fields, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("ios-dialog"));
  setAttribute(Qt::WA_StyledBackground, false);
  const QoxTheme& theme = qoxTheme();

  const ScrollColumn scroll = makeScrollColumn(this);
  _scroll = scroll.area;
  _column = scroll.column;
  _layout = scroll.layout;
  _layout->setContentsMargins(kActionDialogPadding, kActionDialogPadding, kActionDialogPadding,
                              kActionDialogPadding);
  _layout->setSpacing(kActionDialogGap);

  _title = new StyledLabel(qoxHeadingStyle(20, {.lineHeight = 26}));
  _title->setWordWrap(true);
  _title->setObjectName(QStringLiteral("ios-dialog-title"));
  _body = new StyledLabel(
      qoxTextStyle(15, {.color = theme.colorScheme.onSurfaceMuted(), .lineHeight = 22}));
  _body->setWordWrap(true);
  _body->setObjectName(QStringLiteral("ios-dialog-body"));
  _error = new LiveRegion(qoxTextStyle(14, {.color = theme.colorScheme.error, .lineHeight = 20}));
  _error->setObjectName(QStringLiteral("ios-dialog-error"));
  _primary = new QoxButton(ButtonKind::filled, QString());
  _primary->setObjectName(QString::fromLatin1(kPrimaryKey));
  // The spinner repaints the primary button, in which it is drawn, so the button has to exist
  // first.
  _spinner = std::make_unique<BusyIndicator>(ref.scheduler(), motionOn(ref), *_primary);
  connect(_primary, &QAbstractButton::clicked, this, [this] {
    if (_fields.onPrimary && !_fields.busy) _fields.onPrimary();
  });

  // This order matters later: the extra view is inserted before the error line, and the secondary
  // button is appended after the primary.
  _layout->addWidget(_title);
  _layout->addWidget(_body);
  _layout->addWidget(_error);
  _layout->addSpacing(4);
  _layout->addWidget(_primary);

  _fields = std::move(fields);
  // Touches the widgets and the spinner made above, so it must come after them.
  _apply();
  adoptAccessibleInterface(*this);
}

IosActionDialog::~IosActionDialog() = default;

void IosActionDialog::setFields(Fields fields) {
  // Drops the old view when the new fields bring another or none; the same view given again stays
  // in place.
  if (_content && _content != fields.content) {
    _content->hide();
    _content->deleteLater();
    // Gone from now on, though deleted only once idle.
    _content = nullptr;
  }
  _fields = std::move(fields);
  _apply();
  // The layer that holds the dialog measures it again.
  QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
}

void IosActionDialog::_apply() {
  const Fields& f = _fields;
  _title->setText(f.title);
  _body->setText(f.body.value_or(QString()));
  _body->setVisible(f.body.has_value());

  // With the title at 0, the body at 1 and the error at 2, the view lands at 2 and the error moves
  // to 3. A view already in place is not inserted again.
  if (f.content && f.content != _content) {
    _content = f.content;
    _layout->insertWidget(_layout->indexOf(_error), _content);
  }
  if (_content) _content->setVisible(true);

  _error->setVisible(f.error.has_value());
  _error->setMessage(f.error.value_or(QString()));

  _primary->setText(f.primaryLabel);
  _primary->setDestructive(f.destructive);
  // An empty std::function equals nullptr, so a missing action disables the button just as busy
  // does.
  _primary->setEnabled(!f.busy && f.onPrimary != nullptr);
  _spinner->setRunning(f.busy);
  if (f.busy) {
    // The spinner in the label's colour of a disabled button.
    _primary->setLeading(QSizeF(kSpinnerSize, kSpinnerSize),
                         [this](QPainter& p, const QRectF& box) {
                           // The colour is read when the callback runs, not when it is set.
                           _spinner->paint(p, box, _primary->labelColor());
                         });
  } else {
    _primary->setLeading(QSizeF(), nullptr);
  }

  if (f.secondaryLabel) {
    // Made and connected on first need; later calls change only its text and enabled state.
    if (!_secondary) {
      _secondary = new QoxButton(ButtonKind::text, QString());
      _secondary->setObjectName(QString::fromLatin1(kSecondaryKey));
      connect(_secondary, &QAbstractButton::clicked, this, [this] {
        if (_fields.onSecondary && !_fields.busy) _fields.onSecondary();
      });
      _layout->addWidget(_secondary);
    }
    _secondary->setText(*f.secondaryLabel);
    _secondary->setEnabled(!f.busy && f.onSecondary != nullptr);
  } else if (_secondary) {
    _secondary->hide();
    // Deletion is deferred because this button's own click may have led here. The pointer is
    // cleared at once, so a label given later makes a new button.
    _secondary->deleteLater();
    _secondary = nullptr;
  }
  setAccessibleName(f.title);
  // Texts and visible rows may have changed the height, so the column and the dialog both announce
  // it.
  _column->updateGeometry();
  updateGeometry();
}

// The width includes the layout's margins: at 360, the padding of 24 on each side leaves 312 for
// the labels, whose wrapping then sets the height.
int IosActionDialog::_columnHeight(int width) const {
  return _layout->hasHeightForWidth() ? _layout->totalHeightForWidth(width)
                                      : _layout->totalSizeHint().height();
}

QSize IosActionDialog::sizeHint() const { return QSize(kWidth, heightForWidth(kWidth)); }

// Lets the dialog be made smaller than its content, which then scrolls.
QSize IosActionDialog::minimumSizeHint() const { return QSize(0, 0); }

int IosActionDialog::heightForWidth(int width) const { return _columnHeight(width); }

void IosActionDialog::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The scroll area is placed by hand, so it has to follow each resize.
  _scroll->setGeometry(rect());
}

void IosActionDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath panel;
  panel.addRoundedRect(QRectF(rect()), kActionDialogRadius, kActionDialogRadius);
  painter.fillPath(panel, qoxTheme().colorScheme.surfaceContainerHighest);
}

}  // namespace qox::app
