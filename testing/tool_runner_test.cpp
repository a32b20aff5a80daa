// The runner itself, against a child that does what its arguments say
// (runner_child.h): the end-to-end tests trust it with every byte, the exit
// status, the working directory and the names of the files left behind.
#include "testing/tool_runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/runner_child.h"

namespace d88test {
namespace {

namespace fs = std::filesystem;

// Lowercase, two digits a byte, the form the child's fromHex reads back: "ab" gives "6162".
std::string hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

// Goes through buildPath, so that a path compiled in by a Linux cross build opens under Wine too.
std::string childPath() { return buildPath(D88UNPACK_RUNNER_CHILD); }

// The child's path goes first, as the program and as argv[0], then one argument per action.
RunResult runChild(const std::vector<std::string>& actions,
                   const std::string& workDir, int timeoutSeconds = 60) {
  std::vector<std::string> args = {childPath()};
  args.insert(args.end(), actions.begin(), actions.end());
  RunOptions options;
  options.workDir = workDir;
  options.timeoutSeconds = timeoutSeconds;
  return runProgram(args, options);
}

// awkward is given its length of 12 because the literal holds a NUL, which would end it otherwise.
// Each case checks both streams and the status exactly.
TEST(ToolRunner, PassesEveryByteAndTheStatus) {
  // What text mode would change or cut: CR LF, LF alone, NUL, Ctrl-Z (the
  // end of a text-mode read on Windows), bytes above 0x7F.
  const std::string awkward("\r\n|\n|\0|\x1A|\xFF\x83\x5C", 12);
  struct Case {
    const char* name;
    std::vector<std::string> actions;
    std::string out;
    std::string err;
    int status;
  };
  const Case cases[] = {
      {"nothing", {}, "", "", 0},
      {"lines end in LF alone",
       {"out:" + hex("one\ntwo\n")},
       "one\ntwo\n",
       "",
       0},
      {"bytes text mode would change",
       {"out:" + hex(awkward), "err:" + hex(awkward)},
       awkward,
       awkward,
       0},
      {"streams kept apart",
       {"out:" + hex("o1"), "err:" + hex("e1"), "out:" + hex("o2")},
       "o1o2",
       "e1",
       0},
      {"status 1", {"exit:1"}, "", "", 1},
      {"status 255 after output",
       {"out:" + hex("x"), "err:" + hex("y"), "exit:255"},
       "x",
       "y",
       255},
  };
  // A fresh ScratchDir per row, so a file that one case leaves cannot reach the next.
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    ScratchDir dir;
    const RunResult result = runChild(row.actions, dir.path());
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.status, row.status);
  }
}

TEST(ToolRunner, ReadsALargeOutputWhole) {
  // Over 3 MiB, many times the 64 KiB that one read takes on POSIX, and 17 bytes over so that the
  // last block is a short one.
  constexpr std::size_t kSize = 3 * 1024 * 1024 + 17;
  ScratchDir dir;
  const RunResult result =
      runChild({"bulk:" + std::to_string(kSize)}, dir.path());
  EXPECT_EQ(result.status, 0);
  ASSERT_EQ(result.out.size(), kSize);
  // EXPECT_TRUE on == rather than EXPECT_EQ, so a failure does not print megabytes of both
  // strings.
  EXPECT_TRUE(result.out == child::bulkBytes(kSize));
}

// Empty, spaced, quoted and backslashed arguments, which a Windows command line must quote and the
// child must unquote, and a tab and a newline, which must pass as they are.
TEST(ToolRunner, PassesArgumentsUnchanged) {
  const std::vector<std::string> args = {
      "args",         "",
      "two words",    "a \"quoted\" word",
      "back\\slash",  "trailing backslash\\",
      "\\\\\"",       "tab\tand\nnewline",
      "\xE3\x82\xBD",  // U+30BD, whose Shift_JIS second byte is 0x5C
  };
  ScratchDir dir;
  const RunResult result = runChild(args, dir.path());
  // args writes argv[0] first, which is the child's path as runChild passed it, then each
  // argument, each followed by its NUL.
  std::string expected = childPath() + '\0';
  for (const std::string& arg : args) expected += arg + '\0';
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.status, 0);
}

TEST(ToolRunner, RunsInTheWorkDirectoryWithNothingOnInput) {
  ScratchDir dir;
  const RunResult result = runChild(
      {"file:" + hex("made here") + ":" + hex("a\nb"), "stdin"}, dir.path());
  // The runner's standard input is empty, so stdin counts "0". The snapshot shows the file, with a
  // space in its name, in the work directory and nothing else.
  EXPECT_EQ(result.out, "0");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(snapshot(dir.path()),
            (std::map<std::string, std::string>{{"made here", "file:a\nb"}}));
}

TEST(ToolRunner, FindsARelativeProgramFromTheWorkDirectory) {
  const fs::path child = fsPath(childPath());
  RunOptions options;
  options.workDir = fromFsPath(child.parent_path());
  // Only the file name is passed, with the work directory as its parent, so the program is found
  // from there.
  const RunResult result = runProgram(
      {fromFsPath(child.filename()), "out:" + hex("found")}, options);
  EXPECT_EQ(result.out, "found");
  EXPECT_EQ(result.status, 0);
}

// A child still running at the timeout is ended with 142, as SIGALRM ends
// it on POSIX; what it wrote before stays.
TEST(ToolRunner, EndsAChildAtTheTimeout) {
  ScratchDir dir;
  // A one-second limit against a 60-second sleep; 142 is 128 plus 14, SIGALRM's number.
  const RunResult result =
      runChild({"out:" + hex("before"), "sleep:60"}, dir.path(), 1);
  EXPECT_EQ(result.status, 142);
  EXPECT_EQ(result.out, "before");
}

TEST(ToolRunner, ReportsAProgramThatCannotStart) {
  ScratchDir dir;
  RunOptions options;
  options.workDir = dir.path();
  const RunResult missing = runProgram({dir.file("missing.exe")}, options);
  EXPECT_EQ(missing.status, 127);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "");

  // A work directory that does not exist gives 126 from the runner, before the program is started.
  options.workDir = dir.file("no such folder");
  const RunResult noFolder = runProgram({childPath()}, options);
  EXPECT_EQ(noFolder.status, 126);
}

// A file named by the child from a directory entry's name comes back under
// that entry's disk name, whether that is the raw Shift_JIS bytes (POSIX)
// or their UTF-8 decoding (Windows).
TEST(ToolRunner, ListsFilesUnderTheirDiskNames) {
  struct Case {
    const char* name;
    std::string raw;
  };
  const Case cases[] = {
      {"ASCII", "HELLO"},
      {"0x5C second bytes: so, hyo", "\x83\x5C\x95\x5C"},
      {"half-width katakana", "\xB1\xB2\xB3"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const std::string name = diskName(row.raw);
    // On Windows diskName gives "" for bytes that do not decode, and a file with no name could not
    // be made.
    ASSERT_FALSE(name.empty());
    ScratchDir dir;
    const RunResult result =
        runChild({"file:" + hex(name) + ":" + hex("data")}, dir.path());
    EXPECT_EQ(result.status, 0);
    // list and snapshot must both give the name as diskName gives it, and readFile must open the
    // file by that name.
    EXPECT_EQ(dir.list(), std::vector<std::string>{name});
    EXPECT_EQ(snapshot(dir.path()),
              (std::map<std::string, std::string>{{name, "file:data"}}));
    EXPECT_EQ(readFile(dir.file(name)), "data");
  }
}

TEST(ToolRunner, SnapshotNamesNestedEntriesWithSlashes) {
  ScratchDir dir;
  const fs::path root = fsPath(dir.path());
  fs::create_directories(root / "d" / "e");
  fs::create_directory(root / "empty");
  // The child runs with d/e as its work directory for g, so that entry comes back as d/e/g. The
  // map's order puts d before d/e.
  ASSERT_EQ(runChild({"file:" + hex("f") + ":" + hex("1")}, dir.path()).status,
            0);
  ASSERT_EQ(
      runChild({"file:" + hex("g") + ":" + hex("2")}, dir.file("d/e")).status,
      0);
  EXPECT_EQ(snapshot(dir.path()), (std::map<std::string, std::string>{
                                      {"d", "dir"},
                                      {"d/e", "dir"},
                                      {"d/e/g", "file:2"},
                                      {"empty", "dir"},
                                      {"f", "file:1"},
                                  }));
  // list shows the top level only.
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"d", "empty", "f"}));
}

TEST(ToolRunner, ScratchDirTakesEverythingInItAlong) {
  fs::path root;
  {
    // The block ends the ScratchDir before the check, so its destructor has removed the nested
    // tree by then.
    ScratchDir dir;
    root = fsPath(dir.path());
    fs::create_directories(root / "a" / "b");
    ASSERT_EQ(
        runChild({"file:" + hex("x") + ":" + hex("1")}, dir.file("a/b")).status,
        0);
  }
  EXPECT_FALSE(fs::exists(root));
}

TEST(ToolRunner, ReadFileThrowsForAMissingFile) {
  ScratchDir dir;
  EXPECT_THROW(readFile(dir.file("missing")), std::runtime_error);
}

}  // namespace
}  // namespace d88test
