# The layers of the code, bottom to top. A folder includes headers only from
# its own layer or the layers below, and uses only the Qt modules its layer
# allows. tests/layers checks every source against this table.
#
#   layer  folders                               Qt modules
#   0      platform                              Core SerialPort Sql
#   1      protocol catalogue                    Core SerialPort Sql
#   2      core                                  Core SerialPort Sql
#   3      report (printed documents)            Core SerialPort Sql Gui
#   4      widgets                               + Widgets Svg
#   5      main calibration tools app            + Charts PrintSupport
#   5      cli                                   Core SerialPort Sql Gui, never Widgets
#
# The simulator (sim) shares nothing: it includes only its own folder.
set(VILAN8_LAYER_platform 0)
set(VILAN8_LAYER_protocol 1)
set(VILAN8_LAYER_catalogue 1)
set(VILAN8_LAYER_core 2)
set(VILAN8_LAYER_report 3)
set(VILAN8_LAYER_widgets 4)
set(VILAN8_LAYER_main 5)
set(VILAN8_LAYER_calibration 5)
set(VILAN8_LAYER_tools 5)
set(VILAN8_LAYER_app 5)
set(VILAN8_LAYER_cli 5)

set(vilan8_below_gui Core SerialPort Sql)
set(VILAN8_QT_platform ${vilan8_below_gui})
set(VILAN8_QT_protocol ${vilan8_below_gui})
set(VILAN8_QT_catalogue ${vilan8_below_gui})
set(VILAN8_QT_core ${vilan8_below_gui})
set(VILAN8_QT_report ${vilan8_below_gui} Gui)
set(VILAN8_QT_widgets ${vilan8_below_gui} Gui Widgets Svg)
set(vilan8_windows ${vilan8_below_gui} Gui Widgets Svg Charts PrintSupport)
set(VILAN8_QT_main ${vilan8_windows})
set(VILAN8_QT_calibration ${vilan8_windows})
set(VILAN8_QT_tools ${vilan8_windows})
set(VILAN8_QT_app ${vilan8_windows})
set(VILAN8_QT_cli ${vilan8_below_gui} Gui)
