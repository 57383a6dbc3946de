# The all-devices mode: the device list, restart and return, the per-entry check, updating
# several devices together, and its view. Qt-free; needs the entity model of gui/core.
find_package(nlohmann_json REQUIRED)
mvi_library(marrowby_vi_gui_all_devices
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/src/all_devices.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/all_devices_view.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/device_check.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/device_update.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/restart_and_return.cpp
  DEPS marrowby_vi_gui_core marrowby_vi_gui_settings marrowby_vi_gui_updater_steps marrowby_vi_gui_updater marrowby_vi_gui_device marrowby_vi_client marrowby_vi_releases platform_http
       platform_log platform_runtime platform_usb
  PRIVATE_DEPS fmt::fmt)
target_include_directories(marrowby_vi_gui_all_devices PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)

mvi_test(marrowby_vi_gui_all_devices_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/all_devices_view_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/all_devices_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/restart_and_return_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/update_all_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/all_devices_mode_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/update_all_version_test.cpp
  DEPS marrowby_vi_gui_all_devices testkit_usb_sim testkit_vehicle_interface testkit_https_server platform_log
       nlohmann_json::nlohmann_json
  LABELS "gui;all-devices")

# The view in the offscreen window, and its pictures.
mvi_test(marrowby_vi_gui_all_devices_window_tests
  SOURCES ${CMAKE_SOURCE_DIR}/gui/qt/tests/qt_test_main.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/all_devices_window_test.cpp
  DEPS marrowby_vi_gui_all_devices marrowby_vi_gui_qt testkit_usb_sim testkit_vehicle_interface testkit_https_server
       nlohmann_json::nlohmann_json Qt6::Test
  LABELS "gui;all-devices")
target_compile_definitions(marrowby_vi_gui_all_devices_window_tests PRIVATE
  MVI_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
