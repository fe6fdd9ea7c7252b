#include "example/AppFonts.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QStringList>
#include <cstdlib>

namespace qmx::window {
namespace {

// Where Debian's fonts-wine puts its files. Its tahomabd.ttf is left out on
// purpose: that file has the bold widths but the regular strokes, so bold text
// drawn with it does not look bold; without it the bold is drawn from the
// regular face, emboldened. Its courier.ttf is the raster Courier, one strike
// of 13 pixels.
constexpr const char* kFontFiles[] = {
    "/usr/share/wine/fonts/tahoma.ttf",
    "/usr/share/wine/fonts/courier.ttf",
};

// The raster Courier serves sizes near its one strike; further off it would
// not follow the screen's density, and a scalable fixed-pitch font does.
constexpr int kRasterCourierStrike = 13;
constexpr int kRasterCourierReach = 2;

bool HasFamily(const QString& AFamily) {
  return QFontDatabase::families().contains(AFamily, Qt::CaseInsensitive);
}

}  // namespace

void LoadAppFonts() {
  static const bool loaded = [] {
    for (const char* path : kFontFiles) {
      const QString file = QString::fromLatin1(path);
      if (QFile::exists(file)) (void)QFontDatabase::addApplicationFont(file);
    }
    return true;
  }();
  (void)loaded;
}

QFont WindowFont(int APixelHeight, bool ABold) {
  QFont f;
  if (HasFamily(QStringLiteral("Tahoma"))) {
    f.setFamily(QStringLiteral("Tahoma"));
  } else {
    // Tahoma's nearest relatives on a Linux desktop, narrowest first.
    f.setFamilies({QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans"),
                   QStringLiteral("Liberation Sans")});
    f.setStyleHint(QFont::SansSerif);
  }
  f.setPixelSize(APixelHeight);
  f.setBold(ABold);
  return f;
}

QFont PaneFont(int APixelHeight) {
  QFont f;
  const QString courier = QStringLiteral("Courier");
  const bool courierServes =
      HasFamily(courier) && (QFontDatabase::isScalable(courier) ||
                             std::abs(APixelHeight - kRasterCourierStrike) <= kRasterCourierReach);
  if (courierServes) {
    f.setFamily(courier);
  } else {
    // Liberation Mono has Courier New's widths; DejaVu Sans Mono is always there.
    f.setFamilies({QStringLiteral("Liberation Mono"), QStringLiteral("DejaVu Sans Mono")});
  }
  f.setStyleHint(QFont::TypeWriter);
  f.setFixedPitch(true);
  f.setPixelSize(APixelHeight);
  return f;
}

}  // namespace qmx::window
