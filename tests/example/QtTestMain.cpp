// The example's tests run on Qt's offscreen platform: windows render and can
// be grabbed without a display. One QApplication for the whole binary.

#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // No user settings of the machine leak into the window's look.
  qunsetenv("QT_SCALE_FACTOR");
  qunsetenv("QT_FONT_DPI");
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("TestQMX4800"));
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
