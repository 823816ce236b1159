# Helpers that keep the build files short: every folder's sources are picked
# up by pattern, and a target is only made once its folder has sources.

# The standard headers most sources include. A library parses them once,
# into a precompiled header, instead of once per source file: they are
# about a third of a small source's compile time.
set(ZELVANE_STANDARD_HEADERS
  <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <deque>
  <filesystem> <functional> <map> <memory> <mutex> <string> <thread> <vector>)

# zelvane_precompile(TARGET): the target's sources start from that header.
function(zelvane_precompile name)
  target_precompile_headers(${name} PRIVATE ${ZELVANE_STANDARD_HEADERS})
endfunction()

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
    zelvane_precompile(${name})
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
