# Install rules and the CMake package config, so that a host app can
#   find_package(Tovrel REQUIRED)
#   target_link_libraries(app PRIVATE Tovrel::DisplayLayout)
include(CMakePackageConfigHelpers)

# Each folder installs its own targets and headers into the TovrelTargets export set; this
# file writes the package that finds them.

install(EXPORT TovrelTargets NAMESPACE Tovrel:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Tovrel)
set(TOVREL_RESTORE_PROGRAM ${CMAKE_INSTALL_LIBEXECDIR}/TovrelRestore)
configure_package_config_file(cmake/TovrelConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/TovrelConfig.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Tovrel
                              PATH_VARS TOVREL_RESTORE_PROGRAM)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/TovrelConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/TovrelConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/TovrelConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Tovrel)
