# Benchmarks of the GTK backend (built, not registered with ctest).
add_executable(framework_gtk_bridge_bench
  ${CMAKE_CURRENT_LIST_DIR}/bridge_round_trip.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/gtk/display.cpp)
target_include_directories(framework_gtk_bridge_bench PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/gtk)
target_link_libraries(framework_gtk_bridge_bench PRIVATE vtl::framework_gtk X11)
vtl_with_webkit_extension(framework_gtk_bridge_bench)
