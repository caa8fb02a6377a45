#pragma once

#include <QString>

// Where the settings file is looked for when none is given.

// The window's: its executable's path with the extension changed to ".INI"
// (".INI" added when it has none).
QString settingsFileOfExecutable();

// The command line's: the window's file in the folder of this executable,
// so both programs installed side by side share one file.
QString configuratorSettingsFile();
