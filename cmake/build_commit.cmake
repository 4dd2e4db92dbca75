# Writes <vantu/build_commit.h>: the commit the build is made from, for the
# programs' --version. Run at every build; the file is rewritten only when the
# commit changes, so that an unchanged tree rebuilds nothing. A tree without
# git (an unpacked source archive) says "unknown".
# Run with -DSOURCE_DIR=<source> -DOUTPUT=<header>.
cmake_minimum_required(VERSION 3.25)

set(commit unknown)
find_package(Git QUIET)
if(Git_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE result)
  if(result EQUAL 0 AND NOT head STREQUAL "")
    set(commit ${head})
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE changes ERROR_QUIET)
    if(NOT changes STREQUAL "")
      string(APPEND commit "-modified")
    endif()
  endif()
endif()

set(text "// Generated at build time by cmake/build_commit.cmake.\n#define VANTU_BUILD_COMMIT \"${commit}\"\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} previous)
else()
  set(previous "")
endif()
if(NOT previous STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
