# The tests of a cross build: GoogleTest built for the target from its
# sources, and test programs run through CMAKE_CROSSCOMPILING_EMULATOR: Wine
# for Windows (cmake/mingw-w64-x86_64.cmake, cmake/wine-run), qemu-user for
# other Linux machines (cmake/linux-cross.cmake); none for i386, which the
# x86-64 kernel runs itself.
#
# The googletest package's libraries are for the build machine; its sources
# (Debian: googletest, in /usr/src/googletest) build for any target.
# cmake/Testing.cmake has checked that they are there.

# Only GoogleTest itself, not installed. Its headers count as system headers,
# as an installed GoogleTest's do, so that the project's warning flags do not
# apply to them.
set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)  # options taken from plain variables
set(BUILD_GMOCK OFF)
set(INSTALL_GTEST OFF)
add_subdirectory("${D88UNPACK_GOOGLETEST_SOURCE_DIR}"
  "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
unset(CMAKE_POLICY_DEFAULT_CMP0077)
# Compiled for debugging, as the test code is (cmake/Testing.cmake): its
# speed is no matter, and -O2 doubles its compile time.
foreach(name gtest gtest_main)
  target_compile_options(${name} PRIVATE
    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-Og>")
endforeach()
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

# The end-to-end tests start d88unpack and the runner's child themselves,
# directly and through /bin/sh, bash and strace; under qemu-user that works
# only where the kernel hands the target's programs to qemu (binfmt_misc,
# cmake/linux-cross.cmake says why). Without it they would all fail with
# status 127 or 126: this test says why at once.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_CROSSCOMPILING_EMULATOR)
  add_test(NAME target_programs_start_directly
    COMMAND /bin/sh -c [[
"$1" >/dev/null 2>&1
status=$?
[ "${status}" -eq 1 ] && exit 0
echo "$1 does not start as a program here (status ${status}): register" \
  "qemu-user-static with binfmt_misc (Debian: update-binfmts --enable)" >&2
exit 1]] sh $<TARGET_FILE:d88unpack>)
  set_tests_properties(target_programs_start_directly PROPERTIES
    ENVIRONMENT "QEMU_LD_PREFIX=${D88UNPACK_QEMU_LD_PREFIX}")
endif()
