# Debian 13's display servers (KWin 6, Mutter 48) under the same tests as Debian 12's: wrappers
# named like the servers' programs run them from the cached root that scripts/debian13-root makes,
# and tovrel_debian13_tests() registers a test program a second time, as Debian13.<test>, with
# those wrappers first on PATH and the tests' folders inside the root. Left out when the root is
# not made, without root rights (chroot), and in sanitizer builds, which look for our faults, not
# for the servers' differences.
set(TOVREL_DEBIAN13_ROOT_DIR "")
set(TOVREL_DEBIAN13_BIN_DIR ${CMAKE_BINARY_DIR}/debian13-bin)
if(NOT TOVREL_SANITIZE AND NOT APPLE)
  execute_process(
    COMMAND id -u
    OUTPUT_VARIABLE _tovrel_uid
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/debian13-root --check
    OUTPUT_VARIABLE _tovrel_root
    RESULT_VARIABLE _tovrel_root_missing
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(_tovrel_uid STREQUAL "0" AND NOT _tovrel_root_missing AND IS_DIRECTORY "${_tovrel_root}")
    set(TOVREL_DEBIAN13_ROOT_DIR ${_tovrel_root})
  endif()
endif()

if(TOVREL_DEBIAN13_ROOT_DIR)
  foreach(_tovrel_program kwin_wayland kscreen-doctor mutter wlr-randr)
    file(
      CONFIGURE
      OUTPUT ${TOVREL_DEBIAN13_BIN_DIR}/${_tovrel_program}
      CONTENT
        "#!/bin/sh\nexec '${PROJECT_SOURCE_DIR}/tests/support/debian13-run' '${TOVREL_DEBIAN13_ROOT_DIR}' ${_tovrel_program} \"$@\"\n"
      @ONLY)
    file(CHMOD ${TOVREL_DEBIAN13_BIN_DIR}/${_tovrel_program} PERMISSIONS OWNER_READ OWNER_WRITE
         OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endforeach()
endif()

# Cases that mostly wait out our own time limits or read our own damaged records (a server that
# never comes back or stops answering, a silent connection, thousands of changes by another
# client, a lost record): they run the same code whatever the server's version, so Debian 12's
# servers alone run them, and CI saves their minutes.
set(TOVREL_DEBIAN13_ONCE_ONLY
    "*NeverComesBack*:*StopsAnswering*:*KWinSilent*:*Thousand*:*ALostRecordIsSaid*")

# Registers the tests of `target` once more against Debian 13's servers, when the root is there,
# each with a limit of `timeout` seconds: those ONLY names (a gtest filter, all by default) but
# those EXCEPT names and those of TOVREL_DEBIAN13_ONCE_ONLY.
function(tovrel_debian13_tests target timeout)
  if(NOT TOVREL_DEBIAN13_ROOT_DIR)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 2 _tovrel "" "ONLY;EXCEPT" "")
  set(_tovrel_filter "*")
  if(_tovrel_ONLY)
    set(_tovrel_filter "${_tovrel_ONLY}")
  endif()
  set(_tovrel_except "${TOVREL_DEBIAN13_ONCE_ONLY}")
  if(_tovrel_EXCEPT)
    string(APPEND _tovrel_except ":${_tovrel_EXCEPT}")
  endif()
  gtest_discover_tests(
    ${target}
    TEST_PREFIX Debian13.
    DISCOVERY_TIMEOUT 30
    TEST_FILTER "${_tovrel_filter}-${_tovrel_except}"
    PROPERTIES LABELS debian13 TIMEOUT ${timeout}
               ENVIRONMENT "TMPDIR=${TOVREL_DEBIAN13_ROOT_DIR}/tmp"
               ENVIRONMENT_MODIFICATION "PATH=path_list_prepend:${TOVREL_DEBIAN13_BIN_DIR}")
endfunction()

# Builds `target` with the cases on sway from the root (TOVREL_DEBIAN13_SERVERS), when it is there.
function(tovrel_with_debian13 target)
  if(TOVREL_DEBIAN13_ROOT_DIR)
    target_compile_definitions(${target} PRIVATE TOVREL_DEBIAN13_SERVERS=1)
  endif()
endfunction()
