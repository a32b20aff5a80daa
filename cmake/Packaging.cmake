# A Debian package of the two programs, d88unpack and d88repack, and their
# manual pages: `cpack -G DEB` in the build directory writes
# d88unpack_<version>_<arch>.deb there, under /usr.
#
# `cmake --install` installs the programs (component Unspecified) and the
# plain manual pages (component man). The package takes the programs and,
# instead of the plain pages, the component deb: the pages compressed, the
# copyright file and the changelog, as Debian requires them. deb is left out of a plain install:
# those file names and formats are Debian's, and other systems place a
# licence and compress manual pages by their own rules.
include(GNUInstallDirs)

# On Windows a ZIP archive instead: `cpack -G ZIP` in the build directory
# writes d88unpack-<version>-win64.zip, a folder of the two programs, the
# README and the licence.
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

# The Debian documents are made when the package is, by the install of the
# component deb (cmake/DebianDocs.cmake, which cpack runs): the changelog's
# check against the version and the copyright file made from LICENSE, so
# that neither a plain configure nor a build depends on them.
set(doc_dir "${CMAKE_INSTALL_DATADIR}/doc/d88unpack")
install(CODE "
  set(D88UNPACK_VERSION \"${PROJECT_VERSION}\")
  set(D88UNPACK_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
  set(D88UNPACK_WORK_DIR \"${PROJECT_BINARY_DIR}/debian\")
  set(D88UNPACK_DOC_DIR \"${doc_dir}\")
  set(D88UNPACK_MAN_DIR \"${CMAKE_INSTALL_MANDIR}/man1\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/DebianDocs.cmake\")"
  COMPONENT deb EXCLUDE_FROM_ALL)

# A stripped install (the package's) also drops the compilers' .comment
# notes, as Debian's own packages do: they are of no use at run time. After
# the programs' install rule, which strips them (app/ is added before this
# file).
if(CMAKE_OBJCOPY)
  foreach(program d88unpack d88repack)
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/$<TARGET_FILE_NAME:${program}>\"
          COMMAND_ERROR_IS_FATAL ANY)
      endif()")
  endforeach()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME d88unpack)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "d88unpack developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "extract and put back the files of a PC-98 disk in a D88 image")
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
# The long description; CPack puts the summary above it and indents it, an
# empty line written as " .".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "d88unpack reads a D88 floppy-disk image of a PC-98 data disk (2DD or 2HD),
prints one line for every entry of the disk's own directory and writes each
entry's data, byte for byte, to a file of that name in the current
directory. It refuses names that would leave the current directory,
symbolic links, the image itself and extents off the disk.

d88repack puts changed files back: it writes a copy of the image with each
file in its entry's blocks where it fits, else in free blocks, or as a new
entry. The image itself is never changed; the copy differs from it only in
the files' blocks and the directory, and takes its name only once it has
been read back as written.")
# The programs need only the C library: the C++ runtime is linked in
# (app/CMakeLists.txt). Which version, cpack works out when it packages
# (cmake/DebianCPack.cmake).
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/DebianCPack.cmake")

include(CPack)
