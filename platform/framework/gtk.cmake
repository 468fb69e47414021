# The GTK 3 + WebKitGTK 4.1 backend, its web process extension (the page bridge) and
# its real-window tests.

# The web process extension: WebKit loads every module in the folder it is given.
add_library(vtl_webkit_bridge MODULE ${CMAKE_CURRENT_SOURCE_DIR}/src/extension/bridge_extension.cpp)
target_link_libraries(vtl_webkit_bridge PRIVATE PkgConfig::WEBKIT_EXT)
set_target_properties(vtl_webkit_bridge PROPERTIES
  PREFIX "lib" OUTPUT_NAME "vtlbridge"
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/webkit-extensions
  CXX_VISIBILITY_PRESET hidden)
# WebKit's web process carries no sanitizer runtime, so its extension must not need one.
if(VTL_ASAN OR VTL_TSAN)
  target_compile_options(vtl_webkit_bridge PRIVATE -fno-sanitize=all)
  target_link_options(vtl_webkit_bridge PRIVATE -fno-sanitize=all)
endif()

file(GLOB fw_gtk CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/gtk/*.cpp)
list(FILTER fw_gtk EXCLUDE REGEX "/placeholder\\.cpp$")
add_library(vtl_framework_gtk STATIC ${fw_gtk})
target_link_libraries(vtl_framework_gtk
  PUBLIC vtl::framework_api vtl::color_scheme PkgConfig::GTK PkgConfig::WEBKIT Threads::Threads
  PRIVATE PkgConfig::BROTLI)
# A program run from the build tree finds the extension there when none lies beside it.
target_compile_definitions(vtl_framework_gtk PRIVATE
  VTL_WEBKIT_EXTENSION_BUILD_DIR="${CMAKE_BINARY_DIR}/webkit-extensions")
add_dependencies(vtl_framework_gtk vtl_webkit_bridge)
add_library(vtl::framework_gtk ALIAS vtl_framework_gtk)

# vtl_with_webkit_extension(<target>)
#   Copies the page bridge's web process extension into <dir of target>/webkit-extensions
#   after <target> is built. The backend looks there first (beside the running
#   executable), so every program that links vtl::framework_gtk and is run from
#   anywhere but the build tree — a bundle above all — calls this for its executable.
#   WebKit loads every module in that folder: put nothing else there.
function(vtl_with_webkit_extension target)
  add_dependencies(${target} vtl_webkit_bridge)
  # Relinked when the extension changes, so that the copy below never goes stale.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:vtl_webkit_bridge>)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory $<TARGET_FILE_DIR:${target}>/webkit-extensions
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:vtl_webkit_bridge>
            $<TARGET_FILE_DIR:${target}>/webkit-extensions/
    VERBATIM)
endfunction()

if(VTL_BUILD_TESTS)
  include(${CMAKE_CURRENT_SOURCE_DIR}/tests/gtk/tests.cmake OPTIONAL)
endif()
if(VTL_BUILD_BENCHMARKS)
  include(${CMAKE_CURRENT_SOURCE_DIR}/bench/bench.cmake OPTIONAL)
endif()
