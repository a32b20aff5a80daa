// d88unpack: lists and extracts the files of a PC-98 disk stored in a D88
// image file. The Windows entry point.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "app/driver.h"

// The command line as typed: no wildcard expansion by the C runtime.
extern "C" {
int _dowildcard = 0;
}

namespace {

// The arguments the driver reads (the program name, the path and the two
// that are accepted and ignored), as UTF-8, so that any path survives: the
// image file is opened from it through the wide API. A command line holds at
// most 32767 UTF-16 units, each at most 3 bytes of UTF-8.
constexpr int kArguments = 4;
char bytes[3 * 32768 + kArguments];
char* arguments[kArguments + 1];

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Every byte as on other systems: no CR before LF, nothing translated.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);

  int used = 0;
  for (int i = 0; i < argc && i < kArguments; ++i) {
    const int room = static_cast<int>(sizeof bytes) - used;
    arguments[i] = bytes + used;
    const int length = WideCharToMultiByte(
        CP_UTF8, 0, argv[i], -1, bytes + used, room, nullptr, nullptr);
    // An argument that does not convert is taken as empty.
    if (length == 0) bytes[used] = '\0';
    used += length == 0 ? 1 : length;
  }
  return runDriver(argc, arguments);
}
