#pragma once

#include <QString>

// The system's folders that decide where this program keeps its files.

// Where the program keeps state of its own for the user (events waiting
// to be sent): $XDG_STATE_HOME or ~/.local/state on Linux, %LOCALAPPDATA%
// on Windows. Its own folder inside is the caller's.
QString userStateFolder();

// Where the user's settings go when they cannot go beside the program:
// ~/.config (XDG) on Linux, %APPDATA% on Windows.
QString userConfigFolder();

// A program in this folder was installed for the whole system (by the
// package manager, or into Program Files), so the files beside it are not
// the user's to write: /usr and /opt on Linux; Program Files and Windows'
// own folder on Windows.
bool isSystemFolder(const QString &folder);

// A program that lays out documents with Qt Gui must make a runtime folder
// of its own: the user's (XDG_RUNTIME_DIR) is not set, or is not private to
// this account, and Qt would say so. Windows has none.
bool needsOwnRuntimeFolder();
