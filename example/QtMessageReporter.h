#pragma once
// The window system's message box behind ShowMessageBox (platform/MessageBox.h):
// modal, titled with the application's name, an icon for the kind. Installs
// itself for its lifetime.

#include "platform/MessageBox.h"

namespace qmx::window {

class QtMessageReporter final : public IMessageReporter {
 public:
  QtMessageReporter();
  ~QtMessageReporter() override;
  QtMessageReporter(const QtMessageReporter&) = delete;
  QtMessageReporter& operator=(const QtMessageReporter&) = delete;

  MsgAnswer Report(MsgKind AKind, MsgButtons AButtons, std::string_view AText) override;

 private:
  IMessageReporter* previous_;
};

}  // namespace qmx::window
