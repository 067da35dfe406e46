#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QRectF>
#include <QSizeF>
#include <QString>

class QPainter;

namespace qox::app {

// The interface icons bundled with the app (an iOS-style set).
enum class QoxIcon {
  chevronForward,
  openExternal,  // an arrow up and right out of a box: a row that leaves the app
  personCircle,  // person badge
  refresh,       // circular arrow
  documentText,
  person,
  trash,
  logOut,  // arrow out of a box
  chatBubbles,
  alertCircle,
  flash,  // lightning bolt
  checkmark,
  copy,  // two stacked pages
  arrowBack,
  cloudDownload,  // update
  shieldHalf,     // a half-filled shield: privacy
  helpCircle,     // question mark
  megaphone,      // speaker: a news channel
  idCard,         // person card
};

// The resource path of an icon (":/qox/icons/chevron-forward.svg").
QString iconResource(QoxIcon icon);

// SVG text with its "currentColor" replaced by the colour's RGB and that colour as the
// document's fill, so shapes without a fill of their own take it too.
QByteArray tintedSvg(const QByteArray& svg, const QColor& color);

// How a picture fills its pixels: whole and centred (contain), or covering them, centred, with
// what overflows cut off (cover).
enum class SvgFit { contain, cover };

// An SVG document drawn into an image of `pixels`, fitted as asked, at the opacity. Qt's SVG
// image plugin draws it, and loads only for the first image a run draws: an image drawn before
// is read back from the image folder (setSvgImageFolder), so a start that finds all of its
// images there never loads Qt's SVG module. A null image when the document does not parse or
// the plugin is missing.
QImage svgImage(const QByteArray& svg, QSize pixels, SvgFit fit, qreal opacity = 1);

// The folder in which svgImage keeps what it draws, across runs; empty (the default) keeps
// nothing. Files there are named by what was drawn, so a changed asset is drawn anew.
void setSvgImageFolder(const QString& folder);
// The user's folder for them: "QOX/images" in the system's cache folder.
QString userSvgImageFolder();

// A bundled SVG drawn into a box of the given logical size at the device pixel ratio, fitted as
// asked (contain by default), tinted with the colour when it is valid (its alpha becomes the
// opacity). Made once per resource, size, ratio, colour and fit; an asset that cannot be read
// gives a null pixmap.
QPixmap svgPixmap(const QString& resource, const QSizeF& size, qreal devicePixelRatio,
                  const QColor& tint = QColor(), SvgFit fit = SvgFit::contain);
QPixmap iconPixmap(QoxIcon icon, double size, qreal devicePixelRatio, const QColor& color);

// The rectangle of an image of the given aspect fitted (contain) and centred in the box.
QRectF containRect(const QSizeF& aspect, const QRectF& box);

}  // namespace qox::app
