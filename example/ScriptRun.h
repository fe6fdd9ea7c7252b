#pragma once
// TestQMX4800 --script: the window's buttons clicked in a fixed order without
// anybody at the screen (Connect, Device Info, Start Acq, Get Signal Map,
// Start Capture, Get Last, Get Samples, Write AO, Write DO, Stop Acq,
// Disconnect), the pane printed after each (or a note that it is as before),
// message boxes printed where they appear. After Start Capture it waits (up
// to ten seconds) until samples have been captured, so that Get Last and Get
// Samples show some.

#include <cstdio>

#include "platform/MessageBox.h"

namespace qmx::window {

class TForm2;

// Prints every message box as a line of the transcript ("[error box] ...")
// and counts the errors. Installs itself for its lifetime: create it before
// the window, whose creation may already report.
class ScriptReporter final : public IMessageReporter {
 public:
  explicit ScriptReporter(std::FILE* AOut);
  ~ScriptReporter() override;
  ScriptReporter(const ScriptReporter&) = delete;
  ScriptReporter& operator=(const ScriptReporter&) = delete;

  MsgAnswer Report(MsgKind AKind, MsgButtons AButtons, std::string_view AText) override;
  int Errors() const { return errors_; }

 private:
  std::FILE* out_;
  IMessageReporter* previous_;
  int errors_ = 0;
};

// 0 when the driver was created, Connect succeeded and no error box appeared.
int RunScript(TForm2& AForm, ScriptReporter& AReporter, std::FILE* AOut);

}  // namespace qmx::window
