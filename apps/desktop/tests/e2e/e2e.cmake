# End-to-end tests of the bundle under Xvfb on the demo engine: each tests/e2e/test_*.py
# is the ctest test "desktop_e2e.<name>".
if(TARGET desktop_bundle)
  # Preloaded into a shell by the clipboard test; never built with a sanitizer, so that
  # it loads into any program.
  add_library(e2e_swap_on_open MODULE ${CMAKE_CURRENT_LIST_DIR}/swap_on_open.c)
  target_compile_options(e2e_swap_on_open PRIVATE -fno-sanitize=all)
  target_link_options(e2e_swap_on_open PRIVATE -fno-sanitize=all)
  target_link_libraries(e2e_swap_on_open PRIVATE ${CMAKE_DL_LIBS})
  set_target_properties(e2e_swap_on_open PROPERTIES PREFIX "" OUTPUT_NAME swap_on_open
                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/e2e)
  file(GLOB desktop_e2e_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_*.py)
  foreach(test_file IN LISTS desktop_e2e_tests)
    get_filename_component(test_name ${test_file} NAME_WE)
    string(REGEX REPLACE "^test_" "" test_name ${test_name})
    add_test(NAME desktop_e2e.${test_name} COMMAND /usr/bin/python3 -B ${test_file})
    set_tests_properties(desktop_e2e.${test_name} PROPERTIES
      ENVIRONMENT "VTL_E2E_BUILD_DIR=${CMAKE_BINARY_DIR}"
      TIMEOUT 300
      PROCESSORS 2
      LABELS e2e)
  endforeach()
endif()
