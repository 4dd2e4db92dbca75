# The CTest fixture wine_desktop of a cross build run under wine: one test
# brings the build's wine up before the others and one brings it down after
# them (cmake/wine-desktop), so that `ctest` in the build folder needs no
# script around it. Every test that runs a program of the build names the
# fixture through VANTU_TEST_PROPERTIES (empty in native builds): the last
# test that does is what the fixture waits for before bringing wine down.

set(VANTU_TEST_PROPERTIES FIXTURES_REQUIRED wine_desktop)

# Making the prefix takes most of a minute on a busy machine.
add_test(NAME wine_desktop_up COMMAND ${CMAKE_CURRENT_LIST_DIR}/wine-desktop up ${CMAKE_BINARY_DIR})
add_test(NAME wine_desktop_down COMMAND ${CMAKE_CURRENT_LIST_DIR}/wine-desktop down ${CMAKE_BINARY_DIR})
set_tests_properties(wine_desktop_up PROPERTIES FIXTURES_SETUP wine_desktop TIMEOUT 300)
set_tests_properties(wine_desktop_down PROPERTIES FIXTURES_CLEANUP wine_desktop TIMEOUT 60)
