# The host's shared libraries are built twice from one list of sources: the
# build that is installed and shipped, and a build that also carries the test
# controls, which only tests link. Both have one file name and SONAME, so a
# plug-in loaded into a test process uses the build the test loaded.
#
# The plain name is the one everything links: it picks the testing build for
# a consumer whose VANTU_TEST_CONTROLS property is true (every target under
# tests/ and bench/ inherits it from its folder) and the shipped build for all
# others. The shipped builds live in <build>/shipped, so the testing builds sit
# beside the tests in <build>/bin and are what Windows loads there.
define_property(TARGET PROPERTY VANTU_TEST_CONTROLS INHERITED
  BRIEF_DOCS "Links the builds of the host libraries that carry the test controls"
  FULL_DOCS "See cmake/host_library.cmake")

set(VANTU_SHIPPED_DIR ${PROJECT_BINARY_DIR}/shipped)

# vantu_host_library(NAME SOURCES file... TEST_SOURCES file...)
# Defines NAME_shipped, NAME_testing (VANTU_TEST_CONTROLS defined) and NAME,
# and lists the builds in NAME_BUILDS for the caller to add to.
function(vantu_host_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;TEST_SOURCES" ${ARGN})
  add_library(${name}_shipped SHARED ${ARG_SOURCES})
  set_target_properties(${name}_shipped PROPERTIES
    OUTPUT_NAME ${name}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${VANTU_SOVERSION})
  add_library(${name} INTERFACE)
  # An app-only build has no tests.
  if(VANTU_APP_ONLY)
    target_link_libraries(${name} INTERFACE ${name}_shipped)
    set(${name}_BUILDS ${name}_shipped PARENT_SCOPE)
    return()
  endif()
  add_library(${name}_testing SHARED ${ARG_SOURCES} ${ARG_TEST_SOURCES})
  set_target_properties(${name}_testing PROPERTIES
    OUTPUT_NAME ${name}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${VANTU_SOVERSION})
  set_target_properties(${name}_shipped PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${VANTU_SHIPPED_DIR}
    LIBRARY_OUTPUT_DIRECTORY ${VANTU_SHIPPED_DIR}
    ARCHIVE_OUTPUT_DIRECTORY ${VANTU_SHIPPED_DIR})
  set_target_properties(${name}_testing PROPERTIES VANTU_TEST_CONTROLS ON)
  target_compile_definitions(${name}_testing PRIVATE VANTU_TEST_CONTROLS)
  set(${name}_BUILDS ${name}_shipped ${name}_testing PARENT_SCOPE)
  if(NOT WIN32)
    # Controls whose entry points are not exported are dropped, not just hidden.
    target_compile_options(${name}_shipped PRIVATE -ffunction-sections -fdata-sections)
    target_link_options(${name}_shipped PRIVATE LINKER:--gc-sections)
  endif()
  target_link_libraries(${name} INTERFACE
    $<IF:$<BOOL:$<TARGET_PROPERTY:VANTU_TEST_CONTROLS>>,${name}_testing,${name}_shipped>)
endfunction()
