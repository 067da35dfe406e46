#include "app/views/svg_images.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include "tests/app/ui_kit/screen_test.h"

namespace qox::app::testing {
namespace {

using SvgImagesTest = ScreenTest;

// A red document twice as wide as it is tall.
const QByteArray kWideRed = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 100">)"
                            R"(<rect width="200" height="100" fill="#ff0000"/></svg>)";

bool red(QRgb pixel) { return qRed(pixel) > 0xF0 && qGreen(pixel) < 0x10 && qAlpha(pixel) > 0xF0; }

TEST_F(SvgImagesTest, DrawsTheDocumentFittedAsAsked) {
  const QImage contained = svgImage(kWideRed, QSize(40, 40), SvgFit::contain);
  ASSERT_EQ(contained.size(), QSize(40, 40));
  // Whole and centred: a band 20 pixels tall across the middle, clear above and below.
  EXPECT_EQ(qAlpha(contained.pixel(20, 4)), 0);
  EXPECT_TRUE(red(contained.pixel(0, 12)));
  EXPECT_TRUE(red(contained.pixel(39, 27)));
  EXPECT_EQ(qAlpha(contained.pixel(20, 35)), 0);

  const QImage covered = svgImage(kWideRed, QSize(40, 40), SvgFit::cover);
  ASSERT_EQ(covered.size(), QSize(40, 40));
  for (const QPoint at : {QPoint(0, 0), QPoint(39, 39), QPoint(20, 2)}) {
    EXPECT_TRUE(red(covered.pixel(at))) << at.x() << "," << at.y();
  }

  const QImage faint = svgImage(kWideRed, QSize(40, 40), SvgFit::cover, 0.5);
  EXPECT_NEAR(qAlpha(faint.pixel(20, 20)), 128, 2);

  EXPECT_TRUE(svgImage("<svg", QSize(40, 40), SvgFit::contain).isNull());
  EXPECT_TRUE(svgImage("not a document", QSize(40, 40), SvgFit::contain).isNull());
  EXPECT_TRUE(svgImage(kWideRed, QSize(0, 40), SvgFit::contain).isNull());
  EXPECT_TRUE(svgImage(kWideRed, QSize(40000, 40), SvgFit::contain).isNull());
}

TEST_F(SvgImagesTest, KeepsWhatItDrawsAndReadsItBackTheNextTime) {
  QTemporaryDir home;
  const QString folder = home.path() + QStringLiteral("/cache/QOX/images");
  setSvgImageFolder(folder);
  // The folder is the process's: no later case keeps its images here, even after a failure.
  const auto forget = qScopeGuard([] { setSvgImageFolder(QString()); });
  const auto keptFiles = [&] {
    QThreadPool::globalInstance()->waitForDone();
    return QDir(folder).entryInfoList(QDir::Files);
  };

  ASSERT_FALSE(svgImage(kWideRed, QSize(30, 20), SvgFit::cover).isNull());
  const auto files = keptFiles();
  ASSERT_EQ(files.size(), 1);
  const QString kept = files[0].filePath();
  EXPECT_EQ(files[0].size(), 16 + 30 * 20 * 4);

  // What the folder holds is what comes back: a kept file turned green is read, not redrawn.
  QFile file(kept);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  const QByteArray header = file.read(16);
  QByteArray green;
  for (int i = 0; i < 30 * 20; ++i) {
    const QRgb pixel = qRgb(0, 0xFF, 0);
    green.append(reinterpret_cast<const char*>(&pixel), 4);
  }
  file.seek(16);
  file.write(green);
  file.close();
  EXPECT_EQ(svgImage(kWideRed, QSize(30, 20), SvgFit::cover).pixel(15, 10), qRgb(0, 0xFF, 0));

  // Another size, fit or opacity is another image.
  svgImage(kWideRed, QSize(20, 30), SvgFit::cover);
  svgImage(kWideRed, QSize(30, 20), SvgFit::contain);
  svgImage(kWideRed, QSize(30, 20), SvgFit::cover, 0.5);
  EXPECT_EQ(keptFiles().size(), 4);

  // A file cut short, or with another header, is drawn again and kept anew.
  const struct {
    const char* name;
    QByteArray contents;
  } damaged[] = {
      {"cut short", header + green.left(100)},
      {"another header", QByteArray("QOXIMG9\n") + header.mid(8) + green},
      {"other dimensions", header.left(8) + header.mid(12, 4) + header.mid(8, 4) + green},
      {"empty", QByteArray()},
  };
  for (const auto& d : damaged) {
    SCOPED_TRACE(d.name);
    QFile broken(kept);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write(d.contents);
    broken.close();
    EXPECT_TRUE(red(svgImage(kWideRed, QSize(30, 20), SvgFit::cover).pixel(15, 10)));
    keptFiles();
    EXPECT_EQ(QFileInfo(kept).size(), 16 + 30 * 20 * 4);
  }
}

}  // namespace
}  // namespace qox::app::testing
