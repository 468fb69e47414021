# Real-window tests of the GTK backend (each test starts its own Xvfb and openbox).
# Every test ends its process when its application exits, so ctest runs one test per
# process; run the binary by hand with --gtest_filter=<one test>.
set(fw_gtk_tests ${CMAKE_CURRENT_LIST_DIR})
add_executable(framework_gtk_test
  ${fw_gtk_tests}/harness.cpp
  ${fw_gtk_tests}/bridge_test.cpp
  ${fw_gtk_tests}/pages_test.cpp)
target_include_directories(framework_gtk_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src/gtk)
target_link_libraries(framework_gtk_test PRIVATE vtl::framework_gtk PkgConfig::BROTLI
  GTest::gtest GTest::gmock)
add_dependencies(framework_gtk_test vtl_webkit_bridge)
gtest_discover_tests(framework_gtk_test TEST_PREFIX "framework_gtk." DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 60)
