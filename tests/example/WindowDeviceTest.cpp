// The window against the simulated device: every button clicked and the pane
// compared line by line with what the device's values make it say; the
// window's own edge cases (connect while connected, a failed connect, reads
// after Disconnect, unreadable output values, the default handler).
// PNGs of the window after "Device Info" and after "Get Samples" go to the
// build tree.

#include <gtest/gtest.h>

#include <QEvent>
#include <QTest>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "example/DriverCalls.h"
#include "example/Form2.h"
#include "example/PaneFormat.h"
#include "platform/MessageBox.h"
#include "sim/QmxSimulator.h"
#include "sim/SampleModel.h"
#include "tests/example/WindowTestSupport.h"

namespace qmx::window {
namespace {

using test::WaitFor;

constexpr const char* kPcAddress = "127.0.0.1";
// "Start Acq" asks for 8000 Hz; the simulated device's table has 5000 and
// 10000, and 8000 is nearer the upper.
constexpr double kProgrammedFs = 10000.0;
// 7 entries: 360 div 7 = 51 samples per frame (below 10000 / 20).
constexpr std::uint64_t kBurst = 51;
// A/D channels 1, 3, 4, 5 (device codes 0, 2, 3, 4), all -10..10 V on the device.
constexpr int kAdChannels[] = {1, 3, 4, 5};
constexpr double kAiFullScale = 1966080000.0;
constexpr double kCtrFullScale = 2147483648.0;
constexpr unsigned kDiBits = 2;

QStringList Lines(std::initializer_list<std::string> lines) {
  QStringList l;
  for (const std::string& s : lines) l << QString::fromStdString(s);
  return l;
}

// A/D channels 1..8 of the simulated device span -10..10 V: m = 10, b = 0.
double AdVolts(double normalised) {
  return 10.0 * normalised + 0.0;
}

// The counters span 0..1966.08 s on the device, a single-precision limit.
double CounterSeconds(std::int32_t raw) {
  const double hi = static_cast<double>(1966.08f);
  const double m = hi / 2.0;
  return m * (raw / kCtrFullScale) + (m + 0.0);
}

// What "Get Last" shows when the newest frame is frame f: A/D values are the
// frame's means, counters and DI the frame's last sample.
QStringList ExpectedLast(std::uint64_t f) {
  const std::uint64_t first = f * kBurst;
  const std::uint64_t last = first + kBurst - 1;
  QStringList l = Lines({"Status: 0", "", ">>> A/D Signals"});
  for (const int ch : kAdChannels) {
    std::int64_t sum = 0;
    for (std::uint64_t s = first; s <= last; ++s) {
      sum += sim::AdValue(static_cast<unsigned>(ch - 1), s);
    }
    const double mean = static_cast<double>(sum) / static_cast<double>(kBurst) / kAiFullScale;
    l << QString::fromStdString(Format("A/D %.2d AI %d: %.6g V", ch, ch, AdVolts(mean)));
  }
  l << ""
    << ">>> CTR Signals";
  for (unsigned c = 0; c < 2; ++c) {
    l << QString::fromStdString(Format("CTR %.2d Counter %u: %.6g s", c + 1, c + 1,
                                       CounterSeconds(sim::CounterValue(c, last))));
  }
  l << ""
    << ">>> DI Signals";
  const auto di = static_cast<std::uint16_t>(sim::DiWord(last, kDiBits));
  l << QString::fromStdString(Format("Sn 00 DI 01: %s", BitsToText(kDiBits, di).c_str()));
  return l;
}

// The lines of "Get Samples" after its four header lines, for the last
// sample s, captured as sample number `index` of the capture.
QStringList ExpectedSample(std::uint64_t s, int index) {
  QStringList l = Lines({"", Format(">>> Sample %d", index), "", "*** A/D Signals"});
  for (const int ch : kAdChannels) {
    const double v = sim::AdValue(static_cast<unsigned>(ch - 1), s) / kAiFullScale;
    l << QString::fromStdString(Format("A/D %.2d AI %d: %.6g V", ch, ch, AdVolts(v)));
  }
  l << ""
    << "*** CTR Signals";
  for (unsigned c = 0; c < 2; ++c) {
    l << QString::fromStdString(Format("CTR %.2d Counter %u: %.6g s", c + 1, c + 1,
                                       CounterSeconds(sim::CounterValue(c, s))));
  }
  l << ""
    << "*** DI Signals";
  const auto di = static_cast<std::uint16_t>(sim::DiWord(s, kDiBits));
  l << QString::fromStdString(Format("Sn 00 DI 01: %s", BitsToText(kDiBits, di).c_str()));
  return l;
}

// Records whether lblWarning was painted while no identity request had yet
// reached the device: painted before the blocking Connect went out.
class PaintWatch : public QObject {
 public:
  explicit PaintWatch(const sim::QmxSimulator& ADevice) : device_(ADevice) {}
  bool paintedBeforeConnect = false;

 protected:
  bool eventFilter(QObject* AObject, QEvent* AEvent) override {
    if (AEvent->type() == QEvent::Paint && device_.CountReceived(12) == 0) {
      paintedBeforeConnect = true;
    }
    return QObject::eventFilter(AObject, AEvent);
  }

 private:
  const sim::QmxSimulator& device_;
};

class WindowOnDevice : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(registry.ok());
    std::string why;
    ASSERT_TRUE(device.Start(&why)) << why;
    form = std::make_unique<TForm2>(96);
    ASSERT_NE(form->Driver(), nullptr) << "the registered server did not create a driver";
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->edLocalIP->setText(QString::fromLatin1(kPcAddress));
    form->edHostIP->setText(QString::fromStdString(device.AddressText()));
  }
  void TearDown() override { form.reset(); }

  void Click(QPushButton* AButton) { QTest::mouseClick(AButton, Qt::LeftButton); }
  QStringList Pane() const { return form->PaneLines(); }
  DriverCalls Drv() const { return DriverCalls(form->Driver()); }

  // The newest counter 1 value the driver holds, in counts.
  double NewestCount() const {
    SafeArrayRef values(SafeArrayCreateVector(VT_R8, 0, 20));
    SafeArrayRef words(SafeArrayCreateVector(VT_I4, 0, 20));
    std::uint16_t status = 0;
    (void)Drv().GetLastEx(status, 1, values, words);
    return values.At<double>(4);  // after the four A/D signals
  }

  void SavePicture(const char* AName) const {
    const QString path =
        QStringLiteral(QMX_WINDOW_PICTURES) + QLatin1Char('/') + QString::fromLatin1(AName);
    EXPECT_TRUE(form->grab().save(path)) << path.toStdString();
  }

  test::RegisteredServer registry;
  MessageRecorder boxes;
  sim::QmxSimulator device;
  std::unique_ptr<TForm2> form;
};

TEST_F(WindowOnDevice, EveryButtonInTurn) {
  // The device's DO port has bit 1 set: the field shows it after Connect.
  device.EditParameters([](sim::DeviceParameterStore& s) { s.SetNumber(7001, 0, 1, 1); });

  PaintWatch watch(device);
  form->lblWarning->installEventFilter(&watch);
  Click(form->btConnect);
  form->lblWarning->removeEventFilter(&watch);
  EXPECT_TRUE(watch.paintedBeforeConnect);
  EXPECT_FALSE(form->lblWarning->isVisible());
  EXPECT_EQ(Pane(), QStringList());
  EXPECT_TRUE(boxes.Entries().empty());
  EXPECT_EQ(form->edLocalIP->text(), QString::fromLatin1(kPcAddress));
  EXPECT_EQ(form->edHostIP->text(), QString::fromStdString(device.AddressText()));
  EXPECT_EQ(form->edDigOut0->text(), QStringLiteral("2"));
  ASSERT_TRUE(Drv().IsConnected());

  Click(form->btDeviceInfo);
  EXPECT_EQ(Pane(),
            Lines({"Device Model: QMX4800", "Device SN   : 4800001", "Device Tag  : SIM", "",
                   "A/D Channels: 16", "A/D Input Range:", "  -10 to 10 V", "", "D/A Channels: 1",
                   "D/A Output Range:", "  -10 to 10 V", "  -20 to 20 mA", "", "CTR Channels: 2",
                   "", "DI Ports: 1", "DI Size : 2 bits", "DO Ports: 1", "DO Size : 2 bits"}));
  SavePicture("TestQMX4800-device-info.png");

  Click(form->btAcqStart);
  EXPECT_EQ(Pane(), Lines({"Data acquisition started",
                           Format("Sample frequency: %.7g Hz", kProgrammedFs)}));

  Click(form->btGetSnMap);
  const QStringList map =
      Lines({"nAiSignals : 4", "nCtrSignals: 2", "nDiSignals : 1", "", "A/D and CTR MAP",
             "Signal A/D 000: A/D 1", "Signal A/D 001: A/D 3", "Signal A/D 002: A/D 4",
             "Signal A/D 003: A/D 5", "Signal CTR 000: CTR 1", "Signal CTR 001: CTR 2", "",
             "DI MAP", "Signal DI 00: DI Port 1"});
  EXPECT_EQ(Pane(), map);

  // Capture a little, then freeze the device so that the newest values and
  // the last sample are known: the last frame the device sent.
  Click(form->btStart);
  EXPECT_EQ(Pane(), map);
  // tSample is the capture's write position, an absolute sample number: it
  // moves once the capture takes frames.
  std::int64_t firstTaken = 0;
  ASSERT_TRUE(WaitFor([&] { return (firstTaken = Drv().tSample()) > 0; }));
  ASSERT_TRUE(WaitFor([&] { return Drv().tSample() >= firstTaken + 500; }));
  device.SetGone(true);
  std::uint64_t lastFrame = 0;
  ASSERT_TRUE(WaitFor([&] {
    const std::uint64_t sent = device.Stats().FramesSent;
    lastFrame = sent - 1;
    return sent > 0 && NewestCount() == static_cast<double>(sent * kBurst - 1);
  }));

  Click(form->btGetLast);
  EXPECT_EQ(Pane(), ExpectedLast(lastFrame));

  Click(form->btGetSamples);
  QStringList pane = Pane();
  ASSERT_GE(pane.size(), 4) << testing::PrintToString(pane);
  ASSERT_TRUE(pane[1].startsWith(QStringLiteral("nSamples: ")));
  const int n = pane[1].mid(10).toInt();
  ASSERT_GT(n, 0) << testing::PrintToString(pane);
  // Everything captured comes in one call, so the last row is the last sample sent.
  QStringList want = Lines({"Status  : 0", Format("nSamples: %d", n), Format("iLast   : %d", n),
                            Format("nSampGot: %d", n)});
  want << ExpectedSample((lastFrame + 1) * kBurst - 1, n - 1);
  EXPECT_EQ(pane, want);
  SavePicture("TestQMX4800-get-samples.png");

  // Nothing left: the four header lines only.
  Click(form->btGetSamples);
  EXPECT_EQ(Pane(), Lines({"Status  : 0", Format("nSamples: %d", n), Format("iLast   : %d", n),
                           "nSampGot: 0"}));
  device.SetGone(false);

  form->edDA0->setText(QStringLiteral("abc"));
  Click(form->btWriteAo);
  EXPECT_EQ(Pane(), Lines({"Invalid analog output value"}));
  // 5 V in engineering units: the device's voltage offset becomes 5.
  form->edDA0->setText(QStringLiteral("5"));
  Click(form->btWriteAo);
  EXPECT_EQ(Pane(), Lines({"Invalid analog output value"}));  // a success prints nothing
  EXPECT_TRUE(device.WaitUntil(
      [&] { return device.Parameters().Float(6001) == std::optional<float>(5.0f); },
      test::kDeadline));

  form->edDigOut0->setText(QStringLiteral("1.5"));
  Click(form->btWriteDo);
  EXPECT_EQ(Pane(), Lines({"Invalid digital output value"}));
  form->edDigOut0->setText(QStringLiteral("1"));
  Click(form->btWriteDo);
  EXPECT_TRUE(device.WaitUntil(
      [&] {
        const sim::DeviceParameterStore p = device.Parameters();
        return p.Number(7001, 0, 0) == std::optional<std::uint32_t>(1) &&
               p.Number(7001, 0, 1) == std::optional<std::uint32_t>(0);
      },
      test::kDeadline));

  Click(form->btAcqStop);
  EXPECT_EQ(Pane(), Lines({"Data acquistion stopped"}));
  EXPECT_TRUE(device.WaitUntil([&] { return !device.Scanning(); }, test::kDeadline));
  Click(form->btStop);
  EXPECT_EQ(Pane(), Lines({"Data acquistion stopped"}));

  Click(form->btDisconnect);
  EXPECT_EQ(Pane(), Lines({"Data acquistion stopped"}));
  EXPECT_FALSE(Drv().IsConnected());
  EXPECT_TRUE(device.WaitForReceived(8, 1, test::kDeadline));  // session close

  // Without arrays and without a session, the driver's status is printed.
  Click(form->btGetLast);
  EXPECT_EQ(Pane(), Lines({"Status: 5", "Not connected"}));
  Click(form->btGetSamples);
  EXPECT_EQ(Pane(), Lines({"Status: 5", "Not connected"}));
  Click(form->btDeviceInfo);
  EXPECT_EQ(Pane(), Lines({"Not connected"}));
  Click(form->btAcqStart);
  EXPECT_EQ(Pane(), Lines({"Is not connected"}));
  Click(form->btWriteAo);
  EXPECT_EQ(Pane(), Lines({"Is not connected"}));
  form->edDigOut0->setText(QStringLiteral("1"));
  Click(form->btWriteDo);
  EXPECT_EQ(Pane(), Lines({"Is not connected"}));
  Click(form->btGetSnMap);
  EXPECT_EQ(Pane(), QStringList());
  EXPECT_TRUE(boxes.Entries().empty());
}

TEST_F(WindowOnDevice, ConnectWhileConnectedOnlySaysSo) {
  Click(form->btConnect);
  ASSERT_TRUE(Drv().IsConnected());
  Click(form->btDeviceInfo);
  ASSERT_FALSE(Pane().isEmpty());
  Click(form->btConnect);
  EXPECT_EQ(Pane(), QStringList());
  const auto entries = boxes.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Kind, MsgKind::Information);
  EXPECT_EQ(entries[0].Buttons, MsgButtons::Ok);
  EXPECT_EQ(entries[0].Text, "Already connected.");
  EXPECT_EQ(device.CountReceived(6), 1u);  // one session open
  EXPECT_TRUE(Drv().IsConnected());
}

TEST_F(WindowOnDevice, FailedConnectStillResetsTheOutputs) {
  // An address the driver cannot send to: nothing leaves the machine.
  form->edHostIP->setText(QStringLiteral("127.0.0.256"));
  form->edDigOut0->setText(QStringLiteral("7"));
  Click(form->btConnect);
  EXPECT_EQ(Pane(), Lines({"Connection failed."}));
  EXPECT_FALSE(form->lblWarning->isVisible());
  EXPECT_FALSE(Drv().IsConnected());
  USHORT range = 9;
  ASSERT_GE(form->Driver()->get_AoRangeIndex(&range), 0);
  EXPECT_EQ(range, 0);
  EXPECT_EQ(form->edDigOut0->text(), QStringLiteral("0"));
  EXPECT_TRUE(boxes.Entries().empty());
  // No arrays: "Get Last" reports the driver's status.
  Click(form->btGetLast);
  EXPECT_EQ(Pane(), Lines({"Status: 5", "Not connected"}));
}

TEST_F(WindowOnDevice, GetLastWithoutAcquisitionAndStopWithoutConnection) {
  Click(form->btAcqStop);  // no connection test: it only says it stopped
  EXPECT_EQ(Pane(), Lines({"Data acquistion stopped"}));
  Click(form->btConnect);
  Click(form->btGetLast);
  EXPECT_EQ(Pane(), Lines({"Status: 2", "Data acquisiton is off"}));
  Click(form->btGetSamples);
  EXPECT_EQ(Pane(), Lines({"Status: 2", "Data acquisiton is off"}));
  Click(form->btStart);  // no acquisition: StartCapture's false is not printed
  EXPECT_EQ(Pane(), Lines({"Status: 2", "Data acquisiton is off"}));
}

TEST_F(WindowOnDevice, RefusedSetupIdentityThatFailsAndClosingTheWindow) {
  Click(form->btConnect);
  ASSERT_TRUE(Drv().IsConnected());
  (void)Drv().LastErrorCode();  // read, so cleared: the refusal below stores none

  device.Faults().SetAckStatus(0x1000, 4);
  Click(form->btAcqStart);
  EXPECT_EQ(Pane(), Lines({"AcqSetup eror: 0"}));
  device.Faults().ClearReplyFaults();

  // No identity reply: the three identity lines and their empty line are missing.
  device.Faults().WithholdReplies(12, -1);
  Click(form->btDeviceInfo);
  const QStringList pane = Pane();
  ASSERT_FALSE(pane.isEmpty());
  EXPECT_EQ(pane.first(), QStringLiteral("A/D Channels: 16"));
  EXPECT_EQ(pane.size(), 15);
  device.Faults().ClearReplyFaults();

  // Closing the window disconnects: the device sees the session closed.
  form.reset();
  EXPECT_TRUE(device.WaitForReceived(8, 1, test::kDeadline));
  EXPECT_TRUE(boxes.Entries().empty());
}

TEST_F(WindowOnDevice, ErrorResultGoesToTheDefaultHandlerAndTheWindowGoesOn) {
  form->RunGuarded([] {
    ICreateErrorInfo* create = nullptr;
    ASSERT_EQ(CreateErrorInfo(&create), 0);
    IErrorInfo* info = nullptr;
    ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), 0);
    std::u16string description = u"Parameter 1901 is not registered";
    (void)create->SetDescription(description.data());
    (void)SetErrorInfo(0, info);
    info->Release();
    create->Release();
    OleCheck(static_cast<HRESULT>(0x8000FFFFu));
  });
  form->RunGuarded([] { OleCheck(static_cast<HRESULT>(0x80004001u)); });
  const auto entries = boxes.Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Kind, MsgKind::Error);
  EXPECT_EQ(entries[0].Text, "Parameter 1901 is not registered");
  EXPECT_EQ(entries[1].Text, "Not implemented (0x80004001)");
  Click(form->btDeviceInfo);
  EXPECT_EQ(Pane(), Lines({"Not connected"}));
}

}  // namespace
}  // namespace qmx::window
