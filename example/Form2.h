#pragma once
// TForm2, the one window of TestQMX4800: a button per group of driver
// operations and a text pane on the right into which every result is printed.
//
// At creation it makes one VornDriver object through the automation runtime
// and keeps its IVornDriver interface; each button runs one fixed sequence of
// interface calls. An error result of a call (as opposed to a false RetVal)
// reaches the application's default handler, which shows its message and
// lets the program go on. Without a driver object the buttons do nothing.

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "VornQMX4800.h"
#include "example/AutomationClient.h"
#include "example/DriverCalls.h"

namespace qmx::window {

class TForm2 : public QWidget {
 public:
  // ppi: the screen density the 120-ppi design is scaled to; 0 takes the
  // logical density of the screen the window opens on.
  explicit TForm2(int APpi = 0, QWidget* AParent = nullptr);
  ~TForm2() override;
  TForm2(const TForm2&) = delete;
  TForm2& operator=(const TForm2&) = delete;

  // Runs an action the way the buttons run their handlers: not at all without
  // a driver object, and under the application's default handler, which
  // shows the message of an error result in an error box and goes on.
  void RunGuarded(const std::function<void()>& AAction);

  // The pane's lines as shown (none after a clear).
  QStringList PaneLines() const;
  // The driver object; null when its creation failed.
  IVornDriver* Driver() const { return VornDriver.get(); }
  int Ppi() const { return ppi_; }

  QLabel* lblLocalIP = nullptr;
  QLineEdit* edLocalIP = nullptr;
  QLabel* lblHostIP = nullptr;
  QLineEdit* edHostIP = nullptr;
  QPushButton* btConnect = nullptr;
  QPushButton* btDisconnect = nullptr;
  QPushButton* btDeviceInfo = nullptr;
  QLabel* lblWarning = nullptr;
  QPushButton* btAcqStart = nullptr;
  QPushButton* btAcqStop = nullptr;
  QPushButton* btStart = nullptr;
  QPushButton* btStop = nullptr;
  QPushButton* btGetLast = nullptr;
  QPushButton* btGetSnMap = nullptr;
  QPushButton* btGetSamples = nullptr;
  QLabel* lblDA0 = nullptr;
  QLineEdit* edDA0 = nullptr;
  QPushButton* btWriteAo = nullptr;
  QLabel* lblDigOut0 = nullptr;
  QLineEdit* edDigOut0 = nullptr;
  QPushButton* btWriteDo = nullptr;
  QPlainTextEdit* Memo1 = nullptr;

 private:
  using TpMap = std::array<std::int16_t, 21>;

  void BuildControls();
  void ConnectButtons();
  void FormCreate();
  void FormDestroy();

  void btConnectClick();
  void btDisconnectClick();
  void btDeviceInfoClick();
  void btAcqStartClick();
  void btAcqStopClick();
  void btStartClick();
  void btStopClick();
  void btGetSnMapClick();
  void btGetLastClick();
  void btGetSamplesClick();
  void btWriteAoClick();
  void btWriteDoClick();

  bool LoadSignalMap();
  static SafeArrayRef NewArray(VARTYPE vt, int a, int b);
  void ClearArrays();

  DriverCalls Drv() const { return DriverCalls(VornDriver.get()); }
  void Clear();
  void Append(const std::string& ALine);
  void AppendStatus(std::uint16_t AStatus);

  int ppi_;
  int paneLineCount_ = 0;

  InterfaceRef<IVornDriver> VornDriver;
  SafeArrayRef psaBufPol;
  SafeArrayRef psaBufPolDI;
  SafeArrayRef psaBufAcq;
  SafeArrayRef psaBufAcqDI;
  double FsUser = 0.0;
  TpMap MapSn{};
  TpMap MapSnDi{};
};

}  // namespace qmx::window
