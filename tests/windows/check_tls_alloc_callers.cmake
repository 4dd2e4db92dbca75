# Reads the cross reference table of the DLL's linker map (MAP) and fails
# unless the thread runtime is the only caller of TlsAlloc in the DLL.
#
# dll_main.cpp defines the import slot TlsAlloc is called through and frees
# the first index taken through it when the DLL is unloaded, on the grounds
# that winpthread takes exactly one. Anything else that takes an index in
# this DLL breaks that: a call through the slot before winpthread's would
# have its index freed in place of winpthread's, and a direct call leaks.
# A thread_local with a destructor in the DLL's own code registers it
# through the C++ runtime's __cxa_thread_atexit, which takes a TLS index per
# key with GCC's win32 thread model and, with the posix one, a winpthread key
# and a reference that keeps the DLL loaded until the thread ends; it is
# refused as well.
#
# In the table a symbol's first file defines it and the files on the lines
# below it refer to it.
cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS "${MAP}")
  message(FATAL_ERROR "no linker map at ${MAP}")
endif()
file(STRINGS "${MAP}" lines)
list(FIND lines "Cross Reference Table" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${MAP} has no cross reference table (the DLL must be linked with --cref)")
endif()

set(watched "_imp__TlsAlloc@0" "TlsAlloc@0" "__cxa_thread_atexit")
set(symbol "")
set(files "")
set(faults "")
math(EXPR first "${start} + 1")
list(LENGTH lines count)
math(EXPR last "${count} - 1")

# Judges the symbol whose lines have just been read.
macro(judge_symbol)
  if(symbol IN_LIST watched)
    list(POP_FRONT files definer)
    if(symbol STREQUAL "_imp__TlsAlloc@0" AND NOT definer MATCHES "[(/]dll_main\\.cpp\\.obj\\)?$")
      list(APPEND faults "the TlsAlloc import slot comes from ${definer}, not from dll_main.cpp")
    endif()
    foreach(file IN LISTS files)
      # winpthread's thread.o takes its one index for its per-thread record.
      if(NOT (symbol MATCHES "TlsAlloc" AND file MATCHES "libwinpthread[^/]*-thread\\.o\\)$"))
        list(APPEND faults "${file} calls ${symbol}")
      endif()
    endforeach()
  endif()
endmacro()

foreach(index RANGE ${first} ${last})
  list(GET lines ${index} line)
  if(line MATCHES "^([^ ]+) +([^ ].*)$")
    judge_symbol()
    set(symbol "${CMAKE_MATCH_1}")
    set(files "${CMAKE_MATCH_2}")
  elseif(line MATCHES "^([^ ]+)$")
    # A name too long for its column has its files on the lines below.
    judge_symbol()
    set(symbol "${CMAKE_MATCH_1}")
    set(files "")
  elseif(line MATCHES "^ +([^ ].*)$")
    list(APPEND files "${CMAKE_MATCH_1}")
  endif()
endforeach()
judge_symbol()

string(FIND "${lines}" "_imp__TlsAlloc@0" slot)
if(slot EQUAL -1)
  message(FATAL_ERROR "${MAP} lists no TlsAlloc import slot: the check would read nothing")
endif()
if(faults)
  list(JOIN faults "\n  " listed)
  message(FATAL_ERROR "only the thread runtime may take a TLS index in the DLL; the map shows:\n  ${listed}")
endif()
message(STATUS "TlsAlloc is called only by winpthread, through the slot of dll_main.cpp")
