# The Windows build's bin/ laid out as an installed copy: the programs with
# the toolkit's libraries and MinGW's runtime, and under them Qt's plugins
# and Russian texts, which qt.conf names relative to the program. So the
# programs and the tests run from the build folder.
# The toolkit's prefix: the cross build names it; Qt's own kit on Windows
# is the one CMake found Qt in (<prefix>/lib/cmake/Qt6).
set(vilan8_qt_prefix "${QT_MINGW_PREFIX}")
if(NOT vilan8_qt_prefix)
  get_filename_component(vilan8_qt_prefix "${Qt6_DIR}/../../.." ABSOLUTE)
endif()
if(NOT EXISTS "${vilan8_qt_prefix}/bin/Qt6Core.dll")
  message(FATAL_ERROR "${vilan8_qt_prefix} holds no Qt for Windows (QT_MINGW_PREFIX)")
endif()
set(vilan8_bin "${PROJECT_BINARY_DIR}/bin")
file(GLOB vilan8_qt_dlls "${vilan8_qt_prefix}/bin/*.dll")
file(COPY ${vilan8_qt_dlls} DESTINATION "${vilan8_bin}")
foreach(dir platforms sqldrivers styles imageformats iconengines)
  file(COPY "${vilan8_qt_prefix}/plugins/${dir}" DESTINATION "${vilan8_bin}/plugins")
endforeach()
file(COPY "${vilan8_qt_prefix}/translations" DESTINATION "${vilan8_bin}")
file(WRITE "${vilan8_bin}/qt.conf" "[Paths]\nPrefix = .\n")

# The modem-line shim that Wine needs on a pseudo-terminal (tests/wine/),
# built by the host's C compiler for the wine process itself.
if(CMAKE_CROSSCOMPILING AND CMAKE_HOST_UNIX AND BUILD_TESTING)
  set(vilan8_ptymodem ${PROJECT_BINARY_DIR}/wine/libptymodem.so)
  add_custom_command(OUTPUT ${vilan8_ptymodem}
    COMMAND gcc -O2 -shared -fPIC -o ${vilan8_ptymodem} ${PROJECT_SOURCE_DIR}/tests/wine/ptymodem.c -ldl
    DEPENDS ${PROJECT_SOURCE_DIR}/tests/wine/ptymodem.c
    VERBATIM)
  add_custom_target(ptymodem ALL DEPENDS ${vilan8_ptymodem})
endif()
