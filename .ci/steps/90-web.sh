# The web page: `cmake --workflow --preset web` builds build-web/d88unpack.html
# with Debian's emscripten (its system libraries come prebuilt with the
# package, so nothing is compiled into a cache first), installs the npm
# packages of web/package-lock.json into build-web/ (npm ci), and runs the
# web tests: the compiled core against the native tool under Node.js, and
# the page in the system's chromium. Then clang-tidy on the sources only the
# web build compiles.
set -euo pipefail
source .ci/workflow.sh
ci_workflow web

echo "--- clang-tidy (web)"
# With the flags em++ adds itself (its target and system headers). Two
# checks are off here only: with Emscripten's headers clang-tidy 14 takes the
# extern arrays of extract.h for dynamically initialised statics, and sees
# exceptions in the image builder that the native run (30-static-analysis.sh)
# does not.
extra=()
for flag in $(NODE_PATH=/usr/share/nodejs em++ --cflags); do
  extra+=("--extra-arg=${flag}")
done
git ls-files '*_web*.cpp' 'web/*.cpp' |
  xargs .ci/tidy -p build-web --quiet --use-color=0 "${extra[@]}" \
    --checks=-bugprone-dynamic-static-initializers,-bugprone-exception-escape
ls -l build-web/d88unpack.html
