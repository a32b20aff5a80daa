# The tests of a cross build (the `windows` preset, cmake/mingw-w64-x86_64.cmake):
# GoogleTest built for the target from its sources, and test programs run
# through CMAKE_CROSSCOMPILING_EMULATOR (cmake/wine-run).

# The googletest package's libraries are for the build machine; its sources
# (Debian: googletest, in /usr/src/googletest) build for any target.
set(D88UNPACK_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest's sources, built for the target of a cross build")
if(NOT EXISTS "${D88UNPACK_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt")
  message(FATAL_ERROR "no GoogleTest sources in "
    "${D88UNPACK_GOOGLETEST_SOURCE_DIR}: install Debian's googletest package "
    "or set D88UNPACK_GOOGLETEST_SOURCE_DIR")
endif()
# Only GoogleTest itself, not installed. Its headers count as system headers,
# as an installed GoogleTest's do, so that the project's warning flags do not
# apply to them.
set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)  # options taken from plain variables
set(BUILD_GMOCK OFF)
set(INSTALL_GTEST OFF)
add_subdirectory("${D88UNPACK_GOOGLETEST_SOURCE_DIR}"
  "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
unset(CMAKE_POLICY_DEFAULT_CMP0077)
# The names find_package(GTest) gives on the build machine, which
# GoogleTest's own build defines too (1.11 on).
foreach(name gtest gtest_main)
  if(NOT TARGET GTest::${name})
    add_library(GTest::${name} ALIAS ${name})
  endif()
endforeach()

# gtest_discover_tests lists each test program's tests when CTest starts
# instead of right after the link: the build then runs nothing under Wine and
# a machine without Wine can still build, and the listing (about 0.05 s a
# program) finds the Wine prefix ready.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# The prefix is created during the build, beside the compilation, rather than
# by the first test program's listing, which has 5 s.
if(D88UNPACK_WINE_PREFIX)
  add_custom_command(
    OUTPUT "${D88UNPACK_WINE_PREFIX}/.ready"
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR}
    COMMENT "Creating the Wine prefix for the tests (about 10 s, once)"
    VERBATIM)
  add_custom_target(wine_prefix ALL DEPENDS "${D88UNPACK_WINE_PREFIX}/.ready")
endif()
