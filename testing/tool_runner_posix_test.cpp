// The runner's POSIX-only facility: a file-size limit for the child.
#include <gtest/gtest.h>

#include <string>

#include "testing/tool_runner.h"

namespace d88test {
namespace {

TEST(ToolRunnerPosix, FileSizeLimitCutsAWrite) {
  ASSERT_TRUE(fileSizeLimitWorks());
  ScratchDir dir;
  RunOptions options;
  options.workDir = dir.path();
  options.fileSizeLimit = 1024;
  // 2048 bytes "ab" repeated, in hex.
  std::string contents;
  for (int i = 0; i < 1024; ++i) contents += "6162";
  const RunResult result = runProgram(
      {buildPath(D88UNPACK_RUNNER_CHILD), "file:66:" + contents}, options);
  EXPECT_EQ(result.status, 98);  // the child saw its write fail
  EXPECT_EQ(readFile(dir.file("f")).size(), 1024u);
}

}  // namespace
}  // namespace d88test
