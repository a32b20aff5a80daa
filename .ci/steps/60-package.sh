# Install, manual pages and Debian package, checked on the build of the test
# step (build/): the install puts both programs and both manual pages in
# place, the pages render without a warning, and the .deb holds them (the
# pages compressed) with the copyright file and the changelog, lintian
# reports nothing on it, and its unpacked programs extract the sample, put
# a changed file back and extract the new image as meant.
set -euo pipefail
build="${D88UNPACK_BUILD_DIR:-build}"
sample="${build}/sample.d88"

scratch="$(mktemp -d)"
trap 'rm -rf "${scratch}"' EXIT

programs=(d88unpack d88repack)

echo "--- manual pages"
for program in "${programs[@]}"; do
  warnings="$(groff -man -ww -z "man/${program}.1" 2>&1)"
  if [[ -n "${warnings}" ]]; then
    printf '%s\n' "${warnings}"
    echo "man/${program}.1 does not render cleanly" >&2
    exit 1
  fi
done

echo "--- install"
cmake --install "${build}" --prefix "${scratch}/prefix"
for program in "${programs[@]}"; do
  for file in "bin/${program}" "share/man/man1/${program}.1"; do
    [[ -f "${scratch}/prefix/${file}" ]] || { echo "not installed: ${file}" >&2; exit 1; }
  done
  [[ -x "${scratch}/prefix/bin/${program}" ]] || { echo "bin/${program} is not executable" >&2; exit 1; }
done
# The Debian copyright file and changelog are the package's alone.
[[ ! -e "${scratch}/prefix/share/doc" ]] || { echo "share/doc installed" >&2; exit 1; }

echo "--- package"
rm -f "${build}"/d88unpack_*.deb
(cd "${build}" && cpack -G DEB)
debs=("${build}"/d88unpack_*.deb)
[[ ${#debs[@]} -eq 1 && -f "${debs[0]}" ]] || { echo "expected one .deb in ${build}" >&2; exit 1; }
deb="${debs[0]}"
dpkg-deb -I "${deb}"
contents="$(dpkg-deb -c "${deb}")"
printf '%s\n' "${contents}"
for file in ./usr/bin/d88unpack ./usr/share/man/man1/d88unpack.1.gz \
  ./usr/bin/d88repack ./usr/share/man/man1/d88repack.1.gz \
  ./usr/share/doc/d88unpack/copyright ./usr/share/doc/d88unpack/changelog.gz; do
  grep -q " ${file}\$" <<<"${contents}" || { echo "not in the package: ${file}" >&2; exit 1; }
done
# The description names both programs.
description="$(dpkg-deb -f "${deb}" Description)"
for program in "${programs[@]}"; do
  grep -qw "${program}" <<<"${description}" ||
    { echo "the package's description does not name ${program}" >&2; exit 1; }
done
for field in Package:d88unpack Section:utils; do
  value="$(dpkg-deb -f "${deb}" "${field%%:*}")"
  [[ "${value}" == "${field#*:}" ]] || { echo "${field%%:*} is '${value}'" >&2; exit 1; }
done
[[ -n "$(dpkg-deb -f "${deb}" Maintainer)" && -n "$(dpkg-deb -f "${deb}" Description)" ]] ||
  { echo "the package lacks a maintainer or a description" >&2; exit 1; }
# The C++ runtime is linked in: the C library is the one dependency.
depends="$(dpkg-deb -f "${deb}" Depends)"
[[ "${depends}" =~ ^libc6( \(>= [0-9.]+\))?$ ]] || { echo "Depends is '${depends}'" >&2; exit 1; }

echo "--- lintian"
# Every tag fails the step, down to the pedantic ones: the package has none,
# and the info tags it once had (hardening, the .comment section) must not
# come back.
lintian --info --display-info --pedantic --fail-on error,warning,info,pedantic "${deb}"

echo "--- the unpacked package on the sample"
dpkg -x "${deb}" "${scratch}/root"
for program in "${programs[@]}"; do
  gzip -dc "${scratch}/root/usr/share/man/man1/${program}.1.gz" | cmp - "man/${program}.1" ||
    { echo "the packaged manual page differs from man/${program}.1" >&2; exit 1; }
done
sample="$(realpath "${sample}")"
mkdir "${scratch}/out"
status=0
(cd "${scratch}/out" && "${scratch}/root/usr/bin/d88unpack" "${sample}") || status=$?
[[ ${status} -eq 0 ]] || { echo "d88unpack exited with ${status}" >&2; exit 1; }
files="$(cd "${scratch}/out" && LC_ALL=C ls)"
# The sample holds the text files of sample/files/ and a table, SINTAB.
texts=(sample/files/*.txt)
texts=("${texts[@]##*/}")
texts=("${texts[@]%.txt}")
expected="$(printf '%s\n' "${texts[@]}" SINTAB | LC_ALL=C sort)"
[[ "${files}" == "${expected}" ]] || { echo "extracted: ${files}" >&2; exit 1; }
for name in "${texts[@]}"; do
  # Files are whole blocks: the text, then padding.
  size="$(stat -c %s "sample/files/${name}.txt")"
  cmp -n "${size}" "sample/files/${name}.txt" "${scratch}/out/${name}" ||
    { echo "${name} differs from sample/files/${name}.txt" >&2; exit 1; }
done

# The round trip: one extracted file changed (grown by a line, so that it
# takes another block), put back into a new image, which extracts as the
# old one but for that file, padded with zeros to whole blocks.
# The sample itself is never changed.
name="${texts[0]}"
printf 'a line added on the way back\n' >>"${scratch}/out/${name}"
sample_sum="$(sha256sum <"${sample}")"
status=0
(cd "${scratch}/out" &&
  "${scratch}/root/usr/bin/d88repack" "${sample}" ../new.d88 "${name}" >../repack.out) ||
  status=$?
[[ ${status} -eq 0 ]] || { echo "d88repack exited with ${status}" >&2; exit 1; }
[[ "$(sha256sum <"${sample}")" == "${sample_sum}" ]] ||
  { echo "d88repack changed the sample" >&2; exit 1; }
line="$(cat "${scratch}/repack.out")"
printf '%s\n' "${line}"
[[ "${line}" =~ ^${name}\ +START:[0-9a-f]{4}\ \ END:[0-9a-f]{4}\ \ SIZE:[0-9a-f]{4}\ \ (replaced|moved)$ ]] ||
  { echo "d88repack printed: ${line}" >&2; exit 1; }
mkdir "${scratch}/check"
(cd "${scratch}/check" && "${scratch}/root/usr/bin/d88unpack" ../new.d88 >../check.out) ||
  { echo "d88unpack of the new image failed" >&2; exit 1; }
# Its listing line is the one d88repack printed, without the word.
grep -qxF "${line%  *}" "${scratch}/check.out" ||
  { echo "the new image's listing lacks: ${line%  *}" >&2; exit 1; }
files="$(cd "${scratch}/check" && LC_ALL=C ls)"
[[ "${files}" == "${expected}" ]] || { echo "extracted from the new image: ${files}" >&2; exit 1; }
for file in ${expected}; do
  if [[ "${file}" == "${name}" ]]; then
    size="$(stat -c %s "${scratch}/out/${file}")"
    { cat "${scratch}/out/${file}"; head -c "$(((1024 - size % 1024) % 1024))" /dev/zero; } |
      cmp - "${scratch}/check/${file}" ||
      { echo "${file} is not as it was put back" >&2; exit 1; }
  else
    cmp "${scratch}/out/${file}" "${scratch}/check/${file}" ||
      { echo "${file} differs on the new image" >&2; exit 1; }
  fi
done
echo "package checks passed"
