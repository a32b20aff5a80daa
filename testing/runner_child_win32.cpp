// The runner's test child on Windows: wmain (linked with -municode), so that
// the arguments arrive as the UTF-16 the runner passed, and WriteFile on the
// standard handles, below the C runtime's text mode.
#include "testing/runner_child.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

namespace d88test::child {

bool writeStream(int stream, const std::string& bytes) {
  const HANDLE handle =
      GetStdHandle(stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk =
        static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 65536));
    DWORD wrote = 0;
    if (WriteFile(handle, bytes.data() + done, chunk, &wrote, nullptr) == 0 ||
        wrote == 0)
      return false;
    done += wrote;
  }
  return true;
}

}  // namespace d88test::child

namespace {

std::string utf8(const wchar_t* wide) {
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return {};
  std::string bytes(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, bytes.data(), length, nullptr,
                      nullptr);
  bytes.pop_back();  // the terminating NUL
  return bytes;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(utf8(argv[i]));
  return d88test::child::run(args);
}
