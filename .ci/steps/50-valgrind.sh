# valgrind memcheck on the sample extraction, and on d88repack putting a
# changed file of it back, with the build of the test step: any memory error
# or leak fails the step. The one block still reachable at
# exit is the C++ runtime's emergency exception pool (72 KiB, allocated at
# start-up by the statically linked libstdc++), so reachable blocks are
# reported but only definite and possible leaks count as errors.
set -euo pipefail
[[ -x build/app/d88unpack && -x build/app/d88repack && -f build/sample.d88 ]] ||
  cmake --build build --target d88unpack d88repack sample_image
tool="$(pwd)/build/app/d88unpack"
repack="$(pwd)/build/app/d88repack"
image="$(pwd)/build/sample.d88"
work="$(mktemp -d)"
trap 'rm -rf "${work}"' EXIT
memcheck() {
  valgrind --tool=memcheck --error-exitcode=1 --leak-check=full \
    --show-leak-kinds=all --errors-for-leak-kinds=definite,possible \
    --track-fds=yes --quiet "$@"
}
(cd "${work}" && memcheck "${tool}" "${image}")
ls -l "${work}"
# HELLO made longer than its one block, which MEMO's follows: it moves.
printf 'one more line\n%01024d' 0 >>"${work}/HELLO"
(cd "${work}" && memcheck "${repack}" "${image}" new.d88 HELLO MEMO)
echo "valgrind clean"
