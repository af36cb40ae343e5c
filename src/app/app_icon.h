// The program's own icon (window and tray), from the icons the build puts in the program folder.
#pragma once

#include <QIcon>
#include <QString>

// The PNG icons in `program_folder`'s "icons/" (a trailing '/' optional); the desktop theme's
// "security-high" when none is there, a drawn shield when the theme has none either.
QIcon AppIcon(const QString& program_folder);
// The same for the folder of the running executable.
QIcon AppIcon();
