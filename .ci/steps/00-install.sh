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
  ccache                                            # every build
  python3                                           # the clang-tidy cache
  g++-i686-linux-gnu libc6-dev-i386-cross           # i386 build,
  libc6-i386 lib32stdc++6 lib32gcc-s1               # its programs run here
  g++-s390x-linux-gnu libc6-dev-s390x-cross         # s390x and aarch64 builds,
  g++-aarch64-linux-gnu libc6-dev-arm64-cross
  qemu-user-static binfmt-support                   # their programs under qemu
  emscripten nodejs chromium                        # the web page, its tests
  fonts-ipafont-gothic                              # Japanese in its screenshots
)
missing=()
for package in "${packages[@]}"; do
  dpkg -s "${package}" >/dev/null 2>&1 || missing+=("${package}")
done
# npm: the machine's Node.js may bring its own (NodeSource's nodejs does, and
# conflicts with Debian's npm); Debian's only where there is none.
command -v npm >/dev/null 2>&1 || missing+=(npm)
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi
