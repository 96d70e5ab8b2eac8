# The Debian package: `cpack -G DEB` in the build folder makes tovrel_<version>_<arch>.deb with
# everything `cmake --install` puts in place, under /usr. Its version is project(VERSION), the one
# that --version prints; its dependencies come from the binaries (dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tovrel)
set(CPACK_PACKAGE_VENDOR "The Tovrel developers")
set(CPACK_PACKAGE_CONTACT "The Tovrel developers <packages@tovrel.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "display layout guard and virtual audio devices for Tovrel")
set(CPACK_PACKAGE_DESCRIPTION
    "The Tovrel support components on Linux. tovrel-layout shows, saves and\n"
    "changes the arrangement of the displays on GNOME (Mutter), KDE Plasma (KWin),\n"
    "wlroots compositors such as sway, or any X11 session (RandR). TovrelRestore,\n"
    "the crash guard that a host app starts, puts a saved arrangement back when\n"
    "the host app is gone.\n"
    "tovrel-audio-host offers the Tovrel Speakers and Tovrel Microphone devices in\n"
    "the running PipeWire or JACK server, also as a systemd user service.\n"
    "The package also holds the display-layout library with its headers and CMake\n"
    "package for host apps.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
# The unit, the manual pages and the package config name installed paths: the install runs with
# the final prefix, into a staging folder.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Our own shared libraries: found in the package, not asked of the system.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${CMAKE_BINARY_DIR}/lib)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

# The display modules and the enable switch are loaded with dlopen from beside the display
# services library, in the public library folder, where every shared object names itself.
foreach(_module SkyLight X11Displays MutterDisplays KWinDisplays WlrootsDisplays)
  if(TARGET ${_module} AND NOT APPLE)
    target_link_options(${_module} PRIVATE LINKER:-soname,$<TARGET_FILE_NAME:${_module}>)
  endif()
endforeach()
# The display services library is a public shared library: ldconfig runs, once per dpkg run,
# after the package is installed or removed.
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/triggers
               ${CMAKE_BINARY_DIR}/packaging/triggers COPYONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/triggers)

# What Debian expects of every package: the copyright and the changelog, compressed without a
# time stamp, in /usr/share/doc/<package>. The version has no Debian revision (the package is
# made here, from our own sources: a native package), so the changelog is changelog.gz.
set(_package_doc ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME})
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in
               ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
                   COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/packaging/changelog
                           > ${CMAKE_BINARY_DIR}/packaging/changelog.gz
                   DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog VERBATIM)
add_custom_target(tovrel_package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright DESTINATION ${_package_doc})
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${_package_doc})

include(CPack)
