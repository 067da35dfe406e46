/*
 * Turns SVG data into images and pixmaps, with a cache in memory and another on disk. svgPixmap
 * looks in QPixmapCache, then reads and tints the resource and passes it to svgImage, which tries
 * the image folder before drawing. New drawings are written to that folder by a pool thread while
 * the caller already has its image. The folder path is one shared static without a lock, so set it
 * before drawing starts; the workers get their own copy of it.
 */
#include "app/views/svg_images.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QPixmapCache>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThreadPool>
#include <QtEndian>

#include <array>
#include <cmath>
#include <cstring>

namespace qox::app {

namespace {

// A kept image: this header, then the rows of premultiplied ARGB pixels, 4 bytes each in the
// machine's order (the folder is this machine's own).
constexpr std::array<char, 8> kImageMagic = {'Q', 'O', 'X', 'I', 'M', 'G', '1', '\n'};
// Eight bytes of magic, then width and height as 4-byte little-endian numbers: 16 in all.
constexpr qint64 kHeaderBytes = kImageMagic.size() + 8;
// Larger images than this are neither drawn nor read.
constexpr int kLargestSide = 4096;

QString& imageFolder() {
  static QString folder;
  return folder;
}

// Hashes everything that decides the pixels, so equal names mean equal images. The separators keep
// neighbouring numbers from running together. Opacity counts in thousandths: 0.5 goes in as 500,
// and values that round to the same thousandth share a file. Changing the magic also changes each
// name, so files of an older layout are no longer looked up.
QString keptName(const QByteArray& svg, QSize pixels, SvgFit fit, qreal opacity) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(QByteArrayView(kImageMagic.data(), kImageMagic.size()));
  hash.addData(QByteArray::number(pixels.width()) + 'x' + QByteArray::number(pixels.height()) +
               (fit == SvgFit::cover ? "|cover|" : "|contain|") +
               QByteArray::number(qRound(opacity * 1000)) + '|');
  hash.addData(svg);
  return QString::fromLatin1(hash.result().toHex().left(40)) + QStringLiteral(".img");
}

// Any mismatch gives a null image, which svgImage treats as "not kept" and draws afresh.
QImage readKept(const QString& path, QSize pixels) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const qint64 pixelBytes = qint64(pixels.width()) * pixels.height() * 4;
  // Checked before any pixels are allocated: a 24 x 24 image must be exactly 16 + 2304 = 2320
  // bytes long.
  if (file.size() != kHeaderBytes + pixelBytes) return {};
  char header[kHeaderBytes];
  if (file.read(header, kHeaderBytes) != kHeaderBytes) return {};
  if (std::memcmp(header, kImageMagic.data(), kImageMagic.size()) != 0) return {};
  // The file size alone cannot tell 10 x 20 from 20 x 10, as both hold 800 bytes of pixels.
  if (qFromLittleEndian<quint32>(header + 8) != quint32(pixels.width()) ||
      qFromLittleEndian<quint32>(header + 12) != quint32(pixels.height())) {
    return {};
  }
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  // Rows of 4-byte pixels have no padding, so the whole image can be read and written as one
  // block.
  if (image.isNull() || image.sizeInBytes() != pixelBytes) return {};
  if (file.read(reinterpret_cast<char*>(image.bits()), pixelBytes) != pixelBytes) return {};
  return image;
}

// Written on a worker: the drawing thread does not wait for the disk.
void keep(const QString& folder, const QString& name, const QImage& image) {
  // The captures are copies, so the task does not depend on the caller's variables. QImage shares
  // its pixels until someone writes to them, which makes its copy cheap.
  QThreadPool::globalInstance()->start([folder, name, image] {
    if (!QDir().mkpath(folder)) return;
    // QSaveFile writes to a temporary file and renames it on commit, so a reader never meets a
    // half-written image under the final name. A failed write makes commit fail too, which is why
    // the writes are not checked one by one.
    QSaveFile file(folder + QLatin1Char('/') + name);
    if (!file.open(QIODevice::WriteOnly)) return;
    char header[kHeaderBytes];
    std::memcpy(header, kImageMagic.data(), kImageMagic.size());
    qToLittleEndian<quint32>(quint32(image.width()), header + 8);
    qToLittleEndian<quint32>(quint32(image.height()), header + 12);
    file.write(header, kHeaderBytes);
    file.write(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
    // One that cannot be kept is drawn again by the next run.
    file.commit();
  });
}

QImage draw(const QByteArray& svg, QSize pixels, SvgFit fit, qreal opacity) {
  QBuffer source;
  source.setData(svg);
  source.open(QIODevice::ReadOnly);
  QImageReader reader(&source, "svg");
  // The document's own size: its width and height, else its view box.
  const QSize natural = reader.size();
  if (natural.isEmpty()) return {};
  QPoint at;
  if (fit == SvgFit::contain) {
    // A 48 x 24 document in 24 x 24 pixels becomes 24 x 12, placed 6 px down. The minimum of 1 x 1
    // keeps very thin pictures drawable: 1000 x 10 would otherwise scale to a height of 0.
    const QSize fitted = natural.scaled(pixels, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    reader.setScaledSize(fitted);
    at = QPoint((pixels.width() - fitted.width()) / 2, (pixels.height() - fitted.height()) / 2);
  } else {
    // The same 48 x 24 document covering 24 x 24 pixels stays 48 x 24, and the clip keeps the
    // middle 24 columns, starting at x = 12.
    const QSize covering = natural.scaled(pixels, Qt::KeepAspectRatioByExpanding);
    reader.setScaledSize(covering);
    reader.setScaledClipRect(QRect(
        QPoint((covering.width() - pixels.width()) / 2, (covering.height() - pixels.height()) / 2),
        pixels));
  }
  QImage drawn;
  if (!reader.read(&drawn)) return {};
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, and a contained picture may leave bands at its sides that
  // nothing else paints.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setOpacity(opacity);
  painter.drawImage(at, drawn);
  return image;
}

}  // namespace

QImage svgImage(const QByteArray& svg, QSize pixels, SvgFit fit, qreal opacity) {
  // Also bounds the memory: at 4096 x 4096 the pixels take 64 MiB.
  if (pixels.isEmpty() || pixels.width() > kLargestSide || pixels.height() > kLargestSide) {
    return {};
  }
  const QString folder = imageFolder();
  QString name;
  if (!folder.isEmpty()) {
    name = keptName(svg, pixels, fit, opacity);
    QImage kept = readKept(folder + QLatin1Char('/') + name, pixels);
    if (!kept.isNull()) return kept;
  }
  QImage image = draw(svg, pixels, fit, opacity);
  // A failed drawing is not kept, so the next call tries again.
  if (!image.isNull() && !folder.isEmpty()) keep(folder, name, image);
  return image;
}

void setSvgImageFolder(const QString& folder) { imageFolder() = folder; }

QString userSvgImageFolder() {
  const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  // An empty result, when the system names no cache folder, turns keeping off if it is passed to
  // setSvgImageFolder.
  return cache.isEmpty() ? QString() : cache + QStringLiteral("/QOX/images");
}

QString iconResource(QoxIcon icon) {
  const char* name = "";
  // There is no default case, so compilers that check enum switches can warn about an icon added
  // without a name. A value that matches no case gives a path with an empty file name.
  switch (icon) {
    case QoxIcon::chevronForward:
      name = "chevron-forward";
      break;
    case QoxIcon::openExternal:
      name = "open-outline";
      break;
    case QoxIcon::personCircle:
      name = "person-circle-outline";
      break;
    case QoxIcon::refresh:
      name = "refresh";
      break;
    case QoxIcon::documentText:
      name = "document-text-outline";
      break;
    case QoxIcon::person:
      name = "person-outline";
      break;
    case QoxIcon::trash:
      name = "trash-outline";
      break;
    case QoxIcon::logOut:
      name = "log-out-outline";
      break;
    case QoxIcon::chatBubbles:
      name = "chatbubbles-outline";
      break;
    case QoxIcon::alertCircle:
      name = "alert-circle-outline";
      break;
    case QoxIcon::flash:
      name = "flash";
      break;
    case QoxIcon::checkmark:
      name = "checkmark";
      break;
    case QoxIcon::copy:
      name = "copy-outline";
      break;
    case QoxIcon::arrowBack:
      name = "arrow-back";
      break;
    case QoxIcon::cloudDownload:
      name = "cloud-download-outline";
      break;
    case QoxIcon::shieldHalf:
      name = "shield-half-outline";
      break;
    case QoxIcon::helpCircle:
      name = "help-circle-outline";
      break;
    case QoxIcon::megaphone:
      name = "megaphone-outline";
      break;
    case QoxIcon::idCard:
      name = "id-card-outline";
      break;
  }
  return QStringLiteral(":/qox/icons/") + QLatin1String(name) + QStringLiteral(".svg");
}

QByteArray tintedSvg(const QByteArray& svg, const QColor& color) {
  // HexRgb leaves the alpha out; svgPixmap passes it on as the opacity of the whole drawing, so
  // overlapping shapes do not show through each other.
  const QByteArray rgb = color.name(QColor::HexRgb).toLatin1();
  QByteArray tinted = svg;
  tinted.replace("currentColor", rgb);
  const qsizetype root = tinted.indexOf("<svg");
  // The offset of 4 skips the tag's opening characters, so the fill becomes the root's first
  // attribute. Data without an svg root only has its currentColor replaced.
  if (root >= 0) tinted.insert(root + 4, " fill=\"" + rgb + "\"");
  return tinted;
}

// An aspect of 48 x 24 in a 100 x 100 box at the origin gives 100 x 50 at (0, 25). If either is
// empty, the result is a rectangle of no size at the box's centre.
QRectF containRect(const QSizeF& aspect, const QRectF& box) {
  if (aspect.isEmpty() || box.isEmpty()) return QRectF(box.center(), QSizeF(0, 0));
  const QSizeF fitted = aspect.scaled(box.size(), Qt::KeepAspectRatio);
  return QRectF(box.center().x() - fitted.width() / 2, box.center().y() - fitted.height() / 2,
                fitted.width(), fitted.height());
}

QPixmap svgPixmap(const QString& resource, const QSizeF& size, qreal devicePixelRatio,
                  const QColor& tint, SvgFit fit) {
  // The ratio is part of the key because the pixmap carries it: the same picture on screens of
  // different density needs separate entries.
  const QString key = QStringLiteral("qox-svg|%1|%2x%3|%4|%5|%6")
                          .arg(resource)
                          .arg(size.width())
                          .arg(size.height())
                          .arg(devicePixelRatio)
                          .arg(tint.isValid() ? tint.rgba() : 0u)
                          .arg(static_cast<int>(fit));
  QPixmap pixmap;
  if (QPixmapCache::find(key, &pixmap)) return pixmap;

  QFile file(resource);
  // Failures here and below return before the insert, so they are not remembered and the next call
  // tries again.
  if (!file.open(QIODevice::ReadOnly)) return {};
  QByteArray svg = file.readAll();
  if (tint.isValid()) svg = tintedSvg(svg, tint);
  // Rounded up so that the pixels cover the whole box: 17 logical px at a ratio of 1.25 are 21.25,
  // drawn as 22.
  const QSize pixels(static_cast<int>(std::ceil(size.width() * devicePixelRatio)),
                     static_cast<int>(std::ceil(size.height() * devicePixelRatio)));
  QImage image = svgImage(svg, pixels, SvgFit::contain, tint.isValid() ? tint.alphaF() : qreal(1));
  if (image.isNull()) return {};
  pixmap = QPixmap::fromImage(std::move(image));
  // Without the ratio, 24 logical px drawn as 30 pixels for a 1.25 screen would be laid out as 30
  // logical px.
  pixmap.setDevicePixelRatio(devicePixelRatio);
  QPixmapCache::insert(key, pixmap);
  return pixmap;
}

QPixmap iconPixmap(QoxIcon icon, double size, qreal devicePixelRatio, const QColor& color) {
  return svgPixmap(iconResource(icon), QSizeF(size, size), devicePixelRatio, color);
}

}  // namespace qox::app
