# Installs the Debian packages that the build, every later step and the
# benchmark need, when missing.
set -euo pipefail
packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev   # build, sanitizers, fuzzing
  libgtest-dev                                      # tests
  clang-tidy clang-format cppcheck valgrind         # static and memory checks
  groff-base dpkg-dev lintian                       # manual page, package
  zlib1g                                            # floptool's one extra library
  strace                                            # tests, benchmark
  g++-mingw-w64-x86-64-posix googletest wine wine64 # Windows build, its tests
  unzip                                             # the Windows archive
  emscripten nodejs npm chromium                    # the web page, its tests
  fonts-ipafont-gothic                              # Japanese in its screenshots
)
missing=()
for package in "${packages[@]}"; do
  dpkg -s "${package}" >/dev/null 2>&1 || missing+=("${package}")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi
