# Static analysis: clang-tidy (.clang-tidy) with the compile commands of
# build/ (of the windows preset for the Win32 sources), cppcheck, and the
# format check against .clang-format. Any finding fails the step.
set -euo pipefail
# The test step leaves build/compile_commands.json; configure alone if not.
[[ -f "${TIDY_BUILD_DIR:-build}"/compile_commands.json ]] || cmake --preset test >/dev/null

echo "--- clang-tidy"
# Every source with compile commands in build/: the tool, its tests, the
# test tools, the benchmark and the interop test. .ci/tidy runs clang-tidy
# on each (both cores), and skips a source whose inputs are what they were
# when it was last found clean (its cache says how).
git ls-files 'd88/*.cpp' 'extract/*.cpp' 'repack/*.cpp' 'app/*.cpp' \
  'sample/*.cpp' 'testing/*.cpp' 'bench/*.cpp' 'interop/*.cpp' \
  ':!:*_win32*' ':!:*_web*' |
  xargs .ci/tidy -p "${TIDY_BUILD_DIR:-build}" --quiet --use-color=0
# The Windows sources with the compile commands of the cross build,
# configured alone in a directory of its own (.ci/run runs this step beside
# the windows step, which configures build-windows/), clang told the target
# and where MinGW-w64's C++ headers are.
cmake --preset windows -B build-windows-tidy -DD88UNPACK_WERROR=ON >/dev/null
mingw_gcc="$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")"
git ls-files '*_win32*.cpp' |
  xargs .ci/tidy -p build-windows-tidy --quiet --use-color=0 \
    --extra-arg=--target=x86_64-w64-mingw32 --extra-arg=-nostdinc++ \
    --extra-arg=-isystem"${mingw_gcc}/include/c++" \
    --extra-arg=-isystem"${mingw_gcc}/include/c++/x86_64-w64-mingw32" \
    --extra-arg=-isystem"${mingw_gcc}/include/c++/backward"
# The web sources: .ci/steps/90-web.sh, with the web build's commands.
# The fuzz targets are configured only in the fuzz build: their flags here.
mapfile -t fuzz_sources < <(git ls-files 'fuzz/*.cpp')
.ci/tidy --quiet --use-color=0 "${fuzz_sources[@]}" -- -std=c++20 -I.

echo "--- cppcheck"
cppcheck --enable=warning,performance,portability --std=c++20 --language=c++ \
  --library=googletest --library=posix --inline-suppr --error-exitcode=1 \
  --quiet -I . \
  $(git ls-files 'd88/*.cpp' 'extract/*.cpp' 'repack/*.cpp' 'app/*.cpp' \
    'testing/*.cpp' 'fuzz/*.cpp' 'sample/*.cpp' 'bench/*.cpp' 'interop/*.cpp')
cppcheck --enable=warning,performance,portability --std=c11 --language=c \
  --library=posix --inline-suppr --error-exitcode=1 --quiet \
  $(git ls-files '*.c')

echo "--- clang-format"
git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run --Werror
echo "static analysis clean"
