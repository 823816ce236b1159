# Helpers that keep the build files short: every folder's sources are picked
# up by pattern, and a target is only made once its folder has sources.

# zelvane_library(NAME FOLDER...): static library of the .cpp files in the
# folders, except the program entries (files named after a program).
function(zelvane_library name)
  set(sources)
  foreach(dir ${ARGN})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  list(FILTER sources EXCLUDE REGEX "/(vuskclient|vusksetup)\\.cpp$")
  if(sources)
    add_library(${name} STATIC ${sources})
    if(NOT name STREQUAL "zelvane_common")
      target_link_libraries(${name} PUBLIC zelvane_common)
    endif()
  else()
    add_library(${name} INTERFACE)
    if(NOT name STREQUAL "zelvane_common")
      target_link_libraries(${name} INTERFACE zelvane_common)
    endif()
  endif()
endfunction()

# zelvane_program(NAME ENTRY LIBRARY): a program, once its entry file exists.
function(zelvane_program name entry library)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${entry})
    add_executable(${name} ${CMAKE_SOURCE_DIR}/${entry})
    target_link_libraries(${name} PRIVATE ${library})
  endif()
endfunction()
