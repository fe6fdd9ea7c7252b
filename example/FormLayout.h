#pragma once
// The window's controls as designed at 120 pixels per inch: kind, position
// (left, top, width, height), caption or initial text and place in the tab
// order. The window builds itself from this table, scaled to the screen's
// density, and the tests hold it to the same table.

#include <array>
#include <string_view>

namespace qmx::window {

inline constexpr int kDesignPpi = 120;
inline constexpr int kClientWidth = 819;
inline constexpr int kClientHeight = 502;
inline constexpr std::string_view kCaption = "QMX4800 Example";
inline constexpr int kFontHeight = 14;         // Tahoma, pixels at 120 ppi
inline constexpr int kWarningFontHeight = 15;  // bold blue Tahoma of lblWarning
inline constexpr int kPaneFontHeight = 15;     // Courier of Memo1

// The device address the field starts with: a private address as a device
// leaves the factory. The program sends to it only when the user clicks Connect.
inline constexpr std::string_view kDefaultHostIP = "192.168.1.10";  // not a target

enum class ControlKind { Label, RightLabel, CentredLabel, Edit, Button, Pane };

struct ControlSpec {
  std::string_view Name;
  ControlKind Kind;
  int Left, Top, Width, Height;
  std::string_view Text;
  int Tab;  // -1: not focusable
};

inline constexpr std::array<ControlSpec, 22> kControls{{
    {"lblLocalIP", ControlKind::RightLabel, 61, 21, 104, 17, "IP Local Address:", -1},
    {"edLocalIP", ControlKind::Edit, 173, 17, 137, 25, "", 0},
    {"lblHostIP", ControlKind::RightLabel, 34, 56, 131, 17, "QMX4800 IP Address:", -1},
    {"edHostIP", ControlKind::Edit, 173, 52, 137, 25, kDefaultHostIP, 1},
    {"btConnect", ControlKind::Button, 37, 99, 117, 33, "Connect", 2},
    {"btDisconnect", ControlKind::Button, 173, 99, 117, 33, "Disconnect", 3},
    {"btDeviceInfo", ControlKind::Button, 173, 140, 117, 33, "Device Info", 9},
    {"lblWarning", ControlKind::CentredLabel, 25, 146, 140, 17, "Please wait...", -1},
    {"btAcqStart", ControlKind::Button, 37, 205, 117, 33, "Start Acq", 11},
    {"btAcqStop", ControlKind::Button, 173, 205, 117, 33, "Stop Acq", 12},
    {"btStart", ControlKind::Button, 37, 246, 117, 33, "Start Capture", 4},
    {"btStop", ControlKind::Button, 173, 247, 117, 33, "Stop Capture", 5},
    {"btGetLast", ControlKind::Button, 173, 288, 117, 32, "Get Last", 6},
    {"btGetSnMap", ControlKind::Button, 37, 328, 117, 33, "Get Signal Map", 8},
    {"btGetSamples", ControlKind::Button, 173, 328, 117, 33, "Get Samples", 10},
    {"lblDA0", ControlKind::Label, 42, 369, 62, 17, "D/A 1 (V):", -1},
    {"edDA0", ControlKind::Edit, 37, 388, 117, 25, "5", 13},
    {"btWriteAo", ControlKind::Button, 173, 386, 117, 32, "Write AO", 14},
    {"lblDigOut0", ControlKind::Label, 42, 424, 101, 17, "Digital Output 1:", -1},
    {"edDigOut0", ControlKind::Edit, 37, 445, 117, 25, "0", 15},
    {"btWriteDo", ControlKind::Button, 173, 442, 117, 33, "Write DO", 16},
    {"Memo1", ControlKind::Pane, 343, 21, 459, 462, "", 7},
}};

// A length at 120 ppi on a screen of the given logical density, rounded to
// the nearest pixel (halves away from zero).
constexpr int ScaleToScreen(int ALength, int AScreenPpi) {
  const long long p = static_cast<long long>(ALength) * AScreenPpi;
  return static_cast<int>(p >= 0 ? (p + kDesignPpi / 2) / kDesignPpi
                                 : -((-p + kDesignPpi / 2) / kDesignPpi));
}

}  // namespace qmx::window
