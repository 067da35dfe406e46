#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>
#include "tests/support/build_paths.h"

namespace qox::app::testing {

// A file of the source tree, as the build bundles it; fails the test when it
// cannot be read.
inline QByteArray sourceFile(const QString& path) {
  QFile file(QString::fromUtf8(::qox::testing::inSource("/")) + path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll();
}

}  // namespace qox::app::testing
