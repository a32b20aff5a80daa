# The tests and GoogleTest, for the top-level project (CMakeLists.txt).
#
# BUILD_TESTING is CTest's switch. Left unset, it is on where GoogleTest is
# found and off, with a note, where it is not: the tool alone builds with a
# C++20 compiler, CMake and Ninja. Set on (-DBUILD_TESTING=ON, as the test
# preset does), it needs GoogleTest and says which package brings it.

# A cross build compiles GoogleTest for its target from the sources
# (cmake/CrossTesting.cmake); a native build uses the installed one.
if(CMAKE_CROSSCOMPILING)
  set(D88UNPACK_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH
      "GoogleTest's sources, built for the target of a cross build")
  if(EXISTS "${D88UNPACK_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt")
    set(googletest_found TRUE)
  else()
    set(googletest_found FALSE)
  endif()
  string(CONCAT googletest_missing "GoogleTest's sources in "
    "${D88UNPACK_GOOGLETEST_SOURCE_DIR} (Debian/Ubuntu: the googletest "
    "package; or set D88UNPACK_GOOGLETEST_SOURCE_DIR)")
else()
  find_package(GTest QUIET)
  set(googletest_found ${GTest_FOUND})
  string(CONCAT googletest_missing
    "GoogleTest (Debian/Ubuntu: libgtest-dev; Fedora: "
    "gtest-devel; macOS: brew install googletest)")
endif()

if(NOT DEFINED BUILD_TESTING)
  option(BUILD_TESTING "Build the tests (needs GoogleTest)" ${googletest_found})
  if(NOT googletest_found)
    message(STATUS "No ${googletest_missing}: building the tool without "
      "its tests")
  endif()
endif()
if(BUILD_TESTING AND NOT googletest_found)
  message(FATAL_ERROR "The tests need ${googletest_missing}. Install it, or "
    "configure with -DBUILD_TESTING=OFF to build the tool alone (the demo "
    "preset needs no GoogleTest).")
endif()

include(CTest)  # enable_testing() when BUILD_TESTING is on
if(BUILD_TESTING)
  if(CMAKE_CROSSCOMPILING)
    include(cmake/CrossTesting.cmake)
  endif()
  include(GoogleTest)
  # What every test program links in place of GoogleTest's main: the test
  # code itself (its checks, fixtures and GoogleTest's macros) is compiled
  # for debugging, -Og, in every build type, at half the compile time of
  # -O2 -g. What it tests, the libraries and the programs, keeps the build's
  # optimisation.
  add_library(d88unpack_test_main INTERFACE)
  target_link_libraries(d88unpack_test_main INTERFACE GTest::gtest_main)
  target_compile_options(d88unpack_test_main INTERFACE
    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-Og>")
endif()
