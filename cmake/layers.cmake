# What each source folder may include: the folders of its own headers and
# the Qt modules it may use. tests/layers checks every source against this
# table, folders on one floor too, and fails on a source folder it does not
# name. The floors, bottom to top, for reading:
#
#   0  platform                 numbers, files, the serial port, commands
#   1  protocol catalogue       the transducer's commands, the sensor tables
#   2  device journal           the transducer's operations; the journal of
#      instruments              events (which knows nothing of the device);
#                               the calibrator and the meter
#   3  session                  one connection with its journal and settings
#   4  check                    the accuracy check
#   5  report                   printed documents (Qt Gui)
#   6  widgets                  the controls the windows are made of
#   7  main calibration tools   the windows, the program's start;
#      app cli                  the command line (never Widgets)
#
# The simulator (sim) shares nothing: it includes only its own folder.
# tests/ and bench/ may include anything.
#
# The system's own headers, and tests of which system it is, stand only in
# platform/*_unix.cpp and platform/*_win.cpp (behind one header each) and in
# the simulator.

set(VILAN8_FOLDERS platform protocol catalogue device journal instruments session check report
  widgets main calibration tools app cli sim)
set(VILAN8_UNCHECKED_FOLDERS tests bench)

set(VILAN8_MAY_INCLUDE_platform platform)
set(VILAN8_MAY_INCLUDE_protocol protocol platform)
set(VILAN8_MAY_INCLUDE_catalogue catalogue platform)
set(vilan8_bottom platform protocol catalogue)
set(VILAN8_MAY_INCLUDE_device device ${vilan8_bottom})
set(VILAN8_MAY_INCLUDE_journal journal platform)
set(VILAN8_MAY_INCLUDE_instruments instruments platform)
set(VILAN8_MAY_INCLUDE_session session device journal ${vilan8_bottom})
set(VILAN8_MAY_INCLUDE_check check session device journal instruments ${vilan8_bottom})
set(vilan8_core device journal instruments session check ${vilan8_bottom})
set(VILAN8_MAY_INCLUDE_report report ${vilan8_core})
set(VILAN8_MAY_INCLUDE_widgets widgets ${vilan8_core})
set(vilan8_under_windows widgets report ${vilan8_core})
set(VILAN8_MAY_INCLUDE_tools tools ${vilan8_under_windows})
set(VILAN8_MAY_INCLUDE_calibration calibration ${vilan8_under_windows})
set(VILAN8_MAY_INCLUDE_main main tools calibration ${vilan8_under_windows})
set(VILAN8_MAY_INCLUDE_app app main calibration ${vilan8_under_windows})
set(VILAN8_MAY_INCLUDE_cli cli report ${vilan8_core})
set(VILAN8_MAY_INCLUDE_sim sim)

set(vilan8_below_gui Core SerialPort)
set(VILAN8_QT_platform ${vilan8_below_gui})
set(VILAN8_QT_protocol ${vilan8_below_gui})
set(VILAN8_QT_catalogue ${vilan8_below_gui})
set(VILAN8_QT_device ${vilan8_below_gui})
set(VILAN8_QT_journal ${vilan8_below_gui} Sql)
set(VILAN8_QT_instruments ${vilan8_below_gui} Network)
set(VILAN8_QT_session ${vilan8_below_gui} Sql)
set(VILAN8_QT_check ${vilan8_below_gui} Sql Network)
set(VILAN8_QT_report ${vilan8_below_gui} Sql Gui)
set(VILAN8_QT_widgets ${vilan8_below_gui} Sql Gui Widgets Svg)
set(vilan8_windows ${vilan8_below_gui} Sql Gui Widgets Svg Charts PrintSupport)
set(VILAN8_QT_main ${vilan8_windows})
set(VILAN8_QT_calibration ${vilan8_windows})
set(VILAN8_QT_tools ${vilan8_windows})
set(VILAN8_QT_app ${vilan8_windows})
set(VILAN8_QT_cli ${vilan8_below_gui} Sql Gui)
set(VILAN8_QT_sim ${vilan8_below_gui})

# Headers of the system rather than of C++ or Qt, by their names in <...>.
set(VILAN8_OS_HEADERS "^(sys/.*|windows\\.h|winsock2?\\.h|ws2tcpip\\.h|shlobj\\.h|knownfolders\\.h|lmcons\\.h|io\\.h|direct\\.h|process\\.h|conio\\.h|unistd\\.h|signal\\.h|csignal|termios\\.h|fcntl\\.h|pwd\\.h|grp\\.h|poll\\.h|dirent\\.h|dlfcn\\.h|pty\\.h|libgen\\.h)$")
# A preprocessor test of the system.
set(VILAN8_OS_TEST "^[ \t]*#[ \t]*(if|ifdef|ifndef|elif)[ \t(].*(Q_OS_|_WIN32|_WIN64|__linux__|__unix__|__APPLE__|__MINGW)")
# Where both may stand: the simulator's folder, and these sources.
set(VILAN8_OS_FOLDERS sim)
set(VILAN8_OS_SOURCES "^platform/[a-z]+_(unix|win)\\.cpp$")
