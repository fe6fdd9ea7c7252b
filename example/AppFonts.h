#pragma once
// The window's fonts: Tahoma for the controls and Courier for the pane. Where
// the system has no Tahoma or Courier of its own, the metric-compatible files
// of Debian's fonts-wine are loaded into the application; without those, a
// close sans-serif and the system's fixed-pitch font stand in.

#include <QFont>

namespace qmx::window {

// Loads the font files once per process; later calls do nothing.
void LoadAppFonts();

// pixelHeight is the character height in screen pixels.
QFont WindowFont(int APixelHeight, bool ABold = false);
QFont PaneFont(int APixelHeight);

}  // namespace qmx::window
