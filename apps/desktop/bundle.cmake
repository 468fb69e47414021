# The application bundle as a real folder, built with the shell:
#
#   ${CMAKE_BINARY_DIR}/Vortle.app/Contents/
#     Info.plist
#     MacOS/vortle-desktop          the shell (a copy of the executable)
#     MacOS/vtl                     the packaged engine tool (the demo engine's)
#     MacOS/standins/               stand-ins for defaults, open, osascript
#     MacOS/webkit-extensions/      the page bridge's web process extension
#     Resources/icon.png
#     Resources/test.vortle.desktop.desktop   the desktop entry (desktop_entry.py)
#     Resources/vtl/node            the engine copy's runtime (a launcher, for the demo)
#     Resources/vtl/VERSION         the engine copy's version
#     Resources/vtl/ui/             the demo engine's web UI
#
# ${CMAKE_BINARY_DIR}/e2e/Vortle.app is the same without standins/, so end-to-end tests
# can put stub programs of those names on a search path of their own. The plain
# executable gets a standins/ folder beside it too.
#
# Run with -P, this file assembles one bundle (or one standins folder):
#   cmake -DBUNDLE=<dir.app> -DEXECUTABLE=... -DTOOL=... -DUI=... -DEXTENSION=...
#         -DPLIST=... -DNODE=... -DVERSION_FILE=... -DICON=... -DSTANDINS=<a|b|...>
#         -DDESKTOP_ENTRY=<desktop_entry.py>
#         -DSTAMP=<file> -P bundle.cmake
#   cmake -DSTANDINS_DIR=<dir> -DSTANDINS=<a|b|...> -DSTAMP=<file> -P bundle.cmake

if(CMAKE_SCRIPT_MODE_FILE)
  string(REPLACE "|" ";" standin_files "${STANDINS}")
  if(BUNDLE)
    set(contents "${BUNDLE}/Contents")
    set(macos "${contents}/MacOS")
    set(engine "${contents}/Resources/vtl")
    file(MAKE_DIRECTORY "${macos}" "${engine}")
    file(COPY "${EXECUTABLE}" "${TOOL}" DESTINATION "${macos}")
    file(COPY "${PLIST}" DESTINATION "${contents}")
    file(COPY "${ICON}" DESTINATION "${contents}/Resources")
    file(COPY "${NODE}" "${VERSION_FILE}" DESTINATION "${engine}")
    # Folders are replaced whole, so nothing removed from the sources stays behind.
    file(REMOVE_RECURSE "${engine}/ui" "${macos}/webkit-extensions")
    file(COPY "${UI}/" DESTINATION "${engine}/ui")
    if(EXTENSION)
      file(COPY "${EXTENSION}" DESTINATION "${macos}/webkit-extensions")
    endif()
    set(STANDINS_DIR "${macos}/standins")
    execute_process(COMMAND /usr/bin/python3 -B "${DESKTOP_ENTRY}" bundle "${BUNDLE}"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE "${STANDINS_DIR}")
  if(standin_files)
    file(COPY ${standin_files} DESTINATION "${STANDINS_DIR}")
  endif()
  file(TOUCH "${STAMP}")
  return()
endif()

set(bundle_work ${CMAKE_CURRENT_BINARY_DIR}/bundle)
set(demo_engine_dir ${CMAKE_SOURCE_DIR}/tools/demo-engine)
file(MAKE_DIRECTORY ${bundle_work})

# Contents/Info.plist, from the same values as the compiled-in configuration.
file(CONFIGURE OUTPUT ${bundle_work}/Info.plist @ONLY CONTENT [[<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleDevelopmentRegion</key>
	<string>en</string>
	<key>CFBundleDisplayName</key>
	<string>Vortle</string>
	<key>CFBundleExecutable</key>
	<string>vortle-desktop</string>
	<key>CFBundleIconFile</key>
	<string>icon.png</string>
	<key>CFBundleIdentifier</key>
	<string>test.vortle.desktop</string>
	<key>CFBundleInfoDictionaryVersion</key>
	<string>6.0</string>
	<key>CFBundleName</key>
	<string>Vortle</string>
	<key>CFBundlePackageType</key>
	<string>APPL</string>
	<key>CFBundleShortVersionString</key>
	<string>0.0.0-beta.6.1</string>
	<key>CFBundleVersion</key>
	<string>0.0.0-beta.6.1</string>
	<key>LSMinimumSystemVersion</key>
	<string>10.13</string>
	<key>NSHighResolutionCapable</key>
	<true/>
</dict>
</plist>
]])

# The demo engine copy: its runtime is a launcher the demo engine reports as "node".
file(CONFIGURE OUTPUT ${bundle_work}/node CONTENT [[#!/bin/sh
# The runtime of the bundle's engine copy (the demo engine runs on Python).
exec /usr/bin/python3 "$@"
]])
file(CHMOD ${bundle_work}/node PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(CONFIGURE OUTPUT ${bundle_work}/VERSION CONTENT "0.0.0-demo.1\n")

file(GLOB demo_engine_ui CONFIGURE_DEPENDS ${demo_engine_dir}/ui/*)
list(JOIN VTL_STANDIN_PROGRAMS "|" standins_arg)

set(bundle_extension "")
set(bundle_extension_target "")
if(TARGET vtl_webkit_bridge)
  set(bundle_extension $<TARGET_FILE:vtl_webkit_bridge>)
  set(bundle_extension_target vtl_webkit_bridge)
endif()

# vtl_desktop_bundle(<path of the .app> <stamp name> <with standins: ON/OFF>)
function(vtl_desktop_bundle app stamp with_standins)
  set(standins "")
  if(with_standins)
    set(standins "${standins_arg}")
  endif()
  add_custom_command(OUTPUT ${bundle_work}/${stamp}
    COMMAND ${CMAKE_COMMAND} -DBUNDLE=${app} -DEXECUTABLE=$<TARGET_FILE:vortle-desktop>
            -DTOOL=${demo_engine_dir}/vtl -DUI=${demo_engine_dir}/ui
            -DEXTENSION=${bundle_extension} -DPLIST=${bundle_work}/Info.plist
            -DNODE=${bundle_work}/node -DVERSION_FILE=${bundle_work}/VERSION
            -DICON=${CMAKE_CURRENT_SOURCE_DIR}/icons/icon.png -DSTANDINS=${standins}
            -DDESKTOP_ENTRY=${CMAKE_CURRENT_SOURCE_DIR}/desktop_entry.py
            -DSTAMP=${bundle_work}/${stamp} -P ${CMAKE_CURRENT_LIST_FILE}
    DEPENDS vortle-desktop ${bundle_extension_target} ${demo_engine_dir}/vtl ${demo_engine_ui}
            ${VTL_STANDIN_TARGETS} ${bundle_work}/Info.plist ${bundle_work}/node
            ${bundle_work}/VERSION ${CMAKE_CURRENT_SOURCE_DIR}/icons/icon.png
            ${CMAKE_CURRENT_SOURCE_DIR}/desktop_entry.py ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Assembling ${app}"
    VERBATIM)
endfunction()

vtl_desktop_bundle(${CMAKE_BINARY_DIR}/Vortle.app bundle.stamp ON)
vtl_desktop_bundle(${CMAKE_BINARY_DIR}/e2e/Vortle.app e2e-bundle.stamp OFF)

add_custom_command(OUTPUT ${bundle_work}/standins.stamp
  COMMAND ${CMAKE_COMMAND} -DSTANDINS_DIR=$<TARGET_FILE_DIR:vortle-desktop>/standins
          -DSTANDINS=${standins_arg} -DSTAMP=${bundle_work}/standins.stamp
          -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${VTL_STANDIN_TARGETS} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Copying the stand-in programs beside vortle-desktop"
  VERBATIM)

add_custom_target(desktop_bundle ALL
  DEPENDS ${bundle_work}/bundle.stamp ${bundle_work}/e2e-bundle.stamp
          ${bundle_work}/standins.stamp)
