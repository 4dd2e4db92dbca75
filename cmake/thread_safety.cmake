# vantu_thread_safety(TARGET...): clang checks each target's lock annotations
# (sim/base/thread_annotations.h) and fails the build on any finding. Other
# compilers see plain code and check nothing.
function(vantu_thread_safety)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    foreach(target IN LISTS ARGN)
      target_compile_options(${target} PRIVATE -Wthread-safety -Werror=thread-safety)
    endforeach()
  endif()
endfunction()
