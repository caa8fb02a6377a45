#pragma once

#include <QApplication>
#include <functional>
#include <memory>

// The application object of the window. It takes the classic flat "Windows"
// style (group captions on the frame line, as engineers know this window)
// unless a -style argument asked for another; the arguments are looked at
// before QApplication takes -style out of them.
std::unique_ptr<QApplication> makeApplication(int &argc, char **argv);

// The whole program: arguments, both windows, the event loop; its exit
// status. onShown, when given, runs once the main window is on screen.
int runConfigurator(int argc, char **argv, const std::function<void()> &onShown = {});
