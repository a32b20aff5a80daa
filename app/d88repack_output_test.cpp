// End to end: how the new image reaches its name. It is written beside
// NEW-IMAGE under a temporary name, read back, and renamed over NEW-IMAGE
// only then: a write, close or rename that fails, a file-size limit or an
// image that does not read back as written leaves an existing NEW-IMAGE
// whole and nothing behind, a stop signal takes effect once the new image
// has its name, and a listing that cannot be written fails the run after it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/repack_test_fixture.h"
#include "testing/end_to_end.h"

namespace {

using d88test::build;
using d88test::Layout;
using d88test::pattern;
using d88test::ranAs;
using d88test::text;
using repacktest::baseDisk;
using repacktest::Bytes;
using repacktest::FileArg;
using repacktest::holding;
using repacktest::kBlock;
using repacktest::kNew;
using repacktest::padded;
using repacktest::Pc98Disk;
using repacktest::Sandbox;

// What NEW-IMAGE holds before a run that must keep it.
Bytes kept() { return text("the old image\n"); }

// Each row makes one system call on the temporary file fail; strace runs
// apart (-D), so that d88repack keeps the shell's process id, which names
// the temporary file.
TEST(D88RepackOutput, NewImageThatCannotBeFinishedLeavesNothingBehind) {
  SKIP_UNLESS_POSIX("strace");
  SKIP_UNLESS_STRACE_TRACES();
  const std::string temporary =
      "-D -P \".d88repack-$$-1\" -P \"$(pwd -P)/.d88repack-$$-1\" ";
  struct Case {
    const char* name;
    std::string strace;
    const char* reason;
  };
  const Case cases[] = {
      {"it cannot be created",
       temporary + "-e trace=openat -e inject=openat:error=EACCES:when=1",
       "cannot create: Permission denied"},
      {"it cannot be written",
       temporary + "-e trace=pwrite64 -e inject=pwrite64:error=ENOSPC:when=1",
       "cannot write: No space left on device"},
      {"a block cannot be written over the copy",
       temporary + "-e trace=pwrite64 -e inject=pwrite64:error=EIO:when=3",
       "cannot write: Input/output error"},
      {"it cannot be closed",
       temporary + "-e trace=close -e inject=close:error=EIO:when=1",
       "cannot close: Input/output error"},
      {"it cannot be put in place",
       "-e trace=rename,renameat,renameat2 "
       "-e inject=rename,renameat,renameat2:error=EIO:when=1",
       "cannot create: Input/output error"},
  };
  const Bytes image = build(baseDisk().toImage());
  const std::vector<FileArg> files = {{"MEMO", pattern(1500, 1)}};
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    Sandbox box;
    d88test::writeFile(box.work + "/" + kNew, kept());
    d88test::writeFile(box.work + "/MEMO", files[0].bytes);
    const d88test::RunResult result =
        box.runTraced(row.strace, {box.writeImage(image), kNew, "MEMO"},
                      d88test::Tool::kRepack);
    EXPECT_TRUE(
        ranAs(result, box.tree(),
              {"", "d88repack: new.d88: " + std::string(row.reason) + "\n", 1,
               holding(files, kept())}));
  }
}

// A new image longer than the file-size limit cannot be written: the one
// that had the name keeps its bytes.
TEST(D88RepackOutput, FileSizeLimitKeepsTheOldImage) {
  if (!d88test::fileSizeLimitWorks()) {
    GTEST_SKIP() << "A file-size limit is POSIX only";
  }
  Sandbox box;
  const std::string image = box.writeImage(build(baseDisk().toImage()));
  d88test::writeFile(box.work + "/" + kNew, kept());
  d88test::writeFile(box.work + "/MEMO", text("memo\n"));
  const d88test::RunResult result =
      box.repack({image, kNew, "MEMO"}, std::int64_t{64} * kBlock);
  EXPECT_TRUE(ranAs(result, box.tree(),
                    {"", "d88repack: new.d88: cannot write: File too large\n",
                     1, holding({{"MEMO", text("memo\n")}}, kept())}));
}

// Records that overlap: track 5's entry points into the data of sector 2
// of track 4 (block 21, under TAIL), where a record header for its sector 1
// lies. Writing TAIL's blocks overwrites that header, so that block 25 is no
// longer on the image: the new image does not read back as meant, and is
// not kept.
TEST(D88RepackOutput, ImageThatDoesNotReadBackAsWrittenIsNotKept) {
  Layout layout;
  Bytes image = build(baseDisk().toImage(), &layout);
  const std::size_t at = layout.records.at(4).at(1).data;
  const Bytes header = {2, 1, 1, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4};
  std::copy(header.begin(), header.end(),
            image.begin() + static_cast<std::ptrdiff_t>(at));
  d88test::putLe32(image, Layout::trackTableField(5),
                   static_cast<std::uint32_t>(at));
  const std::vector<FileArg> files = {{"TAIL", pattern(2 * kBlock, 5)}};
  Sandbox box;
  d88test::writeFile(box.work + "/" + kNew, kept());
  const d88test::RunResult result =
      repacktest::repackFiles(box, box.writeImage(image), files);
  EXPECT_TRUE(ranAs(result, box.tree(),
                    {"",
                     "d88repack: new.d88: does not read back as written "
                     "(block 0x0019), not written\n",
                     1, holding(files, kept())}));
}

// A listing nobody reads comes after the new image has its name: the image
// is kept, and the failure is reported. On POSIX the run is not ended by
// SIGPIPE.
TEST(D88RepackOutput, ListingWhoseReaderHasGoneKeepsTheNewImage) {
  const Pc98Disk base = baseDisk();
  const Bytes memo = pattern(1500, 1);
  Pc98Disk meant = base;
  meant.setExtent(2, 13, 14);
  meant.putBlocks(13, padded(memo));
  const std::vector<FileArg> files = {{"MEMO", memo}};
  Sandbox box;
  d88test::writeFile(box.work + "/MEMO", memo);
  d88test::RunOptions options;
  options.workDir = box.work;
  options.outputReaderGone = true;
  const d88test::RunResult result =
      d88test::runProgram({d88test::repackPath(),
                           box.writeImage(build(base.toImage())), kNew, "MEMO"},
                          options);
  // The reason is the C runtime's: on Windows its word for the closed pipe
  // varies (Wine's is EINVAL's).
  const std::string failure = "d88repack: cannot write the listing: ";
  if (d88test::isPosix()) {
    EXPECT_EQ(result.err, failure + std::strerror(EPIPE) + "\n");
  } else {
    EXPECT_TRUE(result.err.starts_with(failure)) << result.err;
    EXPECT_TRUE(result.err.ends_with("\n")) << result.err;
  }
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(
      d88test::sameTree(box.tree(), holding(files, build(meant.toImage()))));
}

// A stop signal that comes while the new image is written (here as its
// temporary file is created) takes effect once it has its name: whole, and
// nothing printed, since the lines follow the rename.
TEST(D88RepackOutput, StopSignalTakesEffectOnceTheNewImageIsWhole) {
  SKIP_UNLESS_POSIX("strace and signals");
  SKIP_UNLESS_STRACE_TRACES();
  const Pc98Disk base = baseDisk();
  const Bytes memo = pattern(1500, 1);
  Pc98Disk meant = base;
  meant.setExtent(2, 13, 14);
  meant.putBlocks(13, padded(memo));
  const std::vector<FileArg> files = {{"MEMO", memo}};
  Sandbox box;
  d88test::writeFile(box.work + "/" + kNew, kept());
  d88test::writeFile(box.work + "/MEMO", memo);
  const d88test::RunResult result = box.runTraced(
      "-D -P \".d88repack-$$-1\" -e trace=openat "
      "-e inject=openat:signal=SIGTERM:when=1",
      {box.writeImage(build(base.toImage())), kNew, "MEMO"},
      d88test::Tool::kRepack);
  EXPECT_TRUE(
      ranAs(result, box.tree(),
            {"", "", 128 + 15, holding(files, build(meant.toImage()))}));
}

}  // namespace
