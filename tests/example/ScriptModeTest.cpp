// TestQMX4800 --script, run as a newcomer runs it: the program itself against
// a simulated device, every button in turn, the pane printed after each.

#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include "sim/QmxSimulator.h"
#include "tests/example/WindowTestSupport.h"

namespace qmx::window {
namespace {

// exitCode stays -1 when the program timed out or did not exit normally.
struct ProgramRun {
  int exitCode = -1;
  QString out;
  QString err;
};

// Waits up to 120 seconds. On timeout the process is killed and reaped, and the run comes back
// with exitCode -1 and empty output. A crash also gives -1, but its output is kept.
ProgramRun RunProgram(const QStringList& AArguments) {
  QProcess p;
  p.start(QStringLiteral(QMX_TESTQMX4800_PATH), AArguments);
  ProgramRun r;
  if (!p.waitForFinished(120000)) {
    p.kill();
    p.waitForFinished();
    return r;
  }
  r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = QString::fromUtf8(p.readAllStandardOutput());
  r.err = QString::fromUtf8(p.readAllStandardError());
  return r;
}

// Needs the registered server and a started simulator. Each button's section starts with a line
// "== " and the button's caption, and the captions must appear in exactly this order.
TEST(ScriptMode, ClicksEveryButtonAndPrintsThePaneAfterEach) {
  test::RegisteredServer registry;
  ASSERT_TRUE(registry.ok());
  sim::QmxSimulator device;
  ASSERT_TRUE(device.Start());
  const ProgramRun r = RunProgram({QStringLiteral("--script"), QStringLiteral("--host"),
                                   QString::fromStdString(device.AddressText()),
                                   QStringLiteral("--local"), QStringLiteral("127.0.0.1")});
  EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
  const QStringList lines = r.out.split(QLatin1Char('\n'));
  QStringList headers;
  for (const QString& l : lines) {
    if (l.startsWith(QStringLiteral("== "))) headers << l.mid(3);
  }
  EXPECT_EQ(headers, QStringList({"Connect", "Device Info", "Start Acq", "Get Signal Map",
                                  "Start Capture", "Get Last", "Get Samples", "Write AO",
                                  "Write DO", "Stop Acq", "Disconnect"}));
  for (const char* expected :
       {"Device Model: QMX4800", "Data acquisition started", "Sample frequency: 10000 Hz",
        "Signal DI 00: DI Port 1", "Status: 0", "Status  : 0", ">>> A/D Signals", "*** CTR Signals",
        "Data acquistion stopped"}) {
    EXPECT_TRUE(lines.contains(QString::fromLatin1(expected))) << expected;
  }
  // Output containing "box]" would mean some step printed a message box entry instead of
  // completing silently.
  EXPECT_FALSE(r.out.contains(QStringLiteral("box]"))) << r.out.toStdString();
  EXPECT_TRUE(device.WaitForReceived(8, 1, test::kDeadline));  // the session was closed
}

// Without --host the program stops with exit code 2 and names the missing option on standard
// error; no device is started.
TEST(ScriptMode, NeedsTheDeviceAddress) {
  const ProgramRun r = RunProgram({QStringLiteral("--script")});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(r.err.contains(QStringLiteral("--host"))) << r.err.toStdString();
}

}  // namespace
}  // namespace qmx::window
