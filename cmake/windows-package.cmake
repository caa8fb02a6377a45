# Installed on Windows as one folder, the layout of the build's bin/: the
# two programs, the libraries they and Qt's plugins load (Qt's and MinGW's,
# found from their import tables at install time by
# cmake/windows-deploy.cmake, since a cross build has no windeployqt), the
# plugins, Qt's Russian texts, qt.conf, and the manual.
# `cpack` in the build folder makes the installer
# (vilan8-configurator-VERSION-win64.exe, NSIS with packaging/windows/
# NSIS.template.in) and the portable zip of the same files.
install(TARGETS vilan8-configurator vilan8-cli RUNTIME DESTINATION .)
set(vilan8_plugin_dirs platforms styles sqldrivers imageformats iconengines)
foreach(dir ${vilan8_plugin_dirs})
  install(DIRECTORY "${vilan8_qt_prefix}/plugins/${dir}" DESTINATION plugins
    FILES_MATCHING PATTERN "*.dll")
endforeach()
install(DIRECTORY "${vilan8_qt_prefix}/translations" DESTINATION .)
install(FILES "${vilan8_bin}/qt.conf" DESTINATION .)

# Windows' own libraries, which every Windows has; anything else a program
# or plugin imports must come from the toolkit's bin/, or the install fails.
set(vilan8_system_dlls advapi32 authz bcrypt cfgmgr32 comctl32 comdlg32 crypt32 d2d1
  d3d11 d3d9 dbghelp dnsapi dwmapi dwrite dxgi gdi32 imm32 iphlpapi kernel32 mpr msvcrt
  ncrypt netapi32 normaliz ntdll ole32 oleaut32 rpcrt4 secur32 setupapi shcore shell32
  shlwapi user32 userenv usp10 uxtheme version winhttp winmm ws2_32 wtsapi32)
list(TRANSFORM vilan8_system_dlls APPEND .dll)
list(APPEND vilan8_system_dlls winspool.drv)
# MinGW's objdump: the cross toolchain's, or the kit's own on Windows.
if(CMAKE_OBJDUMP)
  set(VILAN8_OBJDUMP "${CMAKE_OBJDUMP}")
else()
  find_program(VILAN8_OBJDUMP NAMES x86_64-w64-mingw32-objdump objdump REQUIRED)
endif()
install(CODE "
  set(ROOT \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(QT_BIN \"${vilan8_qt_prefix}/bin\")
  set(OBJDUMP \"${VILAN8_OBJDUMP}\")
  set(SYSTEM_DLLS \"${vilan8_system_dlls}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/windows-deploy.cmake\")
")

# The manual: the manual pages as text (Windows has no man), the README, the
# copyright and the changelog. A build on Windows, with no groff, installs
# the pages' sources.
set(vilan8_manuals)
foreach(page vilan8-configurator vilan8-cli)
  if(CMAKE_HOST_UNIX)
    set(text ${PROJECT_BINARY_DIR}/doc/${page}.txt)
    add_custom_command(OUTPUT ${text}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
      COMMAND sh -c "groff -k -man -Tutf8 -P-cbou \"$1\" > \"$2\"" sh
        ${PROJECT_SOURCE_DIR}/doc/man/${page}.1 ${text}
      DEPENDS doc/man/${page}.1
      VERBATIM)
    list(APPEND vilan8_manuals ${text})
  else()
    list(APPEND vilan8_manuals ${PROJECT_SOURCE_DIR}/doc/man/${page}.1)
  endif()
endforeach()
add_custom_target(windows_manuals ALL DEPENDS ${vilan8_manuals})
install(FILES ${vilan8_manuals} README.md packaging/copyright packaging/changelog
  DESTINATION doc)

set(CPACK_PACKAGE_NAME vilan8-configurator)
set(CPACK_PACKAGE_VENDOR "Vilan-8 configurator team")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "configurator for the Vilan-8 thermocouple transducer")
set(CPACK_PACKAGE_FILE_NAME vilan8-configurator-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY vilan8-configurator)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY vilan8-configurator)
set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_STRIP_FILES ON)
# The project's template (packaging/windows/NSIS.template.in): per user by
# default, for all users when asked.
list(PREPEND CMAKE_MODULE_PATH ${PROJECT_SOURCE_DIR}/packaging/windows)
set(CPACK_NSIS_DISPLAY_NAME "Конфигуратор Вилан-8")
set(CPACK_NSIS_PACKAGE_NAME "Конфигуратор Вилан-8 ${PROJECT_VERSION}")
set(CPACK_NSIS_INSTALLED_ICON_NAME vilan8-configurator.exe)
set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
include(CPack)
