// End to end: what d88repack refuses. Every FILE is checked and each one
// refused gets its line, in command-line order, so that one run names every
// problem; then the status is 1, nothing is printed on standard output and
// no new image is written, nor any file left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/repack_test_fixture.h"
#include "d88/system_error.h"
#include "testing/end_to_end.h"

namespace {

namespace fs = std::filesystem;
using d88test::build;
using d88test::pattern;
using d88test::ranAs;
using d88test::text;
using repacktest::baseDisk;
using repacktest::Bytes;
using repacktest::FileArg;
using repacktest::holding;
using repacktest::kBlock;
using repacktest::kNew;
using repacktest::Pc98Disk;
using repacktest::repackFiles;
using repacktest::Sandbox;

// The system's reasons: POSIX's errno values and Windows' error codes.
std::string notFound() { return d88::systemErrorText(2); }  // both 2
std::string isDirectory() {
  return d88::systemErrorText(d88test::isPosix() ? 21 : 5);  // EISDIR; denied
}

TEST(D88RepackRefusals, EveryRefusedFileIsNamedAndNothingIsWritten) {
  const Bytes x = text("x\n");
  struct Case {
    const char* name;
    std::vector<FileArg> files;
    std::string err;
    std::function<void(Pc98Disk&)> disk = nullptr;  // changes to the base
    bool posixOnly = false;
  };
  const Case cases[] = {
      {"names that cannot be an entry's",
       {{"TOOLONG", x},
        {"A B", x},
        {"sub/", {}, false},  // ends in a separator: no name
        {".", {}, false},
        {"..", {}, false},
        {"A\x01", x, false}},
       "d88repack: TOOLONG: name longer than 6 bytes, not put back\n"
       "d88repack: A B: name holds a space, not put back\n"
       "d88repack: : empty file name, not put back\n"
       "d88repack: .: unsafe file name, not put back\n"
       "d88repack: ..: unsafe file name, not put back\n"
       "d88repack: A\\x01: unsafe file name, not put back\n"},
      {"a name starting with the end mark's byte",
       {{"\xFF"
         "AB",
         x}},
       "d88repack: \xFF"
       "AB: name starts with 0xFF, which ends the directory, not put back\n",
       nullptr,
       true},
      {"files that cannot be read",
       {{"GONE", {}, false}, {"sub/DIR", {}, false}},
       "d88repack: GONE: cannot open: " + notFound() + "\n" +
           (d88test::isPosix()
                ? std::string("d88repack: DIR: is a directory, not put back\n")
                : "d88repack: DIR: cannot open: " + isDirectory() + "\n")},
      {"a name given twice, the first refused too",
       {{"MEMO", pattern(3 * kBlock, 1), false},
        {"b/MEMO", pattern(3 * kBlock, 2)}},
       "d88repack: MEMO: cannot open: " + notFound() +
           "\n"
           "d88repack: MEMO: named twice, not put back\n"},
      {"a name two entries carry",
       {{"POEM", x}},
       "d88repack: POEM: two directory entries carry this name, not put "
       "back\n",
       [](Pc98Disk& disk) { disk.addEntry("POEM", 30, 30); }},
      {"no room",
       {{"HUGE", pattern(761 * kBlock, 3)}, {"NOTE", pattern(3 * kBlock, 4)}},
       "d88repack: HUGE: no room: needs 761 blocks, at most 2 free in a "
       "row, not put back\n"
       "d88repack: NOTE: no room: needs 3 blocks, at most 2 free in a row, "
       "not put back\n",
       [](Pc98Disk& disk) { disk.addEntry("REST", 22, 769); }},
      {"no room for one block",
       {{"ONE", x}},
       "d88repack: ONE: no room: needs 1 block, at most 0 free in a row, not "
       "put back\n",
       [](Pc98Disk& disk) { disk.addEntry("ALL", 0, 0xFFFF); }},
      {"a full directory",
       {{"NEW", x}},
       "d88repack: NEW: directory is full, not added\n",
       [](Pc98Disk& disk) {
         for (int j = 4; j < 320; ++j)
           disk.addEntry("E" + std::to_string(j), 10, 9);
       }},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    if (row.posixOnly && !d88test::isPosix()) continue;
    Pc98Disk disk = baseDisk();
    if (row.disk) row.disk(disk);
    Sandbox box;
    fs::create_directories(d88test::fsPath(box.work + "/sub/DIR"));
    const std::string image = box.writeImage(build(disk.toImage()));
    const d88test::RunResult result = repackFiles(box, image, row.files);
    d88test::Tree left = holding(row.files, {});
    left["work/sub"] = "dir";
    left["work/sub/DIR"] = "dir";
    EXPECT_TRUE(ranAs(result, box.tree(), {"", row.err, 1, left}));
  }
}

// A FILE whose length or bytes cannot be read is refused with the
// system's reason, never put back as what little was read. strace makes
// the call on the FILE's descriptor fail: the second status call (the
// first tells a file from a stream) or the first read.
TEST(D88RepackRefusals, FileThatCannotBeReadIsRefused) {
  SKIP_UNLESS_POSIX("strace");
  SKIP_UNLESS_STRACE_TRACES();
  const std::string memo = "-P \"$(pwd -P)/MEMO\" ";
  struct Case {
    const char* name;
    std::string strace;
  };
  const Case cases[] = {
      {"its length",
       memo + "-e trace=%%stat -e inject=%%stat:error=EIO:when=2"},
      {"its bytes",
       memo + "-e trace=pread64 -e inject=pread64:error=EIO:when=1"},
  };
  const Bytes image = build(baseDisk().toImage());
  const std::vector<FileArg> files = {{"MEMO", pattern(1500, 1)}};
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    Sandbox box;
    d88test::writeFile(box.work + "/MEMO", files[0].bytes);
    const d88test::RunResult result =
        box.runTraced(row.strace, {box.writeImage(image), kNew, "MEMO"},
                      d88test::Tool::kRepack);
    EXPECT_TRUE(ranAs(result, box.tree(),
                      {"", "d88repack: MEMO: cannot read: Input/output error\n",
                       1, holding(files, {})}));
  }
}

// NEW-IMAGE is refused as d88unpack refuses a file it would overwrite, and
// the FILEs are still checked; an existing NEW-IMAGE is left as it was.
TEST(D88RepackRefusals, NewImageThatMustNotBeWrittenIsKept) {
  const Bytes image = build(baseDisk().toImage());
  const Bytes kept = text("kept\n");
  struct Case {
    const char* name;
    std::string newImage;  // in the work directory, where the image is
                           // disk.d88
    std::function<void(const std::string& work)> prepare;
    std::string reason;  // "" for a FILE refused alone
    bool posixOnly = false;
  };
  const Case cases[] = {
      {"the image itself", "disk.d88", [](const std::string&) {},
       "is the input image, not overwritten"},
      {"a hard link to the image", "hard.d88",
       [](const std::string& work) {
         fs::create_hard_link(d88test::fsPath(work + "/disk.d88"),
                              d88test::fsPath(work + "/hard.d88"));
       },
       "is the input image, not overwritten"},
      {"a directory", "dir.d88",
       [](const std::string& work) {
         fs::create_directory(d88test::fsPath(work + "/dir.d88"));
       },
       "cannot create: " + isDirectory()},
      {"a symbolic link", "link.d88",
       [&](const std::string& work) {
         d88test::writeFile(work + "/target.d88", kept);
         fs::create_symlink("target.d88", work + "/link.d88");
       },
       "is a symbolic link, not written", true},
      {"a FIFO", "fifo.d88",
       [](const std::string& work) { d88test::makeFifo(work + "/fifo.d88"); },
       "is not a regular file, not written", true},
      {"a file kept when a FILE is refused", kNew,
       [&](const std::string& work) {
         d88test::writeFile(work + "/" + kNew, kept);
       },
       ""},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    if (row.posixOnly && !d88test::isPosix()) continue;
    Sandbox box;
    d88test::writeFile(box.work + "/disk.d88", image);
    row.prepare(box.work);
    const d88test::Tree before = box.tree();
    const std::vector<FileArg> files = {{"MEMO", text("memo\n")},
                                        {"TOOLONG", text("x\n"), false}};
    const d88test::RunResult result =
        repackFiles(box, "disk.d88", files, row.newImage);
    d88test::Tree left = before;
    left["work/MEMO"] = "file:memo\n";
    std::string err;
    if (!row.reason.empty()) {
      err += "d88repack: " + row.newImage + ": ";
      err += row.reason + "\n";
    }
    err += "d88repack: TOOLONG: name longer than 6 bytes, not put back\n";
    EXPECT_TRUE(ranAs(result, box.tree(), {"", err, 1, left}));
  }
}

// The file that standard output goes to is never the new image.
TEST(D88RepackRefusals, ListingsOwnFileIsNotOverwritten) {
  Sandbox box;
  const std::string image = box.writeImage(build(baseDisk().toImage()));
  d88test::writeFile(box.work + "/MEMO", text("memo\n"));
  d88test::RunOptions options;
  options.workDir = box.work;
  options.outputFile = box.work + "/" + kNew;
  const d88test::RunResult result = d88test::runProgram(
      {d88test::repackPath(), image, kNew, "MEMO"}, options);
  EXPECT_TRUE(
      ranAs(result, box.tree(),
            {"",
             "d88repack: new.d88: is the listing's output, not "
             "overwritten\n",
             1, d88test::workHolding({{"MEMO", "memo\n"}, {kNew, ""}})}));
}

// Names are code page 932 on Windows: a FILE's Unicode name is put back in
// it, one with no exact code page 932 form is refused, and so is one that
// Windows' own rules refuse, which d88unpack could not extract there.
TEST(D88RepackWindows, NamesArePutBackInCodePage932) {
  SKIP_UNLESS_WINDOWS("Code page 932 names");
  const Pc98Disk base = baseDisk();
  const Bytes memo = text("memo\n");
  const std::vector<FileArg> files = {
      {"\xE3\x83\xA1\xE3\x83\xA2", memo},  // メモ: 83 81 83 82
      {"\xF0\x9F\x98\x80", memo, false},   // an emoji: none
      {"CON", memo, false},                // a device
      {"X.", memo, false},                 // Windows drops the dot
  };
  Sandbox box;
  const std::string image = box.writeImage(build(base.toImage()));
  const d88test::RunResult refused = repackFiles(box, image, files);
  EXPECT_TRUE(ranAs(
      refused, box.tree(),
      {"",
       "d88repack: \xF0\x9F\x98\x80: invalid Shift_JIS name, not put back\n"
       "d88repack: CON: unsafe file name, not put back\n"
       "d88repack: X.: unsafe file name, not put back\n",
       1, holding({files[0]}, {})}));

  // The name alone: put back in its code page 932 bytes.
  const d88test::RunResult result = repackFiles(box, image, {files[0]});
  Pc98Disk meant = base;
  meant.addEntry("\x83\x81\x83\x82", 18, 18);
  meant.putBlocks(18, repacktest::padded(memo));
  EXPECT_TRUE(ranAs(result, box.tree(),
                    {"\x83\x81\x83\x82    START:0012  END:0012  SIZE:0400  "
                     "added\n",
                     "", 0, holding({files[0]}, build(meant.toImage()))}));
}

// A FILE is put back under the name its folder stores, whatever case it
// was typed in: the file d88unpack wrote for MEMO replaces MEMO's blocks
// also when typed memo, rather than coming back as a second entry.
TEST(D88RepackWindows, NameIsTheOneTheFolderStores) {
  SKIP_UNLESS_WINDOWS("One file for names that differ only in case");
  const Pc98Disk base = baseDisk();
  const Bytes memo = text("memo\n");
  Sandbox box;
  const std::string image = box.writeImage(build(base.toImage()));
  d88test::writeFile(box.work + "/MEMO", memo);
  const d88test::RunResult result = box.repack({image, kNew, "memo"});
  Pc98Disk meant = base;
  meant.setExtent(2, 13, 13);
  meant.putBlocks(13, repacktest::padded(memo));
  EXPECT_TRUE(ranAs(result, box.tree(),
                    {"MEMO    START:000d  END:000d  SIZE:0400  replaced\n", "",
                     0, holding({{"MEMO", memo}}, build(meant.toImage()))}));
}

}  // namespace
