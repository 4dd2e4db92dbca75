# Installs the build into a fresh prefix and fails if any installed library
# carries an entry point of the test controls. The same check run over the
# testing builds must find them, or the check itself has gone blind.
# Run with -DBUILD_DIR=<build> -DTOOL=nm|objdump -DPROGRAM=<path>
#          -DTESTING_LIBRARY=<a testing build's file>.
cmake_minimum_required(VERSION 3.25)

# Linux: every symbol, hidden or not, of a function defined in a test
# namespace. Windows: the export table, where such functions would appear
# under their mangled names.
function(find_controls file out)
  if(TOOL STREQUAL "nm")
    execute_process(COMMAND ${PROGRAM} -C --defined-only ${file}
                    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
    # Also the setters of the IPC library's control state: the shipped build
    # has only an inert stand-in that nothing can set.
    set(pattern " ((vantuipc::test|vantuhost::test|vantu::win32_test)::[A-Za-z_]+|vantuipc::Controls::(InjectFailure|ForceIsActive|ScriptWaits|CallLog|TakeSent))\\(")
  elseif(TOOL STREQUAL "objdump")
    execute_process(COMMAND ${PROGRAM} -p ${file}
                    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
    set(pattern "_ZN(8vantuipc4test|9vantuhost4test|5vantu10win32_test)[^\n]*")
  else()
    message(FATAL_ERROR "TOOL must be nm or objdump")
  endif()
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} failed on ${file}: ${errors}")
  endif()
  string(REGEX MATCHALL "[^\n]*${pattern}[^\n]*" found "${listing}")
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

find_controls(${TESTING_LIBRARY} in_testing)
if(in_testing STREQUAL "")
  message(FATAL_ERROR "no test controls found in ${TESTING_LIBRARY}: the check no longer sees them")
endif()

string(RANDOM LENGTH 12 suffix)
set(prefix "${BUILD_DIR}/install-check-${suffix}")
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                OUTPUT_QUIET ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE_RECURSE ${prefix})
  message(FATAL_ERROR "cmake --install failed: ${errors}")
endif()
file(GLOB_RECURSE libraries LIST_DIRECTORIES false ${prefix}/lib/*.so* ${prefix}/bin/*.dll)
set(failures "")
set(count 0)
foreach(library IN LISTS libraries)
  if(IS_SYMLINK ${library})
    continue()
  endif()
  math(EXPR count "${count} + 1")
  find_controls(${library} found)
  if(NOT found STREQUAL "")
    string(REPLACE ";" "\n  " found "${found}")
    string(APPEND failures "${library}:\n  ${found}\n")
  endif()
endforeach()
file(REMOVE_RECURSE ${prefix})
if(count EQUAL 0)
  message(FATAL_ERROR "the install holds no libraries")
endif()
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "installed libraries carry test controls:\n${failures}")
endif()
message(STATUS "${count} installed libraries, none with test controls")
