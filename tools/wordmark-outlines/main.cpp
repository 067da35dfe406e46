// Traces the product name from a font into the two wordmark images, "QOX" (Latin) and "КОХ"
// (Cyrillic):
//   qox-wordmark-outlines FONT.ttf OUTPUT_FOLDER
// writes OUTPUT_FOLDER/wordmark-latin.svg and OUTPUT_FOLDER/wordmark-cyrillic.svg.
//
// Each image has the view box (0, -40) 4759 x 1520. The capitals are scaled so that they stand
// from y = 0 to the baseline at y = 1440, start at x = 0, and keep the font's own spacing
// (kerned advances); when the word would run into the dot, the gaps between the letters are
// narrowed evenly, never the letters themselves. After the letters, a dot of radius 310
// centred at (4449, 1130) rests on the baseline. The letters are filled with "currentColor",
// which the app replaces with the drawing colour before it parses the image; the dot keeps
// the fixed accent colour.
#include <QFile>
#include <QGuiApplication>
#include <QPainterPath>
#include <QRawFont>
#include <QString>
#include <QTextStream>
#include <QTransform>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr double kCapHeight = 1440;
constexpr double kDotCentreX = 4449;
constexpr double kDotRadius = 310;
// The least room between the last letter and the dot.
constexpr double kDotGap = 120;

QString number(double value) {
  const double rounded = std::round(value * 10) / 10;
  QString text = QString::number(rounded, 'f', 1);
  if (text.endsWith(QLatin1String(".0"))) text.chop(2);
  if (text == QLatin1String("-0")) text = QStringLiteral("0");
  return text;
}

// SVG path data of a Qt path: absolute moves, lines and cubic curves.
QString pathData(const QPainterPath& path) {
  QString data;
  for (int i = 0; i < path.elementCount(); ++i) {
    const QPainterPath::Element e = path.elementAt(i);
    switch (e.type) {
      case QPainterPath::MoveToElement:
        if (!data.isEmpty()) data += QLatin1Char('Z');
        data += QLatin1Char('M') + number(e.x) + QLatin1Char(' ') + number(e.y);
        break;
      case QPainterPath::LineToElement:
        data += QLatin1Char('L') + number(e.x) + QLatin1Char(' ') + number(e.y);
        break;
      case QPainterPath::CurveToElement: {
        const QPainterPath::Element c2 = path.elementAt(i + 1);
        const QPainterPath::Element end = path.elementAt(i + 2);
        data += QLatin1Char('C') + number(e.x) + QLatin1Char(' ') + number(e.y) + QLatin1Char(' ') +
                number(c2.x) + QLatin1Char(' ') + number(c2.y) + QLatin1Char(' ') + number(end.x) +
                QLatin1Char(' ') + number(end.y);
        i += 2;
        break;
      }
      case QPainterPath::CurveToDataElement:
        break;
    }
  }
  if (!data.isEmpty()) data += QLatin1Char('Z');
  return data;
}

struct Traced {
  QPainterPath letters;
  double gapChange = 0;
};

// The word's outline in image units, or an empty path when the font lacks a letter.
Traced trace(const QRawFont& font, const QString& word) {
  const QList<quint32> glyphs = font.glyphIndexesForString(word);
  if (glyphs.size() != word.size() || glyphs.contains(0)) return {};
  const QList<QPointF> advances =
      font.advancesForGlyphIndexes(glyphs, QRawFont::KernedAdvances | QRawFont::UseDesignMetrics);
  const double scale = kCapHeight / font.capHeight();

  // Each glyph placed at its pen position, the baseline at y = 1440.
  QList<QPainterPath> placed;
  double pen = 0;
  for (qsizetype i = 0; i < glyphs.size(); ++i) {
    QTransform place;
    place.translate(pen * scale, kCapHeight);
    place.scale(scale, scale);
    placed.append(place.map(font.pathForGlyph(glyphs[i])));
    pen += advances[i].x();
  }
  // The word starts at x = 0.
  const double left = placed.front().boundingRect().left();
  for (QPainterPath& glyph : placed) glyph.translate(-left, 0);

  // Narrow the gaps evenly when the last letter would come too near the dot.
  const double limit = kDotCentreX - kDotRadius - kDotGap;
  const double right = placed.back().boundingRect().right();
  Traced traced;
  if (right > limit && placed.size() > 1) {
    traced.gapChange = (limit - right) / static_cast<double>(placed.size() - 1);
    for (qsizetype i = 1; i < placed.size(); ++i) {
      placed[i].translate(traced.gapChange * static_cast<double>(i), 0);
    }
  }
  for (const QPainterPath& glyph : placed) traced.letters.addPath(glyph);
  return traced;
}

bool write(const QString& file, const QString& word, const Traced& traced) {
  QFile out(file);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  QTextStream text(&out);
  text << "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 -40 4759 1520\">\n"
       << "<title>" << word << "</title>\n"
       << "<path fill=\"currentColor\" d=\"" << pathData(traced.letters) << "\"/>\n"
       << "<circle cx=\"4449\" cy=\"1130\" r=\"310\" fill=\"#C0D5A5\"/>\n"
       << "</svg>\n";
  return text.status() == QTextStream::Ok;
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication application(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: qox-wordmark-outlines FONT.ttf OUTPUT_FOLDER\n");
    return 2;
  }
  const QRawFont font(QString::fromLocal8Bit(argv[1]), 1000, QFont::PreferNoHinting);
  if (!font.isValid() || font.capHeight() <= 0) {
    std::fprintf(stderr, "qox-wordmark-outlines: cannot read %s\n", argv[1]);
    return 1;
  }
  const QString folder = QString::fromLocal8Bit(argv[2]);
  const struct {
    const char* name;
    QString word;
  } images[] = {{"wordmark-latin.svg", QStringLiteral("QOX")},
                {"wordmark-cyrillic.svg", QString::fromUtf8("КОХ")}};
  for (const auto& image : images) {
    const Traced traced = trace(font, image.word);
    if (traced.letters.isEmpty()) {
      std::fprintf(stderr, "qox-wordmark-outlines: the font lacks a letter of %s\n",
                   image.word.toUtf8().constData());
      return 1;
    }
    const QRectF box = traced.letters.boundingRect();
    std::printf("%s: letters %.0f..%.0f x %.0f..%.0f, gaps changed by %.0f\n", image.name,
                box.left(), box.right(), box.top(), box.bottom(), traced.gapChange);
    if (!write(folder + QLatin1Char('/') + QLatin1String(image.name), image.word, traced)) {
      std::fprintf(stderr, "qox-wordmark-outlines: cannot write %s\n", image.name);
      return 1;
    }
  }
  return 0;
}
