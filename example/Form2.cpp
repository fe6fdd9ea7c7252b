/*
 * A Qt window that drives a VornDriver object through its buttons. The constructor builds the
 * controls from a table of control specs, scaled to the screen's density, and looks each one up by
 * object name. It then wires every button to its handler and creates the driver object. Each click
 * runs through RunGuarded, which turns a thrown exception into an error box. Handlers write their
 * output to a text pane, tracked by a line counter. Connect allocates the sample arrays that the
 * read handlers fill, and AcqStart and GetSnMap fill the signal maps that those handlers use to
 * name and index the values.
 */
#include "example/Form2.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLocale>
#include <QScreen>
#include <QTextCursor>
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "example/AppFonts.h"
#include "example/FormLayout.h"
#include "example/InputConversion.h"
#include "example/PaneFormat.h"
#include "platform/MessageBox.h"

namespace qmx::window {
namespace {

// Reads the bytes as UTF-8, the encoding S produces in the other direction.
QString Q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

std::string S(const QString& s) {
  return s.toStdString();
}

// 96 stands in when there is no primary screen or it reports a density that rounds to zero or
// below.
int ScreenPpi() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const int ppi = screen != nullptr ? qRound(screen->logicalDotsPerInch()) : 96;
  return ppi > 0 ? ppi : 96;
}

// An entry of a signal map; a count from the driver that would run past the
// map reads 0 rather than beyond it.
std::int16_t MapAt(const std::array<std::int16_t, 21>& AMap, long long i) {
  // For example, MapAt(MapSn, 25) and MapAt(MapSn, -1) both give 0.
  return i >= 0 && i < static_cast<long long>(AMap.size()) ? AMap[static_cast<std::size_t>(i)] : 0;
}

// An element index; a negative one reads as out of the array.
std::size_t Index(long long i) {
  return i >= 0 ? static_cast<std::size_t>(i) : SIZE_MAX;
}

// The application's default handler: the exception's message in an error
// box; the program goes on.
void ShowException(const std::exception& AError) {
  ShowMessageBox(MsgKind::Error, MsgButtons::Ok, AError.what());
}

}  // namespace

// The fonts must be loaded before BuildControls asks for them, and the buttons must exist before
// ConnectButtons wires them. An APpi of zero or below takes the screen's density.
TForm2::TForm2(int APpi, QWidget* AParent) : QWidget(AParent), ppi_(APpi > 0 ? APpi : ScreenPpi()) {
  LoadAppFonts();
  BuildControls();
  ConnectButtons();
  FormCreate();
}

TForm2::~TForm2() {
  FormDestroy();
}

// Every control is created with this window as parent, so Qt deletes them with it.
void TForm2::BuildControls() {
  const auto scale = [this](int v) { return ScaleToScreen(v, ppi_); };
  setWindowTitle(Q(kCaption));
  resize(scale(kClientWidth), scale(kClientHeight));
  setFont(WindowFont(scale(kFontHeight)));
  // The background in the button face colour, as the window's controls.
  QPalette pal = palette();
  pal.setColor(QPalette::Window, pal.color(QPalette::Button));
  setPalette(pal);
  setAutoFillBackground(true);

  // Keyed by tab index, so iterating the map visits the controls in ascending tab order whatever
  // their order in the table.
  std::map<int, QWidget*> tabOrder;
  for (const ControlSpec& c : kControls) {
    QWidget* w = nullptr;
    const QString text = Q(c.Text);
    switch (c.Kind) {
      case ControlKind::Label:
      case ControlKind::RightLabel:
      case ControlKind::CentredLabel: {
        auto* label = new QLabel(text, this);
        // The horizontal alignment comes from the kind; every label keeps its text at the top.
        label->setAlignment((c.Kind == ControlKind::RightLabel     ? Qt::AlignRight
                             : c.Kind == ControlKind::CentredLabel ? Qt::AlignHCenter
                                                                   : Qt::AlignLeft) |
                            Qt::AlignTop);
        w = label;
        break;
      }
      case ControlKind::Edit:
        w = new QLineEdit(text, this);
        break;
      case ControlKind::Button:
        w = new QPushButton(text, this);
        break;
      case ControlKind::Pane: {
        auto* pane = new QPlainTextEdit(this);
        pane->setLineWrapMode(QPlainTextEdit::NoWrap);
        pane->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        pane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        pane->setTabChangesFocus(true);
        pane->setFont(PaneFont(scale(kPaneFontHeight)));
        w = pane;
        break;
      }
    }
    w->setObjectName(Q(c.Name));
    w->setGeometry(scale(c.Left), scale(c.Top), scale(c.Width), scale(c.Height));
    // A negative Tab keeps the control out of the tab chain.
    if (c.Tab >= 0) tabOrder[c.Tab] = w;
  }

  // Each pointer is found by its object name from the table; a name missing from the table would
  // leave that pointer null.
  lblLocalIP = findChild<QLabel*>(QStringLiteral("lblLocalIP"));
  edLocalIP = findChild<QLineEdit*>(QStringLiteral("edLocalIP"));
  lblHostIP = findChild<QLabel*>(QStringLiteral("lblHostIP"));
  edHostIP = findChild<QLineEdit*>(QStringLiteral("edHostIP"));
  btConnect = findChild<QPushButton*>(QStringLiteral("btConnect"));
  btDisconnect = findChild<QPushButton*>(QStringLiteral("btDisconnect"));
  btDeviceInfo = findChild<QPushButton*>(QStringLiteral("btDeviceInfo"));
  lblWarning = findChild<QLabel*>(QStringLiteral("lblWarning"));
  btAcqStart = findChild<QPushButton*>(QStringLiteral("btAcqStart"));
  btAcqStop = findChild<QPushButton*>(QStringLiteral("btAcqStop"));
  btStart = findChild<QPushButton*>(QStringLiteral("btStart"));
  btStop = findChild<QPushButton*>(QStringLiteral("btStop"));
  btGetLast = findChild<QPushButton*>(QStringLiteral("btGetLast"));
  btGetSnMap = findChild<QPushButton*>(QStringLiteral("btGetSnMap"));
  btGetSamples = findChild<QPushButton*>(QStringLiteral("btGetSamples"));
  lblDA0 = findChild<QLabel*>(QStringLiteral("lblDA0"));
  edDA0 = findChild<QLineEdit*>(QStringLiteral("edDA0"));
  btWriteAo = findChild<QPushButton*>(QStringLiteral("btWriteAo"));
  lblDigOut0 = findChild<QLabel*>(QStringLiteral("lblDigOut0"));
  edDigOut0 = findChild<QLineEdit*>(QStringLiteral("edDigOut0"));
  btWriteDo = findChild<QPushButton*>(QStringLiteral("btWriteDo"));
  Memo1 = findChild<QPlainTextEdit*>(QStringLiteral("Memo1"));

  // The labels size themselves to their text: a right-aligned one keeps its
  // right edge and grows to the left, the others grow to the right, so a font
  // a little wider than the designed one never cuts a caption.
  for (QLabel* label : {lblLocalIP, lblHostIP, lblDA0, lblDigOut0}) {
    const QRect r = label->geometry();
    // For example, a right-aligned label at left 10 and width 50 has its right edge at 59; a need
    // of 60 moves it to left 0, so the right edge stays at 59.
    const int need = label->fontMetrics().horizontalAdvance(label->text()) + 1;
    if (need <= r.width()) continue;
    if ((label->alignment() & Qt::AlignRight) != 0) {
      label->setGeometry(r.right() + 1 - need, r.top(), need, r.height());
    } else {
      label->setGeometry(r.left(), r.top(), need, r.height());
    }
  }

  // Bold blue, a size above the window's font, hidden until a connect runs.
  lblWarning->setFont(WindowFont(scale(kWarningFontHeight), true));
  QPalette warn = lblWarning->palette();
  warn.setColor(QPalette::WindowText, QColor(0, 0, 255));
  lblWarning->setPalette(warn);
  lblWarning->hide();

  QWidget* previous = nullptr;
  // Chains the controls pairwise in key order, and the first of them gets the initial focus.
  for (const auto& [tab, w] : tabOrder) {
    w->setFocusPolicy(Qt::StrongFocus);
    if (previous != nullptr) setTabOrder(previous, w);
    previous = w;
  }
  if (!tabOrder.empty()) tabOrder.begin()->second->setFocus();
}

void TForm2::ConnectButtons() {
  // Pairs each button with its handler; a new button needs an entry here to do anything.
  const std::pair<QPushButton*, void (TForm2::*)()> handlers[] = {
      {btConnect, &TForm2::btConnectClick},
      {btDisconnect, &TForm2::btDisconnectClick},
      {btDeviceInfo, &TForm2::btDeviceInfoClick},
      {btAcqStart, &TForm2::btAcqStartClick},
      {btAcqStop, &TForm2::btAcqStopClick},
      {btStart, &TForm2::btStartClick},
      {btStop, &TForm2::btStopClick},
      {btGetLast, &TForm2::btGetLastClick},
      {btGetSnMap, &TForm2::btGetSnMapClick},
      {btGetSamples, &TForm2::btGetSamplesClick},
      {btWriteAo, &TForm2::btWriteAoClick},
      {btWriteDo, &TForm2::btWriteDoClick},
  };
  for (const auto& [button, handler] : handlers) {
    // With this window as context, the connection ends when the window is destroyed. The handler
    // pointer is copied into the lambda, so it does not refer to the array, which is gone once
    // this function returns.
    QObject::connect(button, &QPushButton::clicked, this,
                     [this, h = handler] { RunGuarded([this, h] { (this->*h)(); }); });
  }
}

// Only exceptions derived from std::exception are caught and shown; the window keeps running after
// the box.
void TForm2::RunGuarded(const std::function<void()>& AAction) {
  // No object to call: the buttons have no effect.
  if (!VornDriver) return;
  try {
    AAction();
  } catch (const std::exception& e) {
    ShowException(e);
  }
}

// ---- Pane ------------------------------------------------------------------

void TForm2::Clear() {
  Memo1->clear();
  paneLineCount_ = 0;
}

// The counter, not the text, decides whether a new block is needed: after Append("") the document
// is still empty text. The next line then goes below that empty one instead of onto it.
void TForm2::Append(const std::string& ALine) {
  // A line of its own also when the lines before it are empty.
  QTextCursor cursor(Memo1->document());
  cursor.movePosition(QTextCursor::End);
  if (paneLineCount_ > 0) cursor.insertBlock();
  cursor.insertText(QString::fromStdString(ALine));
  ++paneLineCount_;
}

// An empty pane gives no lines at all, where splitting its empty text would give one empty string.
QStringList TForm2::PaneLines() const {
  if (paneLineCount_ == 0) return {};
  return Memo1->toPlainText().split(QLatin1Char('\n'));
}

// The status is shown as a number, then as the driver's text for it; the cast to int16_t turns
// codes above 32767 negative.
void TForm2::AppendStatus(std::uint16_t AStatus) {
  Append(Format("Status: %d", AStatus));
  Append(S(Drv().ErrorCodeToString(static_cast<std::int16_t>(AStatus))));
}

// ---- Arrays and the signal map -----------------------------------------------

SafeArrayRef TForm2::NewArray(VARTYPE vt, int a, int b) {
  // A dimension of zero or below gives an empty array, which later handlers treat as absent.
  if (a <= 0 || b <= 0) return SafeArrayRef();
  // First dimension first, each from index 0.
  const SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(a), 0}, {static_cast<ULONG>(b), 0}};
  return SafeArrayRef(SafeArrayCreate(vt, 2, bounds));
}

void TForm2::ClearArrays() {
  psaBufPol.reset();
  psaBufPolDI.reset();
  psaBufAcq.reset();
  psaBufAcqDI.reset();
}

bool TForm2::LoadSignalMap() {
  // Two 20 × 1 arrays of 16-bit integers, made by the window and filled in place by GetSignalMap.
  SafeArrayRef map = NewArray(VT_I2, 20, 1);
  SafeArrayRef diMap = NewArray(VT_I2, 20, 1);
  if (!Drv().GetSignalMap(map, diMap)) return false;
  // Only the first 20 entries are copied, and only when the call succeeded; on failure MapSn and
  // MapSnDi keep their previous contents.
  for (std::size_t i = 0; i < 20; ++i) {
    MapSn[i] = map.At<std::int16_t>(i);
    MapSnDi[i] = diMap.At<std::int16_t>(i);
  }
  return true;
}

// ---- Window events -----------------------------------------------------------

void TForm2::FormCreate() {
  // CoVornDriver.Create: the VornDriver class by its identifier, asked for IVornDriver.
  const HRESULT hr = CoCreateInstance(CLSID_VornDriver, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IVornDriver, VornDriver.out());
  // Both a failed HRESULT and a null pointer leave VornDriver empty, and RunGuarded then makes
  // every button do nothing.
  if (hr < 0 || !VornDriver) {
    VornDriver.reset();
    ShowMessageBox(MsgKind::Error, MsgButtons::Ok, "QMX4800 driver is not installed.");
  }
}

void TForm2::FormDestroy() {
  // Disconnect is called whether or not a connection is open; without a driver object there is
  // nothing to call.
  if (!VornDriver) return;
  try {
    (void)Drv().Disconnect();
  } catch (const std::exception&) {
    // The window is going; there is nobody left to tell.
  }
}

// ---- Buttons -------------------------------------------------------------------

void TForm2::btConnectClick() {
  const DriverCalls d = Drv();
  Clear();
  if (d.IsConnected()) {
    ShowMessageBox(MsgKind::Information, MsgButtons::Ok, "Already connected.");
    return;
  }
  // Painted now: Connect blocks the window's thread for a second or more.
  lblWarning->show();
  lblWarning->repaint();
  // Hidden again also when a call below raises.
  struct HideWarning {
    QLabel* label;
    ~HideWarning() { label->hide(); }
  } hideWarning{lblWarning};

  // The edits are read as typed; on success they are overwritten with the addresses the driver
  // reports.
  if (!d.Connect(edLocalIP->text(), edHostIP->text())) {
    Append("Connection failed.");
  } else {
    edLocalIP->setText(d.sPcIP());
    edHostIP->setText(d.sHostIP());
    // One row of 20 doubles for the latest values of all signals, and a single 32-bit word for the
    // DI ports.
    psaBufPol = NewArray(VT_R8, 1, 20);
    psaBufPolDI = NewArray(VT_I4, 1, 1);
    // 327680 is 16384 × 20, the same number of elements as 16384 rows of 20 values; the DI array
    // has room for 16384 words.
    psaBufAcq = NewArray(VT_R8, 327680, 1);
    psaBufAcqDI = NewArray(VT_I4, 16384, 1);
  }
  lblWarning->hide();
  // These run whether or not Connect succeeded, and an error they raise goes to RunGuarded's box
  // after the warning is hidden.
  d.SetAoRangeIndex(0);
  // The DO port is port 1: the field shows the output image read at Connect.
  edDigOut0->setText(QString::number(d.ReadDo(1)));
}

void TForm2::btDisconnectClick() {
  const DriverCalls d = Drv();
  if (d.IsConnected()) {
    (void)d.Disconnect();
    ClearArrays();
  }
}

void TForm2::btDeviceInfoClick() {
  const DriverCalls d = Drv();
  Clear();
  if (!d.IsConnected()) {
    Append("Not connected");
    return;
  }
  // The identity lines appear only when QueryDeviceID succeeds; the channel and range counts are
  // printed either way.
  if (d.QueryDeviceID()) {
    Append(Format("Device Model: %s", S(d.DeviceModel()).c_str()));
    Append(Format("Device SN   : %s", S(d.DeviceSN()).c_str()));
    Append(Format("Device Tag  : %s", S(d.DeviceTag()).c_str()));
    Append("");
  }
  Append(Format("A/D Channels: %d", d.nAiChannels()));
  int n = d.nAiRange();
  Append("A/D Input Range:");
  // A count of zero or below prints only the heading.
  for (int i = 0; i < n; ++i) {
    const auto index = static_cast<std::uint16_t>(i);
    Append(RangeText(d.AiRange(index), S(d.AiRangeUnit(index))));
  }
  Append("");
  Append(Format("D/A Channels: %d", d.nAoChannels()));
  n = d.nAoRange();
  Append("D/A Output Range:");
  for (int i = 0; i < n; ++i) {
    const auto index = static_cast<std::uint16_t>(i);
    Append(RangeText(d.AoRange(index), S(d.AoRangeUnit(index))));
  }
  Append("");
  Append(Format("CTR Channels: %d", d.nCtrChannels()));
  Append("");
  Append(Format("DI Ports: %d", d.nDiPorts()));
  Append(Format("DI Size : %d bits", d.nDiBits()));
  Append(Format("DO Ports: %d", d.nDoPorts()));
  Append(Format("DO Size : %d bits", d.nDoBits()));
}

void TForm2::btAcqStartClick() {
  const DriverCalls d = Drv();
  Clear();
  if (!d.IsConnected()) {
    Append("Is not connected");
    return;
  }
  // The channel list is rebuilt from empty each time; the result of each InsertICM is ignored.
  d.ClearICM();
  // A/D channels 1, 3, 4 and 5, counters 1 and 2, DI port 1.
  constexpr std::pair<std::uint16_t, std::int16_t> kEntries[] = {
      {ctAi, 1}, {ctAi, 3}, {ctAi, 4}, {ctAi, 5}, {ctCtr, 1}, {ctCtr, 2}, {ctDi, 1},
  };
  for (const auto& [type, channel] : kEntries) (void)d.InsertICM(type, channel);
  // FsUser is both the requested rate and, after AcqSetup, the rate the driver left in it, which
  // is what gets printed.
  FsUser = 8000.0;
  // The signal map is reloaded after this whatever AcqSetup returns, and the result of that load
  // is ignored.
  if (d.AcqSetup(amIcm, FsUser)) {
    Append("Data acquisition started");
    Append(Format("Sample frequency: %.7g Hz", FsUser));
  } else {
    Append(Format("AcqSetup eror: %d", d.LastErrorCode()));
  }
  (void)LoadSignalMap();
}

void TForm2::btAcqStopClick() {
  const DriverCalls d = Drv();
  (void)d.AcqSetup(amStop, FsUser);
  Clear();
  Append("Data acquistion stopped");
}

// The fixed count is passed as given, and whether the capture started is not shown.
void TForm2::btStartClick() {
  (void)Drv().StartCapture(1000000);
}

void TForm2::btStopClick() {
  Drv().StopCapture();
}

void TForm2::btGetSnMapClick() {
  const DriverCalls d = Drv();
  Clear();
  // If the map cannot be read, the pane stays empty.
  if (!LoadSignalMap()) return;
  const int a = d.nAiSignals();
  const int c = d.nCtrSignals();
  const int n = d.nDiSignals();
  Append(Format("nAiSignals : %d", a));
  Append(Format("nCtrSignals: %d", c));
  Append(Format("nDiSignals : %d", n));
  Append("");
  Append("A/D and CTR MAP");
  // The map holds the A/D signals first, then the counters: with 4 A/D signals, counter signal 0
  // is MapSn[4]. The %.3d format pads 7 to "007".
  for (int i = 0; i < a; ++i) Append(Format("Signal A/D %.3d: A/D %d", i, MapAt(MapSn, i)));
  for (int j = 0; j < c; ++j) Append(Format("Signal CTR %.3d: CTR %d", j, MapAt(MapSn, a + j)));
  Append("");
  Append("DI MAP");
  for (int j = 0; j < n; ++j) Append(Format("Signal DI %.2d: DI Port %d", j, MapAt(MapSnDi, j)));
}

void TForm2::btGetLastClick() {
  const DriverCalls d = Drv();
  Clear();
  std::uint16_t status = 0;
  // On failure the pane shows only the status and its text.
  if (!d.GetLastEx(status, sfEngineering, psaBufPol, psaBufPolDI)) {
    AppendStatus(status);
    return;
  }
  Append(Format("Status: %d", status));
  if (psaBufPol) {
    Append("");
    Append(">>> A/D Signals");
    const int a = d.nAiSignals();
    for (int i = 0; i < a; ++i) {
      const std::int16_t ch = MapAt(MapSn, i);
      Append(Format("A/D %.2d %s: %.6g %s", ch, S(d.AiName(ch)).c_str(),
                    psaBufPol.At<double>(Index(i)), S(d.AiUnit(ch)).c_str()));
    }
    Append("");
    Append(">>> CTR Signals");
    const int c = d.nCtrSignals();
    for (int j = 0; j < c; ++j) {
      // A counter value sits after all the A/D values in the same row, at nAiSignals() + j.
      const int k = d.nAiSignals() + j;
      const std::int16_t ch = MapAt(MapSn, k);
      Append(Format("CTR %.2d %s: %.6g %s", ch, S(d.CtrName(ch)).c_str(),
                    psaBufPol.At<double>(Index(k)), S(d.CtrUnit(ch)).c_str()));
    }
  }
  if (psaBufPolDI) {
    Append("");
    Append(">>> DI Signals");
    const int n = d.nDiSignals();
    for (int i = 0; i < n; ++i) {
      // Only the low 16 bits of each 32-bit DI word are shown, as nDiBits() bits.
      const auto w = static_cast<std::uint16_t>(psaBufPolDI.At<std::int32_t>(Index(i)) & 0xFFFF);
      Append(
          Format("Sn %.2d DI %.2d: %s", i, MapAt(MapSnDi, i), BitsToText(d.nDiBits(), w).c_str()));
    }
  }
}

void TForm2::btGetSamplesClick() {
  const DriverCalls d = Drv();
  Clear();
  const DriverCalls::SamplesResult s = d.GetSamplesEx(sfEngineering, psaBufAcq, psaBufAcqDI);
  if (!s.RetVal) {
    AppendStatus(s.Status);
    return;
  }
  Append(Format("Status  : %d", s.Status));
  Append(Format("nSamples: %d", s.nSamples));
  Append(Format("iLast   : %d", s.iLast));
  Append(Format("nSampGot: %d", s.nSampGot));
  // With no sample received there is no last row, and the offsets below would be negative.
  if (s.nSampGot <= 0) return;
  // The last sample of the block received.
  if (psaBufAcq) {
    const int a = d.nAiSignals();
    const int c = d.nCtrSignals();
    // The start of the last row received, each row being a + c values wide: with a = 4, c = 2 and
    // nSampGot = 10, r is 54, so A/D values sit at 54–57 and counters at 58–59.
    const long long r = static_cast<long long>(s.nSampGot - 1) * (a + c);
    const auto at = [&](int i) { return psaBufAcq.At<double>(Index(r + i)); };
    Append("");
    Append(Format(">>> Sample %d", s.iLast - 1));
    Append("");
    Append("*** A/D Signals");
    for (int i = 0; i < a; ++i) {
      const std::int16_t ch = MapAt(MapSn, i);
      Append(Format("A/D %.2d %s: %.6g %s", ch, S(d.AiName(ch)).c_str(), at(i),
                    S(d.AiUnit(ch)).c_str()));
    }
    Append("");
    Append("*** CTR Signals");
    for (int j = 0; j < c; ++j) {
      const int k = a + j;
      const std::int16_t ch = MapAt(MapSn, k);
      Append(Format("CTR %.2d %s: %.6g %s", ch, S(d.CtrName(ch)).c_str(), at(k),
                    S(d.CtrUnit(ch)).c_str()));
    }
  }
  if (psaBufAcqDI) {
    const int n = d.nDiSignals();
    // DI rows are n words wide, so the last row starts at (nSampGot - 1) × n.
    const long long r = static_cast<long long>(s.nSampGot - 1) * n;
    Append("");
    Append("*** DI Signals");
    for (int i = 0; i < n; ++i) {
      const auto w =
          static_cast<std::uint16_t>(psaBufAcqDI.At<std::int32_t>(Index(r + i)) & 0xFFFF);
      Append(
          Format("Sn %.2d DI %.2d: %s", i, MapAt(MapSnDi, i), BitsToText(d.nDiBits(), w).c_str()));
    }
  }
}

void TForm2::btWriteAoClick() {
  const DriverCalls d = Drv();
  if (!d.IsConnected()) {
    Clear();
    Append("Is not connected");
    return;
  }
  // The number is read with the system's decimal separator, such as a comma in many locales; '.'
  // is used when the locale gives none.
  const QString separator = QLocale::system().decimalPoint();
  const std::optional<double> value = TextToReal(
      edDA0->text().toStdU16String(), separator.isEmpty() ? u'.' : separator.at(0).unicode());
  bool written = false;
  if (value) {
    try {
      d.WriteAoEx(1, sfEngineering, *value);
      written = true;
    } catch (const EOleException&) {
      written = false;
    }
  }
  if (!written) {
    Clear();
    Append("Invalid analog output value");
  }
}

void TForm2::btWriteDoClick() {
  const DriverCalls d = Drv();
  if (!d.IsConnected()) {
    Clear();
    Append("Is not connected");
    return;
  }
  const std::optional<std::int32_t> value = TextToInteger(edDigOut0->text().toStdU16String());
  bool written = false;
  if (value) {
    try {
      // The value is reinterpreted as unsigned, so an entry of -1 is written as 0xFFFFFFFF.
      d.WriteDo(1, static_cast<std::uint32_t>(*value));
      written = true;
    } catch (const EOleException&) {
      written = false;
    }
  }
  if (!written) {
    Clear();
    Append("Invalid digital output value");
  }
}

}  // namespace qmx::window
