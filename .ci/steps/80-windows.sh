# The Windows build: MinGW-w64 cross-builds the .exe files in build-windows/
# and Wine runs their tests (cmake --workflow --preset windows). The tests
# leave a wineserver running for the next run; it is stopped here.
set -euo pipefail
prefix="$(pwd)/build-windows/wine"
trap 'WINEPREFIX="${prefix}" wineserver -k 2>/dev/null || true' EXIT
cmake --workflow --preset windows --fresh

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
exit "${status}"
