#include "app/views/svg_images.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <cmath>

namespace qox::app {

QString iconResource(QoxIcon icon) {
  const char* name = "";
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
  const QByteArray rgb = color.name(QColor::HexRgb).toLatin1();
  QByteArray tinted = svg;
  tinted.replace("currentColor", rgb);
  const qsizetype root = tinted.indexOf("<svg");
  if (root >= 0) tinted.insert(root + 4, " fill=\"" + rgb + "\"");
  return tinted;
}

QRectF containRect(const QSizeF& aspect, const QRectF& box) {
  if (aspect.isEmpty() || box.isEmpty()) return QRectF(box.center(), QSizeF(0, 0));
  const QSizeF fitted = aspect.scaled(box.size(), Qt::KeepAspectRatio);
  return QRectF(box.center().x() - fitted.width() / 2, box.center().y() - fitted.height() / 2,
                fitted.width(), fitted.height());
}

QPixmap svgPixmap(const QString& resource, const QSizeF& size, qreal devicePixelRatio,
                  const QColor& tint) {
  const QString key = QStringLiteral("qox-svg|%1|%2x%3|%4|%5")
                          .arg(resource)
                          .arg(size.width())
                          .arg(size.height())
                          .arg(devicePixelRatio)
                          .arg(tint.isValid() ? tint.rgba() : 0u);
  QPixmap pixmap;
  if (QPixmapCache::find(key, &pixmap)) return pixmap;

  QFile file(resource);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QByteArray svg = file.readAll();
  if (tint.isValid()) svg = tintedSvg(svg, tint);
  QSvgRenderer renderer(svg);
  if (!renderer.isValid()) return {};

  const QSize pixels(static_cast<int>(std::ceil(size.width() * devicePixelRatio)),
                     static_cast<int>(std::ceil(size.height() * devicePixelRatio)));
  if (pixels.isEmpty()) return {};
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    if (tint.isValid()) painter.setOpacity(tint.alphaF());
    renderer.render(&painter,
                    containRect(renderer.viewBoxF().size(), QRectF(QPointF(0, 0), QSizeF(pixels))));
  }
  pixmap = QPixmap::fromImage(std::move(image));
  pixmap.setDevicePixelRatio(devicePixelRatio);
  QPixmapCache::insert(key, pixmap);
  return pixmap;
}

QPixmap iconPixmap(QoxIcon icon, double size, qreal devicePixelRatio, const QColor& color) {
  return svgPixmap(iconResource(icon), QSizeF(size, size), devicePixelRatio, color);
}

}  // namespace qox::app
