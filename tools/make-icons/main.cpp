// Writes the program's icon as the PNGs of an icon theme, one per size:
//   make-icons FOLDER SIZE...   makes FOLDER/<N>x<N>/apps/scale-display.png
// The menu and the window then show the same drawing. Needs no screen: run it
// with QT_QPA_PLATFORM=offscreen.
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>

#include "ui/Icon.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make-icons FOLDER SIZE...\n");
    return 2;
  }
  QGuiApplication application(argc, argv);  // a QPixmap needs one
  const QString folder = QString::fromLocal8Bit(argv[1]);
  for (int i = 2; i < argc; ++i) {
    char* end = nullptr;
    const long size = std::strtol(argv[i], &end, 10);
    if (*end != '\0' || size < 8 || size > 1024) {
      std::fprintf(stderr, "make-icons: size '%s' is not 8 to 1024\n", argv[i]);
      return 2;
    }
    const QString apps = QString("%1/%2x%2/apps").arg(folder).arg(size);
    const QString file = apps + "/scale-display.png";
    if (!QDir().mkpath(apps) || !scale::ProgramPixmap(static_cast<int>(size)).save(file, "PNG")) {
      std::fprintf(stderr, "make-icons: cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
  return 0;
}
