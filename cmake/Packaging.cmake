# A Debian package of the tool and its manual page: `cpack -G DEB` in the
# build directory writes d88unpack_<version>_<arch>.deb there, under /usr.
#
# `cmake --install` installs the tool (component Unspecified) and the plain
# manual page (component man). The package takes the tool and, instead of the
# plain page, the component deb: the page compressed, the copyright file and
# the changelog, as Debian requires them. deb is left out of a plain install:
# those file names and formats are Debian's, and other systems place a
# licence and compress manual pages by their own rules.
include(GNUInstallDirs)

# On Windows a ZIP archive instead: `cpack -G ZIP` in the build directory
# writes d88unpack-<version>-win64.zip, a folder of the program, its README
# and its licence.
if(WIN32)
  install(FILES "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/LICENSE"
    DESTINATION . COMPONENT Unspecified)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME d88unpack)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_STRIP_FILES ON)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENTS_ALL Unspecified)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  include(CPack)
  return()
endif()

# gzip -9n: maximum compression, and no file name or time stamp inside, so
# the same input gives the same bytes on every build.
find_program(D88UNPACK_GZIP gzip)
set(debian_dir "${PROJECT_BINARY_DIR}/debian")
file(MAKE_DIRECTORY "${debian_dir}")
function(d88unpack_gzip source name)
  add_custom_command(
    OUTPUT "${debian_dir}/${name}.gz"
    COMMAND ${CMAKE_COMMAND} -E copy "${source}" "${debian_dir}/${name}"
    COMMAND "${D88UNPACK_GZIP}" -9nf "${debian_dir}/${name}"
    DEPENDS "${source}"
    COMMENT "Compressing ${name}"
    VERBATIM)
endfunction()

if(D88UNPACK_GZIP)
  d88unpack_gzip("${PROJECT_SOURCE_DIR}/man/d88unpack.1" d88unpack.1)
  d88unpack_gzip("${CMAKE_CURRENT_LIST_DIR}/debian/changelog" changelog)
  add_custom_target(debian_docs ALL DEPENDS
    "${debian_dir}/d88unpack.1.gz" "${debian_dir}/changelog.gz")
else()
  message(STATUS "No gzip: the Debian package lacks its manual page and changelog")
endif()

# The changelog's latest entry names the version the package is built as.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/debian/changelog" changelog_head
  LIMIT_COUNT 1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${CMAKE_CURRENT_LIST_DIR}/debian/changelog")
if(NOT changelog_head MATCHES "^d88unpack \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog does not start with an entry "
    "for version ${PROJECT_VERSION}: ${changelog_head}")
endif()

# The copyright file in Debian's machine-readable format, made from LICENSE:
# its copyright line, and the licence text indented by one space, an empty
# line written as " .".
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" license)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${PROJECT_SOURCE_DIR}/LICENSE")
if(NOT license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(Permission is.*)$")
  message(FATAL_ERROR "LICENSE: no copyright line followed by the licence text")
endif()
set(copyright "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" license_text)
string(REPLACE "\n\n" "\n.\n" license_text "${license_text}")
string(REPLACE "\n" "\n " license_text " ${license_text}")
file(CONFIGURE OUTPUT "${debian_dir}/copyright" CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: d88unpack

Files: *
Copyright: @copyright@
License: Expat
@license_text@
" @ONLY)

# A stripped install (the package's) also drops the compilers' .comment
# notes, as Debian's own packages do: they are of no use at run time. After
# the tool's install rule, which strips it (app/ is added before this file).
if(CMAKE_OBJCOPY)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/$<TARGET_FILE_NAME:d88unpack>\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()")
endif()

set(doc_dir "${CMAKE_INSTALL_DATADIR}/doc/d88unpack")
install(FILES "${debian_dir}/copyright" DESTINATION "${doc_dir}"
  COMPONENT deb EXCLUDE_FROM_ALL)
if(D88UNPACK_GZIP)
  install(FILES "${debian_dir}/changelog.gz" DESTINATION "${doc_dir}"
    COMPONENT deb EXCLUDE_FROM_ALL)
  install(FILES "${debian_dir}/d88unpack.1.gz"
    DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT deb EXCLUDE_FROM_ALL)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME d88unpack)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "d88unpack developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "list and extract the files of a PC-98 disk in a D88 image")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# One package of the two components.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified deb)

set(CPACK_DEBIAN_PACKAGE_NAME d88unpack)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "d88unpack developers <d88unpack@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The long description; CPack puts the summary above it and indents it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "d88unpack reads a D88 floppy-disk image of a PC-98 data disk (2DD or 2HD),
prints one line for every entry of the disk's own directory and writes each
entry's data, byte for byte, to a file of that name in the current
directory. It refuses names that would leave the current directory,
symbolic links, the image itself and extents off the disk.")
# The tool needs only the C library: the C++ runtime is linked in
# (app/CMakeLists.txt). dpkg-shlibdeps names the exact version where it is
# installed; without it, the version of the build machine's C library, the
# newest the tool can need.
find_program(D88UNPACK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(D88UNPACK_DPKG_SHLIBDEPS)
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

include(CPack)
