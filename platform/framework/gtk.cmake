# The GTK 3 + WebKitGTK 4.1 backend.
file(GLOB fw_gtk CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/gtk/*.cpp)
add_library(vtl_framework_gtk STATIC ${fw_gtk})
target_link_libraries(vtl_framework_gtk PUBLIC vtl::framework_api PRIVATE PkgConfig::GTK PkgConfig::WEBKIT PkgConfig::BROTLI)
add_library(vtl::framework_gtk ALIAS vtl_framework_gtk)
