# vantu_rapidjson: Debian's header-only rapidjson-dev as a target to link. A
# cross compiler must not search the build machine's whole include folder, so
# it is given a folder that holds that library alone.
include_guard(GLOBAL)
find_path(VANTU_RAPIDJSON_INCLUDE_DIR rapidjson/document.h NO_CMAKE_FIND_ROOT_PATH REQUIRED)
if(CMAKE_CROSSCOMPILING)
  set(vantu_rapidjson_only ${CMAKE_BINARY_DIR}/rapidjson-include)
  file(MAKE_DIRECTORY ${vantu_rapidjson_only})
  file(CREATE_LINK ${VANTU_RAPIDJSON_INCLUDE_DIR}/rapidjson ${vantu_rapidjson_only}/rapidjson SYMBOLIC)
else()
  set(vantu_rapidjson_only ${VANTU_RAPIDJSON_INCLUDE_DIR})
endif()
add_library(vantu_rapidjson INTERFACE)
target_include_directories(vantu_rapidjson SYSTEM INTERFACE ${vantu_rapidjson_only})
# Debian's rapidjson adds an offset to its parse stack's null pointer before
# the first allocation, which clang's undefined-behaviour check reports on
# every parse.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND (VANTU_FUZZ OR VANTU_SANITIZE STREQUAL "address"))
  target_compile_options(vantu_rapidjson INTERFACE -fno-sanitize=pointer-overflow)
endif()
