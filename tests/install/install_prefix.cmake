# Installs the build into a fresh prefix for the tests that read an install.
# Run with -DBUILD_DIR=<build> -DPREFIX=<prefix>.
cmake_minimum_required(VERSION 3.25)

# What an earlier run left there would pass for part of this install.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                OUTPUT_QUIET ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE_RECURSE ${PREFIX})
  message(FATAL_ERROR "cmake --install failed: ${errors}")
endif()
