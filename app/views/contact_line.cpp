/*
 * Lays out and paints the support hint as one rich text document, so that Qt's text layout handles
 * wrapping, alignment and the inline mark. The constructor and a changed lead text rebuild the
 * document. Size queries and painting share it, and each sets the text width it needs first,
 * because the previous call may have left another.
 */
#include "app/views/contact_line.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextObjectInterface>

#include <cmath>

#include "app/config/support_links.h"
#include "app/theme/qox_theme.h"
#include "app/views/telegram_mark.h"

namespace qox::app {

namespace {

// The registered handler and the mark's character format must use this same number, or the mark is
// not drawn.
constexpr int kMarkObject = QTextFormat::UserObject + 1;

// Draws the Telegram mark where the paragraph holds its object character.
class MarkObject final : public QObject, public QTextObjectInterface {
  Q_OBJECT
  Q_INTERFACES(QTextObjectInterface)

 public:
  using QObject::QObject;

  // The space the layout reserves in the line for the mark.
  QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat&) override {
    return QSizeF(ContactLine::kMarkSize, ContactLine::kMarkSize);
  }
  void drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int,
                  const QTextFormat&) override {
    TelegramMark::paint(*painter, rect);
  }
};

TextStyle leadStyle() {
  return qoxTextStyle(13, {.color = qoxTheme().colorScheme.onSurfaceMuted(), .lineHeight = 18});
}

}  // namespace

ContactLine::ContactLine(const QString& leadText, Qt::Alignment alignment, QWidget* parent)
    : QWidget(parent), _leadText(leadText), _alignment(alignment) {
  setObjectName(QStringLiteral("contact-line"));
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  _rebuild();
  adoptAccessibleInterface(*this);
}

ContactLine::~ContactLine() = default;

void ContactLine::setLeadText(const QString& leadText) {
  if (leadText == _leadText) return;
  _leadText = leadText;
  _rebuild();
}

QString ContactLine::handleText() const { return QStringLiteral("@") + supportHandle(); }

QString ContactLine::plainText() const { return _leadText + QStringLiteral(" ") + handleText(); }

// Font and colours are read from the theme here and stay in the document until the next rebuild.
void ContactLine::_rebuild() {
  _document = std::make_unique<QTextDocument>();
  _document->setDocumentMargin(0);
  // The document is the handler's parent, so a rebuild that replaces the document deletes the
  // handler with it.
  _document->documentLayout()->registerHandler(kMarkObject, new MarkObject(_document.get()));
  const TextStyle style = leadStyle();
  _document->setDefaultFont(style.font());

  QTextCursor cursor(_document.get());
  QTextBlockFormat block;
  block.setAlignment(_alignment);
  if (style.heightFactor) {
    block.setLineHeight(style.lineHeight(), QTextBlockFormat::FixedHeight);
  }
  cursor.setBlockFormat(block);

  QTextCharFormat lead;
  lead.setForeground(style.color);
  cursor.insertText(_leadText + QStringLiteral(" "), lead);
  QTextCharFormat mark;
  mark.setObjectType(kMarkObject);
  mark.setVerticalAlignment(QTextCharFormat::AlignMiddle);
  // The layout passes this character to the handler registered for its format's object type.
  cursor.insertText(QString(QChar::ObjectReplacementCharacter), mark);
  QTextCharFormat handle;
  handle.setForeground(qoxTheme().colorScheme.onSurface);
  cursor.insertText(QStringLiteral(" ") + handleText(), handle);

  // New text may need another size, so the surrounding layout is told as well as the painting.
  updateGeometry();
  update();
}

QSize ContactLine::sizeHint() const {
  // A width of -1 lifts the limit and gives the unwrapped size. Fractions are rounded up, 80.2 to
  // 81, since a narrower widget could wrap the text.
  _document->setTextWidth(-1);
  const QSizeF natural = _document->size();
  return QSize(static_cast<int>(std::ceil(natural.width())),
               static_cast<int>(std::ceil(natural.height())));
}

// The width may shrink to nothing, while the height is what the text needs at the current width.
QSize ContactLine::minimumSizeHint() const { return QSize(0, heightForWidth(width())); }

int ContactLine::heightForWidth(int width) const {
  _document->setTextWidth(width);
  return static_cast<int>(std::ceil(_document->size().height()));
}

void ContactLine::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  _document->setTextWidth(width());
  _document->drawContents(&painter);
}

}  // namespace qox::app

#include "contact_line.moc"
