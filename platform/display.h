#pragma once

// A window can be shown: on Linux a display (DISPLAY, WAYLAND_DISPLAY) or a
// platform given (-platform, QT_QPA_PLATFORM), without which Qt aborts with
// a core dump; Windows always has its desktop.
bool windowCanOpen(int argc, char **argv);
