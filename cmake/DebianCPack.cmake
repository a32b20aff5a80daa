# Read by cpack when it packages (CPACK_PROJECT_CONFIG_FILE in
# cmake/Packaging.cmake): the package's dependency, the C library.
# dpkg-shlibdeps names the exact version where it is installed; without it,
# the version of the build machine's C library, the newest the tool can need.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
find_program(dpkg_shlibdeps dpkg-shlibdeps)
if(dpkg_shlibdeps)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  execute_process(COMMAND getconf GNU_LIBC_VERSION
    OUTPUT_VARIABLE glibc_version ERROR_QUIET)
  if(glibc_version MATCHES "^glibc ([0-9]+\\.[0-9]+)")
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${CMAKE_MATCH_1})")
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS libc6)
  endif()
endif()
