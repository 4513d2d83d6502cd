#pragma once
#include <QIcon>
#include <QPixmap>

namespace scale {

// The program's own picture: a weighing platform under a display showing
// yellow digits on blue, as the window shows the weight. Painted, so one
// drawing serves every size.
QPixmap ProgramPixmap(int size);
// The picture at the usual icon sizes.
QIcon ProgramIcon();

}  // namespace scale
