# Real-window tests of the GTK backend. Each test program starts its own Xvfb and
# openbox. A test that runs the application ends its process when the application
# exits, so ctest runs one test per process; by hand, run one test with
# --gtest_filter=<suite>.<test>.
set(fw_gtk_tests ${CMAKE_CURRENT_LIST_DIR})

add_executable(framework_gtk_example
  ${fw_gtk_tests}/framework_gtk_example.cpp ${fw_gtk_tests}/http_server.cpp)
target_link_libraries(framework_gtk_example PRIVATE vtl::framework_gtk)
vtl_with_webkit_extension(framework_gtk_example)

add_executable(framework_gtk_test
  ${fw_gtk_tests}/harness.cpp
  ${fw_gtk_tests}/display.cpp
  ${fw_gtk_tests}/http_server.cpp
  ${fw_gtk_tests}/bridge_test.cpp
  ${fw_gtk_tests}/documents_test.cpp
  ${fw_gtk_tests}/pages_test.cpp
  ${fw_gtk_tests}/load_failure_test.cpp
  ${fw_gtk_tests}/windows_test.cpp
  ${fw_gtk_tests}/new_window_test.cpp
  ${fw_gtk_tests}/single_instance_test.cpp
  ${fw_gtk_tests}/menu_test.cpp
  ${fw_gtk_tests}/app_test.cpp
  ${fw_gtk_tests}/surfaces_test.cpp)
target_include_directories(framework_gtk_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src/gtk)
target_link_libraries(framework_gtk_test PRIVATE vtl::framework_gtk vtl::native_gtk X11 PkgConfig::BROTLI
  GTest::gtest GTest::gmock)
target_compile_definitions(framework_gtk_test PRIVATE
  VTL_EXAMPLE_PROGRAM="$<TARGET_FILE:framework_gtk_example>"
  VTL_FAKE_SETTINGS_PORTAL="${CMAKE_SOURCE_DIR}/platform/color_scheme/tests/fake_settings_portal.py"
  VTL_INTERFACE_SCHEMA="${CMAKE_SOURCE_DIR}/platform/color_scheme/tests/org.gnome.desktop.interface.gschema.xml")
add_dependencies(framework_gtk_test vtl_webkit_bridge framework_gtk_example)
gtest_discover_tests(framework_gtk_test TEST_PREFIX "framework_gtk." DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 60)
