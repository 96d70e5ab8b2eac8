# Link settings for what the crash guard loads before it says "ready". Most of a C++ program's
# start-up goes to the dynamic linker loading libstdc++ and resolving its thousands of symbol
# relocations; the guard must start about as fast as a bare C program.
#
# tovrel_private_cxx_runtime(target): the target carries its own copy of the C++ runtime
# (libstdc++ and libgcc linked statically) and exports none of it, so loading it loads no C++
# library. Safe beside code that uses the shared libstdc++ in the same process (the host app,
# the display modules), because nothing of either copy is visible to the other: what crosses
# between the display services library and its users is its C interface, plus two functions
# returning std::string, whose layout is the same in every libstdc++ of the C++11 ABI and whose
# memory comes from and goes back to the one malloc of the C library.
# Sanitizer builds (ours, or the fuzzers' flags) keep the shared runtime: the sanitizers replace
# operator new and delete process-wide, and a private copy's allocations would not match them.
function(tovrel_private_cxx_runtime target)
  tovrel_written_whole(${target})
  string(CONCAT _flags "${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_SHARED_LINKER_FLAGS}")
  if(APPLE OR TOVREL_SANITIZE OR TOVREL_BUILD_FUZZERS OR _flags MATCHES "-fsanitize"
     OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    return()
  endif()
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc
                      LINKER:--exclude-libs,ALL LINKER:--as-needed LINKER:-O1)
endfunction()


# tovrel_written_whole(target): after each link, the file is written again in one piece (cp,
# which copies it within the file system), the same bytes under the same name. Measured on the
# build tree: the guard as the linker leaves it, with the display services and a module, takes 7
# more page faults and about 0.05 ms more to reach "ready" than the same files written whole; the
# page cache holds the linker's many small writes in small pages, which loading then faults in
# one by one. Installed files are written whole anyway.
find_program(TOVREL_CP cp)
mark_as_advanced(TOVREL_CP)
function(tovrel_written_whole target)
  if(APPLE OR NOT TOVREL_CP)
    return()
  endif()
  get_target_property(_done ${target} TOVREL_WRITTEN_WHOLE)
  if(_done)
    return()
  endif()
  set_target_properties(${target} PROPERTIES TOVREL_WRITTEN_WHOLE ON)
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND ${TOVREL_CP} $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.whole
                     COMMAND ${CMAKE_COMMAND} -E rename $<TARGET_FILE:${target}>.whole
                             $<TARGET_FILE:${target}>
                     VERBATIM)
endfunction()

# tovrel_display_module(target): a display module, which the display services dlopen on first
# use, before the guard says "ready". It carries the private C++ runtime above, and a version
# script exports only its C entry points, so that the dynamic linker has nothing else of it
# to put in the global scope or look through, and no copy of a libstdc++ symbol is visible to the
# process. The C table is all that crosses out of the module. Sanitizer builds keep the shared
# runtime (see above) but still export only the entry points.
function(tovrel_display_module target)
  tovrel_private_cxx_runtime(${target})
  tovrel_inline_rounding(${target})
  if(APPLE OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    return()
  endif()
  set(_script ${PROJECT_SOURCE_DIR}/cmake/display_module.map)
  target_link_options(${target} PRIVATE LINKER:--version-script=${_script} LINKER:--gc-sections
                      LINKER:--hash-style=gnu LINKER:-z,now)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${_script})
  # A module needs none of our libraries, only the system's: no run path, so that loading it
  # looks for its client library in the system's folders alone, at once, and never in ours.
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "" BUILD_RPATH "")
endfunction()

# tovrel_inline_rounding(target): std::lround, std::llround and std::round compiled inline instead
# of called in libm, so that a display module needs no libm, one library fewer to load. It only
# lets the compiler leave errno and the floating-point exception flags alone on a math call,
# which nothing in the modules reads.
function(tovrel_inline_rounding target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -fno-math-errno -fno-trapping-math)
  endif()
endfunction()

# tovrel_client_library(target prefix): links the server's client library that
# pkg_check_modules(<prefix> ... IMPORTED_TARGET ...) found into `target`, from its static
# archives when the distribution ships one for it and for each library it needs (Debian's -dev
# packages do for libxcb, libxcb-randr, libXau and libXdmcp), else the shared library. Linked in,
# it is private to the module like the C++ runtime (none of it exported): loading the module then
# maps and binds no further library, where the shared libxcb alone brings five. The price: the
# module is larger, and an update of that library reaches it only when it is built again. The
# C library's parts (libm, librt, libpthread, libdl) stay shared. Sets <prefix>_LINKED_IN to
# whether the library was linked in.
function(tovrel_client_library target prefix)
  set(${prefix}_LINKED_IN FALSE PARENT_SCOPE)
  set(_archives)
  set(_complete TRUE)
  # pkg-config's --static list names a library again after each that needs it; the last
  # mention of each keeps every library after those that need it.
  set(_names ${${prefix}_STATIC_LIBRARIES})
  list(REVERSE _names)
  list(REMOVE_DUPLICATES _names)
  list(REVERSE _names)
  foreach(_name IN LISTS _names)
    if(_name MATCHES "^(c|m|rt|pthread|dl)$")
      continue()
    endif()
    find_library(_archive_${_name} NAMES lib${_name}.a
                 HINTS ${${prefix}_STATIC_LIBRARY_DIRS} ${${prefix}_LIBRARY_DIRS} NO_CACHE)
    if(NOT _archive_${_name})
      set(_complete FALSE)
      break()
    endif()
    list(APPEND _archives ${_archive_${_name}})
  endforeach()
  if(APPLE OR NOT _complete OR NOT _archives OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_link_libraries(${target} PRIVATE PkgConfig::${prefix})
    return()
  endif()
  target_include_directories(${target} SYSTEM
                             PRIVATE $<TARGET_PROPERTY:PkgConfig::${prefix},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_options(${target}
                         PRIVATE $<TARGET_PROPERTY:PkgConfig::${prefix},INTERFACE_COMPILE_OPTIONS>)
  # Hidden in the module whatever the version script says (--exclude-libs in the private
  # runtime's options does it for every archive; said here too for builds without that).
  target_link_libraries(${target} PRIVATE ${_archives})
  target_link_options(${target} PRIVATE LINKER:--exclude-libs,ALL)
  set(${prefix}_LINKED_IN TRUE PARENT_SCOPE)
endfunction()

# tovrel_module_part(target): code built into the display modules (a static or object library):
# position independent, and nothing of it visible outside the module that links it.
function(tovrel_module_part target)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
                                             POSITION_INDEPENDENT_CODE ON)
endfunction()
