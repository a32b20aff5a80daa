// d88repack: puts changed files back into a copy of a D88 disk image. The
// Windows entry point.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "app/repack_driver.h"

// The command line as typed: no wildcard expansion by the C runtime.
extern "C" {
int _dowildcard = 0;
}

namespace {

// Every argument as UTF-8, so that any path survives: the files are opened
// from them through the wide API. A command line holds at most 32767 UTF-16
// units: each becomes at most 3 bytes of UTF-8, and each argument takes at
// least one unit and a space, or two quotes, besides its terminating byte.
constexpr int kMaxUnits = 32768;
constexpr int kMaxArguments = kMaxUnits / 2 + 1;
char bytes[3 * kMaxUnits + kMaxArguments];
char* arguments[kMaxArguments + 1];

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Every byte as on other systems: no CR before LF, nothing translated.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);

  int used = 0;
  int count = 0;
  for (; count < argc && count < kMaxArguments; ++count) {
    const int room = static_cast<int>(sizeof bytes) - used;
    arguments[count] = bytes + used;
    const int length = WideCharToMultiByte(
        CP_UTF8, 0, argv[count], -1, bytes + used, room, nullptr, nullptr);
    // An argument that does not convert is taken as empty.
    if (length == 0) bytes[used] = '\0';
    used += length == 0 ? 1 : length;
  }
  arguments[count] = nullptr;
  return runRepack(count, arguments);
}
