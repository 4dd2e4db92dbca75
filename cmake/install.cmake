# What `cmake --install` puts into a prefix: the headers under include/vantu,
# the shipped host libraries, the plug-in, the two programs, a CMake package
# and pkg-config files for apps, the Python package, the docs with the
# licence, and the man pages. Paths are fixed
# (lib, not a multiarch folder) so that the pkg-config files can find the
# prefix from their own place and a prefix can be moved as a whole.
include(CMakePackageConfigHelpers)

set(VANTU_CMAKE_PACKAGE_DIR lib/cmake/Vantu)
set(VANTU_DOC_DIR share/doc/vantu)

# <vantu/ipc.h>, for apps that speak the IPC library's C API themselves: the
# host's declarations (host/ipc.h) and what the library adds to read what
# arrives (sim/ipc/packet_info.h), in one header made from the two, so that
# neither is written twice and nothing else is needed beside it.
file(READ ${PROJECT_SOURCE_DIR}/host/ipc.h vantu_host_ipc)
file(READ ${PROJECT_SOURCE_DIR}/sim/ipc/packet_info.h vantu_packet_info)
string(REPLACE "#include \"host/ipc.h\"\n" "" vantu_packet_info "${vantu_packet_info}")
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/include/vantu/ipc.h
  CONTENT "/* Made by cmake/install.cmake from host/ipc.h and sim/ipc/packet_info.h. */\n${vantu_host_ipc}\n${vantu_packet_info}"
  @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/host/ipc.h ${PROJECT_SOURCE_DIR}/sim/ipc/packet_info.h)
install(FILES ${PROJECT_BINARY_DIR}/include/vantu/ipc.h ${PROJECT_BINARY_DIR}/include/vantu/version.h
  sim/app/vantu/app.h
  DESTINATION include/vantu)
# The C++ layer over <vantu/app.h>.
install(FILES sim/app/vantu/app_client.h DESTINATION include/vantu)

set_target_properties(vantuipc_shipped PROPERTIES EXPORT_NAME ipc)
# An app's C++ is compiled as C++17 at least, as the C++ layer over
# <vantu/app.h> needs; a C app's sources are not affected.
foreach(library IN ITEMS vantuipc_shipped vantuapp)
  set_property(TARGET ${library} APPEND PROPERTY INTERFACE_COMPILE_FEATURES cxx_std_17)
endforeach()
set_target_properties(vantuapp PROPERTIES
  EXPORT_NAME app
  VERSION ${PROJECT_VERSION}
  SOVERSION ${VANTU_SOVERSION}
  INSTALL_RPATH "\$ORIGIN")
install(TARGETS vantuipc_shipped vantuapp EXPORT VantuTargets
  RUNTIME DESTINATION bin
  LIBRARY DESTINATION lib
  ARCHIVE DESTINATION lib
  INCLUDES DESTINATION include)

if(NOT VANTU_APP_ONLY)
  # The host's own libraries are for vantu-host and the plug-in, not for
  # linking: no development link, no package target.
  set(host_libraries vantuhost_shipped)
  if(NOT WIN32)
    list(APPEND host_libraries vantuwin32_shipped)
  endif()
  install(TARGETS ${host_libraries}
    RUNTIME DESTINATION bin
    LIBRARY DESTINATION lib NAMELINK_SKIP
    ARCHIVE EXCLUDE_FROM_ALL)
  # The plug-in goes where a host looks for plug-ins, apart from the libraries.
  install(TARGETS vantusrv
    RUNTIME DESTINATION bin
    LIBRARY DESTINATION lib/vantu
    ARCHIVE EXCLUDE_FROM_ALL)
  install(TARGETS vantu-host vantu-app RUNTIME DESTINATION bin)
  set_target_properties(vantusrv PROPERTIES INSTALL_RPATH "\$ORIGIN/..")
  set_target_properties(vantu-host vantu-app PROPERTIES INSTALL_RPATH "\$ORIGIN/../lib")
  set_target_properties(${host_libraries} PROPERTIES INSTALL_RPATH "\$ORIGIN")

  install(FILES LICENSE README.md CHANGELOG.md DESTINATION ${VANTU_DOC_DIR})
  install(DIRECTORY docs/ DESTINATION ${VANTU_DOC_DIR})
  install(FILES examples/profile.json DESTINATION ${VANTU_DOC_DIR}/examples)
  install(DIRECTORY examples/app-cpp examples/app-c DESTINATION ${VANTU_DOC_DIR}/examples)

  # The Python package, where Python's own prefix layout puts it; it finds
  # libvantuapp in the lib folder of the prefix it lies in.
  if(NOT WIN32)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    set(VANTU_PYTHON_DIR lib/python${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}/site-packages)
    install(DIRECTORY python/vantu DESTINATION ${VANTU_PYTHON_DIR}
      FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
  endif()

  # Man pages from each program's --help, shaped by man/help_for_man, with
  # the examples and references of man/PROGRAM.h2m. A cross build cannot run
  # the programs.
  if(NOT CMAKE_CROSSCOMPILING)
    find_program(VANTU_HELP2MAN help2man REQUIRED)
    set(man_pages "")
    file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man)
    foreach(program IN ITEMS vantu-host vantu-app)
      if(program STREQUAL "vantu-host")
        set(summary "the stand-in messaging client that loads and drives the plug-in")
      else()
        set(summary "talk to the plug-in in a running vantu-host as an app does")
      endif()
      set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
      add_custom_command(OUTPUT ${page}
        COMMAND ${VANTU_HELP2MAN} --no-info --no-discard-stderr
                --version-string=${PROJECT_VERSION} --name=${summary}
                --include=${PROJECT_SOURCE_DIR}/man/${program}.h2m --output=${page}
                "${PROJECT_SOURCE_DIR}/man/help_for_man $<TARGET_FILE:${program}>"
        DEPENDS ${program} ${PROJECT_SOURCE_DIR}/man/help_for_man ${PROJECT_SOURCE_DIR}/man/${program}.h2m
        COMMENT "Man page of ${program}"
        VERBATIM)
      list(APPEND man_pages ${page})
    endforeach()
    add_custom_target(vantu_man_pages ALL DEPENDS ${man_pages})
    install(FILES ${man_pages} DESTINATION share/man/man1)
  endif()
endif()

install(EXPORT VantuTargets NAMESPACE Vantu:: DESTINATION ${VANTU_CMAKE_PACKAGE_DIR})
configure_package_config_file(cmake/VantuConfig.cmake.in ${PROJECT_BINARY_DIR}/VantuConfig.cmake
  INSTALL_DESTINATION ${VANTU_CMAKE_PACKAGE_DIR})
# Until 1.0 only releases of one minor version share their interfaces.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VantuConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VantuConfig.cmake ${PROJECT_BINARY_DIR}/VantuConfigVersion.cmake
  DESTINATION ${VANTU_CMAKE_PACKAGE_DIR})

foreach(package IN ITEMS vantu-ipc vantu-app)
  configure_file(cmake/${package}.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${package}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${package}.pc DESTINATION lib/pkgconfig)
endforeach()
