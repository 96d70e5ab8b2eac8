# Install rules and the CMake package config, so that a host app can
#   find_package(Tovrel REQUIRED)
#   target_link_libraries(app PRIVATE Tovrel::DisplayLayout)
include(CMakePackageConfigHelpers)

install(TARGETS DisplayLayout EXPORT TovrelTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY recovery/include/ pacing/include/ layout/include/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT TovrelTargets NAMESPACE Tovrel:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Tovrel)
configure_package_config_file(cmake/TovrelConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/TovrelConfig.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Tovrel)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/TovrelConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/TovrelConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/TovrelConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Tovrel)
