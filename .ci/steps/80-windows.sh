# The Windows build: MinGW-w64 cross-builds the .exe files in build-windows/
# and Wine runs their tests (the windows preset). The tests leave a
# wineserver running for the next run; it is stopped here.
set -euo pipefail
source .ci/workflow.sh
prefix="$(pwd)/build-windows/wine"
# One wineserver for the whole step, stopped at its end. With the usual
# persistence of 60 s (cmake/wine-run), the server that the build starts
# with the prefix can run out just as a test program starts, when the rest
# of the build takes about that long; here it cannot.
export D88UNPACK_WINE_PERSIST=3600
WINEPREFIX="${prefix}" wineserver -k 2>/dev/null || true
trap 'WINEPREFIX="${prefix}" wineserver -k 2>/dev/null || true' EXIT
ci_workflow windows

# Static executables: none may need MinGW-w64's own runtime DLLs, which a
# Windows machine does not have.
status=0
while IFS= read -r exe; do
  if x86_64-w64-mingw32-objdump -p "${exe}" |
    grep -iE 'DLL Name: (libstdc\+\+|libgcc|libwinpthread)'; then
    echo "${exe} needs a MinGW-w64 runtime DLL" >&2
    status=1
  fi
done < <(find build-windows -name '*.exe' -not -path '*/wine/*' \
  -not -path '*/CMakeFiles/*')

# The sample extracts under Wine byte for byte as on Linux: the same
# listing, the same files; and a changed file put back gives the same line
# and the same new image. The Linux side is the test step's build, made
# here if this step runs alone.
[[ -f build/CMakeCache.txt ]] || cmake --preset test >/dev/null
cmake --build build --target d88unpack d88repack sample_image
scratch="$(mktemp -d)"
trap 'rm -rf "${scratch}"; WINEPREFIX="${prefix}" wineserver -k 2>/dev/null || true' EXIT
root="$(pwd)"
sample="${root}/build/sample.d88"
mkdir "${scratch}/linux" "${scratch}/windows"
(cd "${scratch}/linux" && "${root}/build/app/d88unpack" "${sample}" >../linux.out)
(cd "${scratch}/windows" &&
  "${root}/cmake/wine-run" "${prefix}" "${root}/build-windows/app/d88unpack.exe" \
    "${sample}" >../windows.out)
cmp "${scratch}/linux.out" "${scratch}/windows.out"
diff -r "${scratch}/linux" "${scratch}/windows"
echo "the sample extracts alike on Linux and under Wine"

# HELLO grown by a line (CR LF, as a Windows editor ends it), so that it
# takes another block.
mkdir "${scratch}/changed"
cp "${scratch}/linux/HELLO" "${scratch}/changed/HELLO"
printf 'a line added on Windows\r\n' >>"${scratch}/changed/HELLO"
(cd "${scratch}/changed" &&
  "${root}/build/app/d88repack" "${sample}" ../linux.d88 HELLO >../linux-repack.out)
(cd "${scratch}/changed" &&
  "${root}/cmake/wine-run" "${prefix}" "${root}/build-windows/app/d88repack.exe" \
    "${sample}" ../windows.d88 HELLO >../windows-repack.out)
cat "${scratch}/windows-repack.out"
grep -qE '^HELLO .*  (replaced|moved)$' "${scratch}/linux-repack.out" ||
  { echo "d88repack did not put HELLO back" >&2; exit 1; }
cmp "${scratch}/linux-repack.out" "${scratch}/windows-repack.out"
cmp "${scratch}/linux.d88" "${scratch}/windows.d88"
echo "a changed file goes back alike on Linux and under Wine"

# The archive for Windows users.
rm -f build-windows/d88unpack-*.zip
(cd build-windows && cpack -G ZIP)
unzip -l build-windows/d88unpack-*-win64.zip |
  grep -E ' d88unpack-[^/]+/(d88unpack\.exe|d88repack\.exe|README\.md|LICENSE)$' |
  wc -l | grep -qx 4 || { echo "the ZIP archive lacks a file" >&2; exit 1; }
exit "${status}"
