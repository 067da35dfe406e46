#include "app/theme/app_fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QResource>

#include "app/theme/text_style.h"

namespace qox::app {

namespace {

// A bundled face: read in place when the resource is stored uncompressed (as the build stores
// the faces), else through a copy.
int addFace(const QString& path) {
  const QResource resource(path);
  if (resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression) {
    return QFontDatabase::addApplicationFontFromData(QByteArray::fromRawData(
        reinterpret_cast<const char*>(resource.data()), static_cast<qsizetype>(resource.size())));
  }
  return QFontDatabase::addApplicationFont(path);
}

AppFonts registerOnce() {
  AppFonts fonts;
  // The system's fonts are read in first: a face registered before them would give way to a
  // system face of the same family and style (the Manrope the system may have installed) when
  // they are read in later, and that file would be read and mapped instead.
  (void)QFontDatabase::families();
  const char* faces[] = {":/qox/fonts/Manrope-Medium.ttf", ":/qox/fonts/Manrope-SemiBold.ttf",
                         ":/qox/fonts/Manrope-Bold.ttf", ":/qox/fonts/QoxSymbols.ttf"};
  QString fallbackFace;
  for (const char* face : faces) {
    const QString path = QString::fromLatin1(face);
    const int id = addFace(path);
    const QStringList families =
        id < 0 ? QStringList{} : QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) {
      fonts.failed.append(path);
      continue;
    }
    for (const QString& family : families) {
      if (!fonts.families.contains(family)) fonts.families.append(family);
    }
    if (path.endsWith(QLatin1String("QoxSymbols.ttf"))) fallbackFace = families.front();
  }
  // The fallback family is looked up by its own name; the face behind it is the symbols cut
  // from DejaVu Sans (or the system's DejaVu Sans, should the bundled face not load).
  QFont::insertSubstitution(QString::fromLatin1(kQoxFallbackFamily),
                            fallbackFace.isEmpty() ? QStringLiteral("DejaVu Sans") : fallbackFace);
  return fonts;
}

}  // namespace

const AppFonts& registerAppFonts() {
  static const AppFonts fonts = registerOnce();
  return fonts;
}

}  // namespace qox::app
