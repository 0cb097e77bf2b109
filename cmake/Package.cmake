# The Debian package of the desktop program: `cpack` in the build folder writes schnipselhort_<version>_<arch>.deb.
# It holds the program, its launcher entry and its icons; the reference server stays out. Starting the entry
# while the program runs reveals its window through the program's own second-launch path.
if(NOT TARGET schnipselhort)
  return()
endif()

# The names the program itself takes (set in the top-level CMakeLists.txt): the launcher entry and its icon are
# named after the identifier, which is also the windows' class, so desktops put the window under the entry.
set(SH_PROGRAM_NAME "schnipselhort")

include(GNUInstallDirs)
install(TARGETS schnipselhort RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

configure_file(${CMAKE_CURRENT_LIST_DIR}/schnipselhort.desktop.in
               ${CMAKE_BINARY_DIR}/package/${SCHNIPSELHORT_IDENTIFIER}.desktop @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/${SCHNIPSELHORT_IDENTIFIER}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The icons in the hicolor theme: size folder <- file in icons/.
foreach(pair IN ITEMS "32x32:32x32.png" "128x128:128x128.png" "128x128@2:128x128@2x.png"
                      "256x256:128x128@2x.png" "512x512:icon.png")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 size)
  list(GET pair 1 file)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/${file}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
          RENAME ${SCHNIPSELHORT_IDENTIFIER}.png)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME schnipselhort)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Schnipselhort für das Team")
set(CPACK_PACKAGE_CONTACT "Schnipselhort-Team <schnipselhort@ostervale.team>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The libraries' packages as dpkg-shlibdeps finds them for the built program.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
