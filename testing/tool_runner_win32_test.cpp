// What the runner does on Windows only: names decoded from code page 932,
// and no file-size limit.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "testing/tool_runner.h"

namespace d88test {
namespace {

TEST(ToolRunnerWin32, DiskNamesAreCodePage932DecodedToUtf8) {
  struct Case {
    const char* name;
    std::string raw;
    std::string utf8;  // "" when the bytes do not decode
  };
  const Case cases[] = {
      {"ASCII", "HELLO", "HELLO"},
      {"so: 83 5C", "\x83\x5C", "\xE3\x82\xBD"},
      {"hyo: 95 5C", "\x95\x5C", "\xE8\xA1\xA8"},
      {"half-width katakana a", "\xB1", "\xEF\xBD\xB1"},
      {"a backslash byte alone", "A\\B", "A\\B"},
      {"a lead byte at the end", "A\x81", ""},
      {"a lead byte before a space", "\x81 ", ""},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(diskName(row.raw), row.utf8);
  }
}

TEST(ToolRunnerWin32, RefusesAFileSizeLimit) {
  EXPECT_FALSE(fileSizeLimitWorks());
  ScratchDir dir;
  RunOptions options;
  options.workDir = dir.path();
  options.fileSizeLimit = 1024;
  EXPECT_THROW(runProgram({buildPath(D88UNPACK_RUNNER_CHILD)}, options),
               std::invalid_argument);
}

}  // namespace
}  // namespace d88test
