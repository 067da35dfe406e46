#include "app/views/qox_wordmark.h"

#include <QEvent>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

#include "app/views/localizations_of.h"
#include "app/views/svg_images.h"

namespace qox::app {

namespace {

constexpr double kLetterShare = 0.72;
constexpr double kViewBoxWidth = 4759;
constexpr double kViewBoxHeight = 1520;
constexpr double kLetterHeight = 1440;

using ImageKey = std::pair<bool, QRgb>;

QHash<ImageKey, std::shared_ptr<QSvgRenderer>>& images() {
  static QHash<ImageKey, std::shared_ptr<QSvgRenderer>> cache;
  return cache;
}

std::shared_ptr<QSvgRenderer> parse(bool cyrillic, QRgb color) {
  QFile file(cyrillic ? QStringLiteral(":/qox/wordmark/wordmark-cyrillic.svg")
                      : QStringLiteral(":/qox/wordmark/wordmark-latin.svg"));
  QByteArray svg;
  if (file.open(QIODevice::ReadOnly)) svg = file.readAll();
  // The letters take the drawing colour; its alpha becomes the letters' opacity.
  const QColor drawing = QColor::fromRgba(color);
  svg = tintedSvg(svg, drawing);
  svg.replace("<path fill=",
              "<path fill-opacity=\"" + QByteArray::number(drawing.alphaF(), 'f', 3) + "\" fill=");
  // A parse warning does not stop the drawing: the image is drawn with what parsed.
  return std::make_shared<QSvgRenderer>(svg);
}

}  // namespace

QoxWordmark::QoxWordmark(double height, QColor color, QWidget* parent)
    : QWidget(parent), _height(height), _color(color) {
  setObjectName(QStringLiteral("qox-wordmark"));
  const QSizeF box = boxSize(height);
  setMinimumSize(static_cast<int>(std::ceil(box.width())),
                 static_cast<int>(std::ceil(box.height())));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  adoptAccessibleInterface(*this);
}

QSizeF QoxWordmark::boxSize(double height) {
  const double letters = kLetterShare * height;
  return QSizeF(letters * kViewBoxWidth / kLetterHeight, letters * kViewBoxHeight / kLetterHeight);
}

bool QoxWordmark::cyrillic() const { return viewLanguageCode(*this) == QLatin1String("ru"); }

QString QoxWordmark::productName() const {
  return cyrillic() ? QString::fromUtf8("КОХ") : QStringLiteral("QOX");
}

std::shared_ptr<QSvgRenderer> QoxWordmark::image(bool cyrillic, QRgb color) {
  auto& cache = images();
  const ImageKey key{cyrillic, color};
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.insert(key, parse(cyrillic, color));
  return it.value();
}

std::size_t QoxWordmark::cachedImages() { return static_cast<std::size_t>(images().size()); }

QSize QoxWordmark::sizeHint() const {
  const QSizeF box = boxSize(_height);
  return QSize(static_cast<int>(std::ceil(box.width())), static_cast<int>(std::ceil(box.height())));
}

void QoxWordmark::paintEvent(QPaintEvent*) {
  const auto renderer = image(cyrillic(), _color.rgba());
  if (!renderer->isValid()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer->render(&painter, containRect(QSizeF(kViewBoxWidth, kViewBoxHeight), QRectF(rect())));
}

void QoxWordmark::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LocaleChange) update();
  QWidget::changeEvent(event);
}

}  // namespace qox::app
