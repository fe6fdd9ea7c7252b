// TestQMX4800: the example program, one window that shows how a client uses
// the QMX4800 driver. It creates a VornDriver object through the automation
// runtime and calls it through IVornDriver only.
//
//   TestQMX4800 [--host ADDR] [--local ADDR]     the window
//   TestQMX4800 --script --host ADDR [--local ADDR]
//                                                 every button in turn, no display
//
// --host and --local prefill the device's and the PC's address fields. In
// --script mode --host is required, so that the script never sends to the
// field's default address.

#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>
#include <cstring>
#include <optional>

#include "QmxAutomation.h"
#include "example/Form2.h"
#include "example/QtMessageReporter.h"
#include "example/ScriptRun.h"

namespace {

bool HasArgument(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const bool script = HasArgument(argc, argv, "--script");
  // A script runs without a display: the window is drawn off screen.
  if (script && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("TestQMX4800"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("QMX4800 example: one window over the driver."));
  parser.addHelpOption();
  const QCommandLineOption host(QStringLiteral("host"),
                                QStringLiteral("The device's IP address (prefills the field)."),
                                QStringLiteral("ADDR"));
  const QCommandLineOption local(QStringLiteral("local"),
                                 QStringLiteral("The PC's IP address (prefills the field)."),
                                 QStringLiteral("ADDR"));
  const QCommandLineOption scriptOption(
      QStringLiteral("script"),
      QStringLiteral("Click every button in turn without a display and print the pane after "
                     "each; needs --host."));
  parser.addOption(host);
  parser.addOption(local);
  parser.addOption(scriptOption);
  parser.process(app);
  if (script && !parser.isSet(host)) {
    std::fprintf(stderr, "TestQMX4800: --script needs --host ADDR\n");
    return 2;
  }

  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  int status = 0;
  {
    // A script prints its message boxes instead of waiting for a click.
    std::optional<qmx::window::QtMessageReporter> boxes;
    std::optional<qmx::window::ScriptReporter> transcript;
    if (script) {
      transcript.emplace(stdout);
    } else {
      boxes.emplace();
    }
    qmx::window::TForm2 form;
    if (parser.isSet(host)) form.edHostIP->setText(parser.value(host));
    if (parser.isSet(local)) form.edLocalIP->setText(parser.value(local));
    form.show();
    status = script ? qmx::window::RunScript(form, *transcript, stdout) : QApplication::exec();
  }
  CoUninitialize();
  return status;
}
