#include <QDirIterator>
#include <QFile>
#include <QRawFont>
#include <QResource>

#include <gtest/gtest.h>

#include <set>

#include "tests/support/build_paths.h"

namespace qox::app {
namespace {

QRawFont bundledFace(const char* name) {
  const QResource resource(QStringLiteral(":/qox/fonts/") + QString::fromLatin1(name));
  return QRawFont(resource.uncompressedData(), 16);
}

// Every character of the app's own sources past ASCII has a glyph in each Manrope face the
// texts are drawn with or in the symbols' face: a text gaining a character neither has would
// be drawn with whatever face the system picks (tools/fallback-face makes the symbols' face
// again for it).
TEST(FallbackFaceTest, EveryCharacterOfTheAppsTextsHasABundledGlyph) {
  const QRawFont faces[] = {bundledFace("Manrope-Medium.ttf"), bundledFace("Manrope-SemiBold.ttf"),
                            bundledFace("Manrope-Bold.ttf")};
  const QRawFont symbols = bundledFace("QoxSymbols.ttf");
  ASSERT_TRUE(symbols.isValid());
  std::set<char32_t> used;
  for (const char* folder : {"app", "core"}) {
    QDirIterator files(QString::fromLocal8Bit(qox::testing::inSource(folder)),
                       {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
      QFile file(files.next());
      ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
      for (const char32_t c : QString::fromUtf8(file.readAll()).toUcs4()) {
        if (c > 0x7F) used.insert(c);
      }
    }
  }
  ASSERT_FALSE(used.empty());
  for (const char32_t c : used) {
    bool inManrope = true;
    for (const QRawFont& face : faces) inManrope = inManrope && face.supportsCharacter(c);
    EXPECT_TRUE(inManrope || symbols.supportsCharacter(c))
        << "no bundled glyph for U+" << std::hex << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace qox::app
