# Adds every sub-folder of the current folder that has a CMakeLists.txt, so that areas can be
# added without editing a shared list.
function(tovrel_add_subdirectories)
  file(GLOB _children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _children)
  foreach(_child IN LISTS _children)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_child}/CMakeLists.txt AND NOT _child STREQUAL "fuzz")
      add_subdirectory(${_child})
    endif()
  endforeach()
endfunction()
