# The in-memory test double.
file(GLOB fw_fake CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/fake/*.cpp)
add_library(vtl_framework_fake STATIC ${fw_fake})
target_link_libraries(vtl_framework_fake PUBLIC vtl::framework_api)
add_library(vtl::framework_fake ALIAS vtl_framework_fake)
