# The hardening Debian builds its own packages with, and lintian checks the
# .deb's binary for: a stack protector, fortified C library calls, a
# position-independent executable, and a read-only GOT (relro, bindnow).
# For every target, so that the tests run the code as it ships. Each flag
# only where the toolchain takes it; none on Windows, where MinGW's stack
# protector and fortified calls need libssp's DLL.
option(D88UNPACK_HARDENING "Build with the stack protector, _FORTIFY_SOURCE, PIE, relro and bindnow" ON)
if(NOT D88UNPACK_HARDENING OR WIN32 OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang|GNU")
  return()
endif()
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CheckPIESupported)

# Emscripten compiles the flag but cannot link it.
check_cxx_compiler_flag(-fstack-protector-strong D88UNPACK_HAVE_STACK_PROTECTOR)
if(D88UNPACK_HAVE_STACK_PROTECTOR AND NOT EMSCRIPTEN)
  add_compile_options(-fstack-protector-strong)
endif()

# Only where the build optimises: the C library's checks need it, and warn
# without it. Not under a sanitizer, which checks those calls itself, more
# closely. -U first, as some compilers define it already.
if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize=" AND NOT CMAKE_C_FLAGS MATCHES "-fsanitize=")
  set(optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  add_compile_options("$<${optimised}:-U_FORTIFY_SOURCE>" "$<${optimised}:-D_FORTIFY_SOURCE=2>")
endif()

check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

check_linker_flag(CXX "LINKER:-z,relro,-z,now" D88UNPACK_HAVE_RELRO_NOW)
if(D88UNPACK_HAVE_RELRO_NOW)
  add_link_options(LINKER:-z,relro,-z,now)
endif()
