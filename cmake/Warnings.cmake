# Warnings for our own targets; errors unless TOVREL_WERROR is off.
function(tovrel_warnings target)
  if(MSVC)
    return()
  endif()
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Wold-style-cast -Wcast-align -Wnull-dereference)
  if(TOVREL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
