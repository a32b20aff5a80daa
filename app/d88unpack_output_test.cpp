// End to end: how a file reaches the disk. A new file is written under its
// own name and removed when that fails; a file that had the name is replaced
// only by a whole one, written beside it under a temporary name first.
// strace makes one system call fail, and the run must leave nothing
// half-done. Each test checks stdout, stderr, the status and the whole tree
// around the work directory (testing/end_to_end.h).
#include <gtest/gtest.h>

#include <string>

#include "testing/end_to_end.h"
#include "testing/tool_output.h"

namespace {

using d88test::ranAs;
using d88test::Sandbox;
using d88test::TwoFiles;

// A file that cannot be finished (its creation, a write, its close or the
// rename that puts it in place fails) is reported with the system's reason
// and leaves nothing of itself: a file that had the name keeps its bytes,
// no temporary file stays behind, and the next file is written.
TEST(D88UnpackOutput, FileThatCannotBeFinishedLeavesNothingOfItself) {
  SKIP_UNLESS_POSIX("strace");
  SKIP_UNLESS_STRACE_TRACES();
  // A path as the tool names it, for the calls that take it, and in full,
  // for those that take its descriptor. With -D strace runs apart, so that
  // d88unpack keeps the shell's process id, which names the temporary file.
  const std::string newFile = "-P HELLO -P \"$(pwd -P)/HELLO\" ";
  const std::string temporary =
      "-D -P \".d88unpack-$$-1\" -P \"$(pwd -P)/.d88unpack-$$-1\" ";
  struct Case {
    const char* name;
    bool hadFile;        // whether HELLO exists before the run
    std::string strace;  // the options that make one call fail
    const char* reason;
  };
  const Case cases[] = {
      {"a new file cannot be created", false,
       newFile + "-e trace=openat -e inject=openat:error=EACCES:when=1",
       "cannot create: Permission denied"},
      {"a new file cannot be written", false,
       newFile + "-e trace=pwrite64 -e inject=pwrite64:error=EIO:when=1",
       "cannot write: Input/output error"},
      {"a new file cannot be closed", false,
       newFile + "-e trace=close -e inject=close:error=EIO:when=1",
       "cannot close: Input/output error"},
      {"the replacement cannot be written", true,
       temporary + "-e trace=pwrite64 -e inject=pwrite64:error=ENOSPC:when=1",
       "cannot write: No space left on device"},
      {"the replacement cannot be closed", true,
       temporary + "-e trace=close -e inject=close:error=EIO:when=1",
       "cannot close: Input/output error"},
      // rename on x86-64 and s390x, renameat on aarch64, which has no
      // rename: whichever the C library calls.
      {"the replacement cannot be put in place", true,
       "-e trace=rename,renameat,renameat2 "
       "-e inject=rename,renameat,renameat2:error=EIO:when=1",
       "cannot create: Input/output error"},
  };
  const TwoFiles two;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    Sandbox box;
    if (row.hadFile) {
      d88test::writeFile(box.work + "/HELLO", d88test::text("kept\n"));
    }
    const d88test::RunResult result = box.runTraced(
        row.strace, box.writeImage(d88test::build(two.disk.toImage())));
    d88test::Tree left =
        d88test::workHolding({{"DATA", d88test::blocksOf(two.disk, 11, 13)}});
    if (row.hadFile) left["work/HELLO"] = "file:kept\n";
    EXPECT_TRUE(ranAs(
        result, box.tree(),
        {two.listing, std::string("d88unpack: HELLO: ") + row.reason + "\n", 1,
         left}));
  }
}

// The temporary file's name may be taken (by a run that was killed, or by
// anyone): the next name is tried, and the file in the way is left alone.
TEST(D88UnpackOutput, TemporaryNameInUseIsPassedOver) {
  SKIP_UNLESS_POSIX("The shell's process id");
  const TwoFiles two;
  Sandbox box;
  d88test::writeFile(box.work + "/HELLO", d88test::text("kept\n"));
  const std::string pid = box.images.file("pid");
  // exec keeps the shell's process id, which names the temporary file.
  const d88test::RunResult result = box.shell(
      "printf %s $$ > \"$3\" && echo theirs > \".d88unpack-$$-1\" && "
      "exec \"$1\" \"$2\"",
      {box.writeImage(d88test::build(two.disk.toImage())), pid});
  d88test::Tree left = two.files();
  left["work/.d88unpack-" + d88test::readFile(pid) + "-1"] = "file:theirs\n";
  EXPECT_TRUE(ranAs(result, box.tree(), {two.listing, "", 0, left}));
}

// A run stopped by a signal (Ctrl+C, a closed terminal, a supervisor's
// TERM) while it writes a file stops once that file is whole: never a
// partial new file, never an old file lost or a temporary file left behind.
// strace sends SIGTERM as the file, or the temporary file beside the old
// one, is created. With -D it runs apart, so that d88unpack keeps the
// shell's process id and the temporary file's name is known.
TEST(D88UnpackOutput, StopSignalTakesEffectOnceTheFileIsWhole) {
  SKIP_UNLESS_POSIX("strace and signals");
  SKIP_UNLESS_STRACE_TRACES();
  const TwoFiles two;
  struct Case {
    const char* name;
    bool hadFile;         // whether HELLO exists before the run
    const char* created;  // the file whose creation brings the signal
  };
  const Case cases[] = {
      {"a new file", false, "HELLO"},
      {"a file replaced", true, ".d88unpack-$$-1"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    Sandbox box;
    if (row.hadFile) {
      d88test::writeFile(box.work + "/HELLO", d88test::text("kept\n"));
    }
    const std::string path = box.writeImage(d88test::build(two.disk.toImage()));
    const d88test::RunResult result = box.runTraced(
        "-D -P \"" + std::string(row.created) +
            "\" -e trace=openat -e inject=openat:signal=SIGTERM:when=1",
        path);
    EXPECT_EQ(result.status, 128 + 15);
    // Listing lines still in the output buffer go with the process; the
    // message that the image is recognised went out before any file was
    // created.
    EXPECT_EQ(result.out, d88test::kRecognised);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(d88test::sameTree(
        box.tree(), d88test::workHolding(
                        {{"HELLO", d88test::blocksOf(two.disk, 10, 10)}})));
  }
}

}  // namespace
