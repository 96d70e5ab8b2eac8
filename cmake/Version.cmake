# The release number lives in one place, project(VERSION) in the top CMakeLists.txt; the programs'
# --version, the package config and the Debian package all take it from there.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.hpp.in
               ${CMAKE_BINARY_DIR}/generated/tovrel/version.hpp @ONLY)
add_library(tovrel_version INTERFACE)
target_include_directories(tovrel_version INTERFACE $<BUILD_INTERFACE:${CMAKE_BINARY_DIR}/generated>)
