# The documents a Debian package must hold, made and installed when the
# component deb is installed, that is when cpack builds the package
# (cmake/Packaging.cmake sets the D88UNPACK_ variables first): the manual
# pages and the changelog compressed, and the copyright file. It checks first
# that the changelog's latest entry is for the version being packaged.

# The changelog's latest entry names the version the package is built as.
set(changelog "${CMAKE_CURRENT_LIST_DIR}/debian/changelog")
file(STRINGS "${changelog}" changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^d88unpack \\(${D88UNPACK_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog does not start with an entry "
    "for version ${D88UNPACK_VERSION}: ${changelog_head}")
endif()

# The copyright file in Debian's machine-readable format, made from LICENSE:
# its copyright line, and the licence text indented by one space, an empty
# line written as " .".
file(READ "${D88UNPACK_SOURCE_DIR}/LICENSE" license)
if(NOT license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(Permission is.*)$")
  message(FATAL_ERROR "LICENSE: no copyright line followed by the licence text")
endif()
set(copyright "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" license_text)
string(REPLACE "\n\n" "\n.\n" license_text "${license_text}")
string(REPLACE "\n" "\n " license_text " ${license_text}")
file(CONFIGURE OUTPUT "${D88UNPACK_WORK_DIR}/copyright" CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: d88unpack

Files: *
Copyright: @copyright@
License: Expat
@license_text@
" @ONLY)

# gzip -9n: maximum compression, and no file name or time stamp inside, so
# the same input gives the same bytes on every build.
find_program(gzip gzip)
if(NOT gzip)
  message(FATAL_ERROR "gzip is needed for the Debian package's manual pages "
    "and changelog")
endif()
set(man_pages "${D88UNPACK_SOURCE_DIR}/man/d88unpack.1"
  "${D88UNPACK_SOURCE_DIR}/man/d88repack.1")
foreach(source ${man_pages} "${changelog}")
  get_filename_component(name "${source}" NAME)
  file(COPY_FILE "${source}" "${D88UNPACK_WORK_DIR}/${name}")
  execute_process(COMMAND "${gzip}" -9nf "${D88UNPACK_WORK_DIR}/${name}"
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# file(INSTALL) puts DESTDIR (cpack's staging folder) in front.
file(INSTALL "${D88UNPACK_WORK_DIR}/copyright"
  "${D88UNPACK_WORK_DIR}/changelog.gz"
  DESTINATION "${CMAKE_INSTALL_PREFIX}/${D88UNPACK_DOC_DIR}")
file(INSTALL "${D88UNPACK_WORK_DIR}/d88unpack.1.gz"
  "${D88UNPACK_WORK_DIR}/d88repack.1.gz"
  DESTINATION "${CMAKE_INSTALL_PREFIX}/${D88UNPACK_MAN_DIR}")
