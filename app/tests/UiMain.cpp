// The widget tests run under one application object, offscreen, with a private registry and
// the texts of the build.
#include <gtest/gtest.h>

#include <QApplication>

#include "AppTestEnv.h"
#include "UiTestEnv.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  AppTestEnv env;
  if (!UseBuiltTexts()) {
    fprintf(stderr, "the build's string table did not load from %s\n", TAZLO_BIN_DIR);
    return 1;
  }
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
