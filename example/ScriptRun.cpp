#include "example/ScriptRun.h"

#include <chrono>
#include <string>
#include <thread>

#include "example/DriverCalls.h"
#include "example/Form2.h"

namespace qmx::window {
namespace {

// Samples captured before Get Last and Get Samples look.
constexpr std::int64_t kSamplesToWaitFor = 1000;
constexpr std::chrono::seconds kCaptureDeadline{10};

void WaitForSamples(const TForm2& AForm) {
  if (AForm.Driver() == nullptr) return;
  const DriverCalls d(AForm.Driver());
  const auto deadline = std::chrono::steady_clock::now() + kCaptureDeadline;
  // tSample is the capture's write position, an absolute sample number that
  // moves once the capture takes frames: wait for it to move, then for the
  // samples wanted beyond where it first stood.
  const auto wait = [&](const auto& AReached) {
    while (d.IsAcqOn() && !AReached() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  try {
    std::int64_t first = 0;
    wait([&] { return (first = d.tSample()) > 0; });
    wait([&] { return d.tSample() >= first + kSamplesToWaitFor; });
  } catch (const EOleException&) {
    // The properties answer with an error: nothing to wait for.
  }
}

}  // namespace

ScriptReporter::ScriptReporter(std::FILE* AOut) : out_(AOut), previous_(SetMessageReporter(this)) {}

ScriptReporter::~ScriptReporter() {
  SetMessageReporter(previous_);
}

MsgAnswer ScriptReporter::Report(MsgKind AKind, MsgButtons AButtons, std::string_view AText) {
  const char* kind = AKind == MsgKind::Error         ? "error"
                     : AKind == MsgKind::Warning     ? "warning"
                     : AKind == MsgKind::Information ? "information"
                                                     : "question";
  std::string text(AText);
  for (char& c : text) {
    if (c == '\r') c = ' ';
  }
  std::fprintf(out_, "[%s box] %s\n", kind, text.c_str());
  std::fflush(out_);
  if (AKind == MsgKind::Error) ++errors_;
  return AButtons == MsgButtons::YesNo ? MsgAnswer::No : MsgAnswer::Ok;
}

int RunScript(TForm2& AForm, ScriptReporter& AReporter, std::FILE* AOut) {
  if (AForm.Driver() == nullptr) return 1;
  bool connected = false;
  QStringList shown;
  QPushButton* const steps[] = {
      AForm.btConnect, AForm.btDeviceInfo, AForm.btAcqStart,   AForm.btGetSnMap,
      AForm.btStart,   AForm.btGetLast,    AForm.btGetSamples, AForm.btWriteAo,
      AForm.btWriteDo, AForm.btAcqStop,    AForm.btDisconnect,
  };
  for (QPushButton* button : steps) {
    std::fprintf(AOut, "== %s\n", button->text().toStdString().c_str());
    button->click();
    if (button == AForm.btStart) WaitForSamples(AForm);
    const QStringList lines = AForm.PaneLines();
    // Buttons that print nothing leave the pane as it was; say so rather than
    // print it again.
    if (lines == shown && !lines.isEmpty()) {
      std::fprintf(AOut, "(the pane as before)\n");
    } else {
      for (const QString& line : lines) std::fprintf(AOut, "%s\n", line.toStdString().c_str());
    }
    shown = lines;
    std::fprintf(AOut, "\n");
    std::fflush(AOut);
    if (button == AForm.btConnect) {
      connected = !lines.contains(QStringLiteral("Connection failed.")) && AReporter.Errors() == 0;
      if (!connected) break;
    }
  }
  return connected && AReporter.Errors() == 0 ? 0 : 1;
}

}  // namespace qmx::window
