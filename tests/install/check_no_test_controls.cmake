# Fails if any library installed in the prefix carries an entry point of the
# test controls. The same check run over the testing builds must find them, or
# the check itself has gone blind.
# Run with -DPREFIX=<install prefix> -DTOOL=nm|objdump -DPROGRAM=<path>
#          -DGREP=<grep> -DTESTING_LIBRARY=<a testing build's file>.
cmake_minimum_required(VERSION 3.25)

# Linux: every symbol, hidden or not, of a function defined in a test
# namespace. Windows: the export table, where such functions would appear
# under their mangled names. The listing runs to megabytes: grep reads it,
# where a CMake regular expression over it takes seconds.
function(find_controls file out)
  if(TOOL STREQUAL "nm")
    set(listing ${PROGRAM} -C --defined-only ${file})
    # Also the setters of the host libraries' test control state: the shipped
    # builds have only an inert stand-in that nothing can set.
    set(pattern " ((vantu::ipc::test|vantu::services::test|vantu::win32_test)::[A-Za-z_]+|vantu::ipc::TestControlState::(InjectFailure|ForceIsActive|ScriptWaits|CallLog|TakeSent)|vantu::services::CTestControlState::(InjectFailure|SetCoreAvailable|RemoveService|CallLog))\\(")
  elseif(TOOL STREQUAL "objdump")
    set(listing ${PROGRAM} -p ${file})
    set(pattern "_ZN5vantu(3ipc4test|8services4test|10win32_test)")
  else()
    message(FATAL_ERROR "TOOL must be nm or objdump")
  endif()
  execute_process(COMMAND ${listing} COMMAND ${GREP} -E -e "${pattern}"
                  OUTPUT_VARIABLE found ERROR_VARIABLE errors RESULTS_VARIABLE results)
  list(GET results 0 listed)
  list(GET results 1 matched)
  # grep exits 1 when nothing matched, 2 on an error.
  if(NOT listed EQUAL 0 OR matched GREATER 1)
    message(FATAL_ERROR "${PROGRAM} | grep failed on ${file} (${results}): ${errors}")
  endif()
  string(STRIP "${found}" found)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

find_controls(${TESTING_LIBRARY} in_testing)
if(in_testing STREQUAL "")
  message(FATAL_ERROR "no test controls found in ${TESTING_LIBRARY}: the check no longer sees them")
endif()

file(GLOB_RECURSE libraries LIST_DIRECTORIES false ${PREFIX}/lib/*.so* ${PREFIX}/bin/*.dll)
set(failures "")
set(count 0)
foreach(library IN LISTS libraries)
  if(IS_SYMLINK ${library})
    continue()
  endif()
  math(EXPR count "${count} + 1")
  find_controls(${library} found)
  if(NOT found STREQUAL "")
    string(REPLACE "\n" "\n  " found "${found}")
    string(APPEND failures "${library}:\n  ${found}\n")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "the install in ${PREFIX} holds no libraries")
endif()
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "installed libraries carry test controls:\n${failures}")
endif()
message(STATUS "${count} installed libraries, none with test controls")
