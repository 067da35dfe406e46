// Entry of every test program: a Qt application object for the event loop, then GoogleTest.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "core/runtime/qt_process_setup.h"
#include "tests/support/openssl_exit.h"

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qox::testing::leaveOpenSslAtExit();
  qox::core::prepareQtProcess();
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
