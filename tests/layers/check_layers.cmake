# Builds each case target of the layer check (see tests/CMakeLists.txt):
# ALLOWED must compile, REFUSED must fail on the header it includes. Then
# reads the program's own sources: an include names a header, never a path,
# so that the folders a target may see are the only way to reach one, and
# FFmpeg is included by the media layer alone.
#   cmake -DBUILD=... -DSOURCES=... -DALLOWED="a|b" -DREFUSED="c:Header.h|..." -P check_layers.cmake

string(REPLACE "|" ";" ALLOWED "${ALLOWED}")
string(REPLACE "|" ";" REFUSED "${REFUSED}")
set(failures "")
foreach(target IN LISTS ALLOWED)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target ${target}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    string(APPEND failures "${target} should compile and does not:\n${output}\n")
  endif()
endforeach()
foreach(case IN LISTS REFUSED)
  string(REPLACE ":" ";" parts "${case}")
  list(GET parts 0 target)
  list(GET parts 1 header)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target ${target}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(status EQUAL 0)
    string(APPEND failures "${target} includes ${header}, which its layer must not see, and compiles\n")
  elseif(NOT output MATCHES "${header}: No such file or directory")
    string(APPEND failures "${target} fails, but not for want of ${header}:\n${output}\n")
  endif()
endforeach()

file(GLOB_RECURSE program_sources RELATIVE ${SOURCES}
     ${SOURCES}/*.cpp ${SOURCES}/*.h)
foreach(source IN LISTS program_sources)
  if(source MATCHES "^(tests|bench|build[^/]*)/")
    continue()
  endif()
  file(STRINGS ${SOURCES}/${source} includes REGEX "^#include \"[^\"]*/")
  foreach(line IN LISTS includes)
    string(APPEND failures "${source} includes by path: ${line}\n")
  endforeach()
  # FFmpeg's headers sit in the system's include folder, which every target
  # sees: outside the media layer, only this reading keeps them out.
  if(NOT source MATCHES "^media/")
    file(STRINGS ${SOURCES}/${source} includes REGEX "^#include <lib(av|sw)[a-z]*/")
    foreach(line IN LISTS includes)
      string(APPEND failures "${source} includes FFmpeg outside the media layer: ${line}\n")
    endforeach()
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "Every layer sees only what lies below it")
