# The in-memory test double.
file(GLOB fw_fake CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/fake/*.cpp)
add_library(vtl_framework_fake STATIC ${fw_fake})
target_link_libraries(vtl_framework_fake PUBLIC vtl::framework_api Threads::Threads)
add_library(vtl::framework_fake ALIAS vtl_framework_fake)

file(GLOB fw_fake_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/fake/*_test.cpp)
if(VTL_BUILD_TESTS AND fw_fake_tests)
  vtl_add_gtest(framework_fake_test SOURCES ${fw_fake_tests} LIBS vtl::native_fake
                PREFIX "framework.fake.")
endif()
