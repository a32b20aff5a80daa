# The tests on other machines, each cross-built by Debian's compilers
# without the sanitizers: i386 (32 bits: off_t, images of 2 GiB and more),
# s390x (big-endian) and aarch64. The x86-64 kernel runs the i386 programs
# itself; s390x and aarch64 run under qemu-user, registered with
# binfmt_misc here so that the tests can start the tool themselves, directly
# and through the shell, bash and strace (cmake/linux-cross.cmake says why).
# Then each build's sample, made by its own image builder, must be the
# bytes of the native one and extract alike: the same listing, the same
# files; and a changed file put back must give the same line and the same
# new image.
set -euo pipefail
source .ci/workflow.sh

if [[ ! -e /proc/sys/fs/binfmt_misc/register ]]; then
  mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
fi
for arch in s390x aarch64; do
  update-binfmts --enable "qemu-${arch}" 2>/dev/null ||
    { echo "cannot register qemu-${arch} with binfmt_misc" >&2; exit 1; }
done

# The native side is the test step's build, made here if this step runs
# alone.
[[ -f build/CMakeCache.txt ]] || cmake --preset test >/dev/null
cmake --build build --target d88unpack d88repack sample_image
root="$(pwd)"
sample="${root}/build/sample.d88"
scratch="$(mktemp -d)"
trap 'rm -rf "${scratch}"' EXIT
mkdir "${scratch}/native"
(cd "${scratch}/native" && "${root}/build/app/d88unpack" "${sample}" >../native.out)
# HELLO grown by a line, so that it takes another block.
mkdir "${scratch}/changed"
cp "${scratch}/native/HELLO" "${scratch}/changed/HELLO"
printf 'a line added on the way back\n' >>"${scratch}/changed/HELLO"
(cd "${scratch}/changed" &&
  "${root}/build/app/d88repack" "${sample}" ../native.d88 HELLO >../native-repack.out)
grep -qE '^HELLO .*  (replaced|moved)$' "${scratch}/native-repack.out" ||
  { echo "d88repack did not put HELLO back" >&2; exit 1; }

declare -A triple=([i386]=i686-linux-gnu [s390x]=s390x-linux-gnu
  [aarch64]=aarch64-linux-gnu)
for preset in i386 s390x aarch64; do
  echo "--- ${preset}"
  ci_workflow "${preset}" linux-cross
  cmp "${sample}" "build-${preset}/sample.d88"
  mkdir "${scratch}/${preset}"
  # qemu finds the target's C library through QEMU_LD_PREFIX.
  (cd "${scratch}/${preset}" &&
    QEMU_LD_PREFIX="/usr/${triple[${preset}]}" \
      "${root}/build-${preset}/app/d88unpack" "${sample}" >"../${preset}.out")
  cmp "${scratch}/native.out" "${scratch}/${preset}.out"
  diff -r "${scratch}/native" "${scratch}/${preset}"
  echo "the sample extracts alike on x86-64 and ${preset}"
  (cd "${scratch}/changed" &&
    QEMU_LD_PREFIX="/usr/${triple[${preset}]}" \
      "${root}/build-${preset}/app/d88repack" "${sample}" "../${preset}.d88" HELLO \
      >"../${preset}-repack.out")
  cmp "${scratch}/native-repack.out" "${scratch}/${preset}-repack.out"
  cmp "${scratch}/native.d88" "${scratch}/${preset}.d88"
  echo "a changed file goes back alike on x86-64 and ${preset}"
done
