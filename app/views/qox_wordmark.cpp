/*
 * Draws the wordmark from one of two SVG resources, chosen by the view's language at the moment of
 * painting. The document is tinted, rendered at the screen's pixel size and kept in a process-wide
 * cache that all wordmarks share. Painting therefore costs a lookup once a script, colour and size
 * have been seen.
 */
#include "app/views/qox_wordmark.h"

#include <QEvent>
#include <QFile>
#include <QHash>
#include <QPainter>

#include <cmath>

#include "app/views/localizations_of.h"
#include "app/views/svg_images.h"

namespace qox::app {

namespace {

constexpr double kLetterShare = 0.72;
constexpr double kViewBoxWidth = 4759;
constexpr double kViewBoxHeight = 1520;
constexpr double kLetterHeight = 1440;

// Everything that changes the rendered pixels must be in this key, in its equality and in qHash;
// otherwise one wordmark would be given another's image.
struct ImageKey {
  bool cyrillic;
  QRgb color;
  QSize pixels;
  bool operator==(const ImageKey&) const = default;
};

size_t qHash(const ImageKey& key, size_t seed = 0) {
  return qHashMulti(seed, key.cyrillic, key.color, key.pixels.width(), key.pixels.height());
}

QHash<ImageKey, QImage>& images() {
  static QHash<ImageKey, QImage> cache;
  return cache;
}

QByteArray tintedDocument(bool cyrillic, QRgb color) {
  QFile file(cyrillic ? QStringLiteral(":/qox/wordmark/wordmark-cyrillic.svg")
                      : QStringLiteral(":/qox/wordmark/wordmark-latin.svg"));
  QByteArray svg;
  // A resource that cannot be opened leaves the document empty.
  if (file.open(QIODevice::ReadOnly)) svg = file.readAll();
  // The letters take the drawing colour; its alpha becomes the letters' opacity.
  const QColor drawing = QColor::fromRgba(color);
  svg = tintedSvg(svg, drawing);
  // Runs on each path that starts with a fill attribute. Half-transparent black, with alpha 128 of
  // 255, gives an opacity of 0.502.
  svg.replace("<path fill=",
              "<path fill-opacity=\"" + QByteArray::number(drawing.alphaF(), 'f', 3) + "\" fill=");
  return svg;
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

// At height 100 the letters are 72 tall, so the box is 72 * 4759 / 1440 = 237.95 wide and 72 *
// 1520 / 1440 = 76 tall. The constructor and sizeHint round both up.
QSizeF QoxWordmark::boxSize(double height) {
  const double letters = kLetterShare * height;
  return QSizeF(letters * kViewBoxWidth / kLetterHeight, letters * kViewBoxHeight / kLetterHeight);
}

bool QoxWordmark::cyrillic() const { return viewLanguageCode(*this) == QLatin1String("ru"); }

QString QoxWordmark::productName() const {
  return cyrillic() ? QString::fromUtf8("КОХ") : QStringLiteral("QOX");
}

QImage QoxWordmark::image(bool cyrillic, QRgb color, QSize pixels) {
  auto& cache = images();
  const ImageKey key{cyrillic, color, pixels};
  auto it = cache.find(key);
  // The result is stored even when it is null, so a failed rendering is not tried again at every
  // paint.
  if (it == cache.end()) {
    it = cache.insert(key, svgImage(tintedDocument(cyrillic, color), pixels, SvgFit::contain));
  }
  return it.value();
}

std::size_t QoxWordmark::cachedImages() { return static_cast<std::size_t>(images().size()); }

QSize QoxWordmark::sizeHint() const {
  const QSizeF box = boxSize(_height);
  return QSize(static_cast<int>(std::ceil(box.width())), static_cast<int>(std::ceil(box.height())));
}

void QoxWordmark::paintEvent(QPaintEvent*) {
  // The image is as large as the letters' box, which the widget's least size and fixed height
  // keep the same however wide it is laid out: one image per script, colour and screen.
  const QRectF box = containRect(QSizeF(kViewBoxWidth, kViewBoxHeight), QRectF(rect()));
  const qreal ratio = devicePixelRatioF();
  const QSize pixels(static_cast<int>(std::ceil(box.width() * ratio)),
                     static_cast<int>(std::ceil(box.height() * ratio)));
  QImage drawn = image(cyrillic(), _color.rgba(), pixels);
  if (drawn.isNull()) return;
  // Works on this function's own copy: the cached image keeps its ratio, and the drawn one covers
  // its size in logical pixels.
  drawn.setDevicePixelRatio(ratio);
  QPainter painter(this);
  // Snaps the corner to whole device pixels to keep the letters sharp: at ratio 2, a left edge of
  // 10.3 becomes 21 / 2 = 10.5.
  painter.drawImage(
      QPointF(std::round(box.left() * ratio) / ratio, std::round(box.top() * ratio) / ratio),
      drawn);
}

void QoxWordmark::changeEvent(QEvent* event) {
  // A repaint is enough, since paintEvent looks the script up again and both scripts share one box
  // size.
  if (event->type() == QEvent::LocaleChange) update();
  QWidget::changeEvent(event);
}

}  // namespace qox::app
