// Entry of the widget test programs: a Qt widgets application on the offscreen platform, then
// GoogleTest.
#include <QApplication>

#include <gtest/gtest.h>

#include "core/runtime/qt_process_setup.h"
#include "tests/support/openssl_exit.h"

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qox::testing::leaveOpenSslAtExit();
  qox::core::prepareQtProcess();
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
