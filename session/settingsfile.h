#pragma once

#include <QString>

// Where the settings file is looked for when none is given.
//
// Beside the executable, as always, when the file is there or the folder can
// be written; otherwise (an installed program in /usr/bin) the file
// vilan8-configurator.INI in userSettingsFolder(). Both programs take the
// same file in either case.

// The window's: its executable's path with the extension changed to ".INI"
// (".INI" added when it has none).
QString settingsFileOfExecutable();

// The command line's: the window's file in the folder of this executable,
// so both programs installed side by side share one file.
QString configuratorSettingsFile();

// The user's folder for the settings file: "vilan8-configurator" in the
// generic configuration folder (~/.config on Linux). Not the application's
// own folder, whose name would follow the executable and so differ between
// the window and the command line. Created by the first write only.
QString userSettingsFolder();

// Where a settings file lies, in words for the user: "рядом с программой",
// "в папке настроек пользователя", or empty for a file elsewhere (--settings).
QString settingsFilePlace(const QString &path);

// A folder of installed system programs (/usr/..., /opt/...), where no
// settings file belongs even when it could be written (by root).
bool isSystemProgramFolder(const QString &folder);

// The rule of the functions above, with what it looks at passed in:
// besideFile wins when it exists or its folder is writable, otherwise the
// window's file name in userFolder.
QString chooseSettingsFile(const QString &besideFile, bool besideFolderWritable,
                           const QString &userFolder);
