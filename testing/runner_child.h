// The program the runner's own test starts (tool_runner_test.cpp). It does
// what its arguments say, in order, so that the test can check every byte,
// the status and the directory the runner gives it:
//   out:HEX        writes the bytes to standard output
//   err:HEX        writes the bytes to standard error
//   bulk:N         writes bulkBytes(N) to standard output
//   file:HEX:HEX   writes a file in the working directory: the name's
//                  bytes (UTF-8 on Windows), then the contents
//   args           writes every argument, argv[0] first, each followed by a
//                  NUL byte, to standard output, and ends: the arguments
//                  after it are data
//   stdin          reads standard input to its end and writes the number of
//                  bytes, in decimal, to standard output
//   sleep:N        waits N seconds
//   exit:N         ends with status N
// It ends with status 0 after the last; 98 when a write fails, 99 for an
// argument it does not know.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace d88test::child {

// The actions; arguments as the runner passed them (UTF-8 on Windows).
int run(const std::vector<std::string>& args);

// Writes the bytes to standard output (stream 1) or standard error (2)
// exactly as they are, with no text-mode translation. runner_child_posix.cpp
// and runner_child_win32.cpp implement it, each with the program's entry
// point.
bool writeStream(int stream, const std::string& bytes);

// Deterministic bytes, every value from 0 to 255 among them.
inline std::string bulkBytes(std::size_t count) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i)
    bytes[i] = static_cast<char>((i * 7 + i / 256) % 256);
  return bytes;
}

}  // namespace d88test::child
