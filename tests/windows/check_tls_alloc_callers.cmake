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
file(READ "${MAP}" map)
string(FIND "${map}" "\nCross Reference Table\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${MAP} has no cross reference table (the DLL must be linked with --cref)")
endif()
string(SUBSTRING "${map}" ${start} -1 table)

# The files listed for SYMBOL, the one that defines it first; empty when the
# link holds no such symbol.
function(files_of symbol out)
  string(REPLACE "." "\\." pattern "${symbol}")
  string(REPLACE "$" "\\$" pattern "${pattern}")
  # A name too long for its column has its first file on the next line.
  string(REGEX MATCH "\n${pattern}( +[^\n]+|\n +[^\n]+)(\n +[^\n]+)*" entry "${table}")
  string(REGEX REPLACE "^\n[^ ]+ *" "" entry "${entry}")
  string(REGEX REPLACE "\n +" ";" entry "${entry}")
  string(REGEX REPLACE "^;" "" entry "${entry}")
  set(${out} "${entry}" PARENT_SCOPE)
endfunction()

set(faults "")
files_of("_imp__TlsAlloc@0" slot_files)
if(NOT slot_files)
  message(FATAL_ERROR "${MAP} lists no TlsAlloc import slot: the check would read nothing")
endif()
list(POP_FRONT slot_files definer)
if(NOT definer MATCHES "[(/]dll_main\\.cpp\\.obj\\)?$")
  list(APPEND faults "the TlsAlloc import slot comes from ${definer}, not from dll_main.cpp")
endif()
files_of("TlsAlloc@0" thunk_files)
list(POP_FRONT thunk_files)
foreach(file IN LISTS slot_files thunk_files)
  # winpthread's thread.o takes its one index for its per-thread record.
  if(NOT file MATCHES "libwinpthread[^/]*-thread\\.o\\)$")
    list(APPEND faults "${file} calls TlsAlloc")
  endif()
endforeach()
files_of("__cxa_thread_atexit" atexit_files)
list(POP_FRONT atexit_files)
foreach(file IN LISTS atexit_files)
  list(APPEND faults "${file} registers a thread_local destructor (__cxa_thread_atexit)")
endforeach()

if(faults)
  list(JOIN faults "\n  " listed)
  message(FATAL_ERROR "only the thread runtime may take a TLS index in the DLL; the map shows:\n  ${listed}")
endif()
message(STATUS "TlsAlloc is called only by winpthread, through the slot of dll_main.cpp")
