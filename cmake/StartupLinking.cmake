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
  string(CONCAT _flags "${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_SHARED_LINKER_FLAGS}")
  if(APPLE OR TOVREL_SANITIZE OR TOVREL_BUILD_FUZZERS OR _flags MATCHES "-fsanitize"
     OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    return()
  endif()
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc
                      LINKER:--exclude-libs,ALL LINKER:--as-needed LINKER:-O1)
endfunction()

