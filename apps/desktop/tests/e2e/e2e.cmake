# End-to-end tests of the bundle under Xvfb on the demo engine: each tests/e2e/test_*.py
# is the ctest test "desktop_e2e.<name>".
if(TARGET desktop_bundle)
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
