# vantu_warnings_as_errors(DIR...): every target built in the folders DIR and
# below them compiles with warnings as errors. The plug-in's own folders do,
# with every compiler the tree builds with; the stand-in host, the tests and
# the benchmarks keep warnings as warnings. `cmake --compile-no-warning-as-error`
# turns it off for a compiler that warns where these do not.
function(vantu_warnings_as_errors)
  foreach(dir IN LISTS ARGN)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(NOT type MATCHES "^(INTERFACE_LIBRARY|UTILITY)$")
        set_target_properties(${target} PROPERTIES COMPILE_WARNING_AS_ERROR ON)
      endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    if(subdirs)
      vantu_warnings_as_errors(${subdirs})
    endif()
  endforeach()
endfunction()
