// End to end: where the image comes from (any path and length, pipes and
// endless streams) and reads that fail.
// The built d88unpack runs on images made by the test builder in a fresh
// work directory; each test checks stdout, stderr, the status and the whole
// tree around the work directory (testing/end_to_end.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "testing/end_to_end.h"
#include "testing/tool_output.h"

namespace {

namespace fs = std::filesystem;
using d88test::blocksOf;
using d88test::Bytes;
using d88test::kBlock;
using d88test::kRecognised;
using d88test::kUnsupported;
using d88test::Pc98Disk;
using d88test::ranAs;
using d88test::sameTree;
using d88test::Sandbox;
using d88test::TwoFiles;
using d88test::workHolding;

// Any path names the image (the command line is taken whole, as UTF-16 on
// Windows), and a file of any length is read like any other: its length is
// a 64-bit value everywhere.
TEST(D88UnpackInput, ImageOfAnyNameAndLength) {
  struct Case {
    const char* name;
    const char* file;
    std::uintmax_t length;  // 0: the image's own
  };
  const Case cases[] = {
      {"spaces and Japanese in the path",
       "\xE3\x83\x87\xE3\x82\xA3\xE3\x82\xB9"
       "\xE3\x82\xAF 1.d88",  // ディスク 1
       0},
      // Negative as a signed 32-bit length.
      {"a file of 3 GiB", "big.d88", std::uintmax_t{3} << 30},
      // 100 bytes as an unsigned 32-bit length.
      {"a file of 4 GiB and 100 bytes", "big.d88",
       (std::uintmax_t{1} << 32) + 100},
  };
  const TwoFiles two;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    Sandbox box;
    const std::string path = box.images.file(row.file);
    d88test::writeFile(path, d88test::build(two.disk.toImage()));
    // Sparse: the bytes after the image read as zeros and take no room.
    if (row.length > 0) fs::resize_file(d88test::fsPath(path), row.length);
    const d88test::RunResult result = box.run({path});
    EXPECT_TRUE(ranAs(result, box.tree(), {two.listing, "", 0, two.files()}));
  }
}

// A pipe, a FIFO or a process substitution is read like the file itself, and
// the copy it is read from leaves nothing in the temporary directory.
TEST(D88UnpackInput, ImageThroughAPipeIsReadLikeAFile) {
  SKIP_UNLESS_POSIX("The shell with its pipes, FIFOs and process substitution");
  struct Case {
    const char* name;
    const char* script;  // $2 the image, $3 a path for a FIFO
  };
  const Case cases[] = {
      {"a pipe read as /dev/stdin", "cat \"$2\" | exec \"$1\" /dev/stdin"},
      {"a FIFO",
       "mkfifo \"$3\" && { cat \"$2\" > \"$3\" & } && exec \"$1\" \"$3\""},
      // The FIFO opens as descriptor 0 and is closed once copied: the
      // temporary file that replaces HELLO then gets descriptor 0.
      {"a FIFO, standard input closed, a file replaced",
       "echo old > HELLO && mkfifo \"$3\" && { cat \"$2\" > \"$3\" & } && "
       "exec \"$1\" \"$3\" <&-"},
      {"a process substitution",
       "exec bash -c 'exec \"$0\" <(cat \"$1\")' \"$1\" \"$2\""},
      // Copied as far as a record at a 32-bit offset reaches (2 GiB and
      // 64 KiB), no further; the zeros take no room.
      {"a disk, then zeros without end",
       "cat \"$2\" /dev/zero | exec \"$1\" /dev/stdin"},
  };
  const TwoFiles two;
  // Process substitution is bash's, which not every system has.
  const bool hasBash = Sandbox().shell("command -v bash", {}).status == 0;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    if (!hasBash &&
        std::string_view(row.script).find("bash") != std::string_view::npos) {
      continue;
    }
    Sandbox box;
    const d88test::ScratchDir temporary;
    const std::string path = box.writeImage(d88test::build(two.disk.toImage()));
    const d88test::RunResult result =
        box.shell(std::string("TMPDIR=\"$4\"; export TMPDIR; ") + row.script,
                  {path, box.images.file("fifo"), temporary.path()});
    EXPECT_TRUE(ranAs(result, box.tree(), {two.listing, "", 0, two.files()}));
    EXPECT_TRUE(temporary.list().empty());
  }
  if (!hasBash) GTEST_SKIP() << "No bash here for the process substitution";
}

// Offsets in an image are signed 32-bit values: a track's walk reads the
// records that start at or before 2^31 - 1, their data also past it, and
// ends at a record that would start past it. A stream, copied as far as such
// a record reaches (2 GiB and 64 KiB), then reads as the file does. Here the
// directory's first record starts at 2^31 - 16, and the first record of
// track 2, HELLO's sector, just below it holds 65,535 bytes: the directory's
// record lies in them after HELLO's 1024, and DATA's sectors follow them past
// 2^31 - 1, the last two also past the copy's end. The file is sparse, and
// the copy leaves the stream's zeros as holes.
TEST(D88UnpackInput, TracksNearTwoGigabytesAreReadFromAPipeAsFromTheFile) {
  SKIP_UNLESS_POSIX("The shell's pipes");
  constexpr std::uint32_t kDirectoryAt = 0x7FFFFFF0;
  constexpr std::uint32_t kFilesAt = kDirectoryAt - kBlock - 16;
  const TwoFiles two;
  d88test::Image image = two.disk.toImage();
  d88test::sector(image, 2, 1).data.resize(0xFFFF);
  d88test::Layout layout;
  const Bytes plain = d88test::build(image, &layout);
  image.trackOffsets[1] = kDirectoryAt;
  image.trackOffsets[2] = kFilesAt;
  image.diskSize = 0x7FFFFFFF;
  const Bytes start = d88test::build(image);

  Sandbox box;
  const std::string path = box.images.file("far.d88");
  {
    std::ofstream file(d88test::fsPath(path), std::ios::binary);
    file.write(reinterpret_cast<const char*>(start.data()),
               static_cast<std::streamsize>(start.size()));
    // Track t's records, as the plain image holds them, moved to `to`.
    const auto move = [&](int track, std::uint32_t to) {
      const std::size_t from = layout.records.at(track).front().header;
      const std::size_t end = layout.records.at(track + 1).front().header;
      file.seekp(std::streamoff{to});
      file.write(reinterpret_cast<const char*>(plain.data() + from),
                 static_cast<std::streamsize>(end - from));
    };
    move(2, kFilesAt);
    move(1, kDirectoryAt);
    ASSERT_TRUE(file.good());
  }
  struct Case {
    const char* name;
    const char* script;  // $2 the image
  };
  const Case cases[] = {
      {"the file", "exec \"$1\" \"$2\""},
      {"a pipe read as /dev/stdin", "cat \"$2\" | exec \"$1\" /dev/stdin"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    fs::remove_all(box.work);
    fs::create_directory(box.work);
    const d88test::RunResult result = box.shell(row.script, {path});
    EXPECT_TRUE(ranAs(result, d88test::snapshot(box.work),
                      {two.listing,
                       "d88unpack: DATA: blocks 0x000b-0x000d are not on the "
                       "image, written as zeros\n",
                       1,
                       {{"HELLO", "file:" + blocksOf(two.disk, 10, 10)},
                        {"DATA", "file:" + std::string(3 * kBlock, '\0')}}}));
  }
}

// A stream is copied only as far as the answer can change: one whose first
// header is not a 2DD or 2HD header is refused at once, however long it runs.
TEST(D88UnpackInput, StreamThatCannotHoldADiskIsRefusedAtOnce) {
  SKIP_UNLESS_POSIX("The shell with /dev/zero");
  const TwoFiles two;
  Bytes header = d88test::build(two.disk.toImage());
  header.resize(0x2B0);
  header[0x1B] = 0x30;  // other media
  struct Case {
    const char* name;
    std::string script;
  };
  const Case cases[] = {
      {"zeros without end", "exec \"$1\" /dev/zero"},
      {"another media, then zeros without end",
       "cat \"$2\" /dev/zero | exec \"$1\" /dev/stdin"},
      {"a stream ending inside the first header",
       "head -c 600 \"$2\" | exec \"$1\" /dev/stdin"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    Sandbox box;
    d88test::RunOptions options;
    options.timeoutSeconds = 20;
    const d88test::RunResult result =
        box.shell(row.script, {box.writeImage(header)}, options);
    EXPECT_TRUE(ranAs(result, box.tree(),
                      {"", std::string(kUnsupported), 1, workHolding({})}));
  }
}

// A copy that cannot be made is a read that failed, with the system's reason.
TEST(D88UnpackInput, StreamThatCannotBeCopiedIsReported) {
  SKIP_UNLESS_POSIX("The shell with a file-size limit");
  const TwoFiles two;
  struct Case {
    const char* name;
    const char* tmpdir;
    std::int64_t fileSizeLimit;
    const char* reason;
  };
  const Case cases[] = {
      {"no temporary directory", "/nonexistent/d88unpack-test", -1,
       "No such file or directory"},
      {"a copy larger than the file-size limit", nullptr, 64 * 1024,
       "File too large"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    Sandbox box;
    d88test::writeFile(box.work + "/HELLO", d88test::text("kept\n"));
    d88test::RunOptions options;
    options.fileSizeLimit = row.fileSizeLimit;
    const d88test::RunResult result = box.shell(
        "[ -n \"$3\" ] && { TMPDIR=\"$3\"; export TMPDIR; }; "
        "cat \"$2\" | exec \"$1\" /dev/stdin",
        {box.writeImage(d88test::build(two.disk.toImage())),
         row.tmpdir != nullptr ? row.tmpdir : ""},
        options);
    EXPECT_TRUE(ranAs(result, box.tree(),
                      {"",
                       std::string("d88unpack: /dev/stdin: cannot read: ") +
                           row.reason + "\n",
                       1, workHolding({{"HELLO", "kept\n"}})}));
  }
}

// A read the system refuses (a failing disk or card reader) stops the run
// before any file is written, wherever it strikes, and is not taken for the
// end of the file. strace makes the nth read of the image fail.
TEST(D88UnpackInput, ReadErrorStopsTheRunBeforeAnyFileIsWritten) {
  SKIP_UNLESS_POSIX("strace");
  SKIP_UNLESS_STRACE_TRACES();
  const TwoFiles two;
  struct Case {
    const char* name;
    int failingRead;  // which pread64 of the image fails
    bool recognised;  // whether the run got as far as the media check
  };
  const Case cases[] = {
      {"the scan of the image headers", 1, false},
      {"the selection of the first image", 2, false},
      {"the assembly of the disk", 3, true},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    Sandbox box;
    d88test::writeFile(box.work + "/HELLO", d88test::text("kept\n"));
    const std::string path = box.writeImage(d88test::build(two.disk.toImage()));
    const d88test::RunResult result = box.runTraced(
        "-P \"$2\" -e trace=pread64 -e inject=pread64:error=EIO:when=" +
            std::to_string(row.failingRead),
        path);
    EXPECT_TRUE(
        ranAs(result, box.tree(),
              {row.recognised ? std::string(kRecognised) : "",
               "d88unpack: " + path + ": cannot read: Input/output error\n", 1,
               workHolding({{"HELLO", "kept\n"}})}));
  }
}

// A read of a stream that fails stops the run before any file is written,
// and the copy leaves nothing in the temporary directory. strace makes the
// nth read of a FIFO fail.
TEST(D88UnpackInput, StreamReadErrorStopsTheRunBeforeAnyFileIsWritten) {
  SKIP_UNLESS_POSIX("FIFOs and strace");
  SKIP_UNLESS_STRACE_TRACES();
  const TwoFiles two;
  for (const int failing : {1, 2}) {  // the first read, and one after it
    SCOPED_TRACE("read " + std::to_string(failing));
    Sandbox box;
    const d88test::ScratchDir temporary;
    d88test::writeFile(box.work + "/HELLO", d88test::text("kept\n"));
    const std::string fifo = box.images.file("fifo");
    const d88test::RunResult result = box.shell(
        "TMPDIR=\"$4\"; export TMPDIR; mkfifo \"$3\" && "
        "{ cat \"$2\" > \"$3\" & } && " +
            d88test::underStrace(
                "-P \"$3\" -e trace=read -e inject=read:error=EIO:when=" +
                std::to_string(failing)) +
            " \"$3\"",
        {box.writeImage(d88test::build(two.disk.toImage())), fifo,
         temporary.path()});
    EXPECT_TRUE(
        ranAs(result, box.tree(),
              {"", "d88unpack: " + fifo + ": cannot read: Input/output error\n",
               1, workHolding({{"HELLO", "kept\n"}})}));
    EXPECT_TRUE(temporary.list().empty());
  }
}

// A read or a write that the system cuts short is carried on where it
// stopped, for the rest and no more. strace makes a call say it moved 26
// bytes and move none: bytes that are zeros in the image (at its start, the
// disk's name and reserved bytes), so that the run must give exactly what a
// plain one gives.
TEST(D88UnpackInput, ReadOrWriteCutShortIsCarriedOnWhereItStopped) {
  SKIP_UNLESS_POSIX("strace");
  SKIP_UNLESS_STRACE_TRACES();
  const TwoFiles two;
  // A stream of more than one window (64 KiB) whose second window starts
  // with zeros, cut 100 bytes into a sector of the file FAR: a write that
  // asked for more than the rest would add what the window held before.
  Pc98Disk disk;
  disk.addFile("NEAR", d88test::pattern(5 * kBlock, 1));  // blocks 10..14
  disk.putBlocks(70, d88test::pattern(3 * kBlock, 2));
  disk.addEntry("FAR", 70, 72);  // track 14
  d88test::Layout layout;
  Bytes cut = d88test::build(disk.toImage(), &layout);
  cut.resize(layout.records.at(14).at(1).data + 100);
  constexpr std::size_t kWindow = 64 * 1024;
  ASSERT_GT(cut.size(), kWindow + 26);
  ASSERT_EQ(std::count(cut.begin() + kWindow, cut.begin() + kWindow + 26, 0),
            26);
  std::string far = blocksOf(disk, 70, 72);
  std::fill(far.begin() + kBlock + 100, far.end(), '\0');

  // The two files, with data no entry covers around the end of the first
  // window: a read that asked for more than the rest would spill it.
  Pc98Disk filled = two.disk;
  filled.putBlocks(55, d88test::pattern(15 * kBlock, 3));  // blocks 55..69

  struct Case {
    const char* name;
    Bytes image;
    std::string script;  // $2 the image
    d88test::Expected expected;
  };
  const Case cases[] = {
      {"the first read of the image",
       d88test::build(filled.toImage()),
       d88test::underStrace(
           "-P \"$2\" -e trace=pread64 -e inject=pread64:retval=26:when=1") +
           " \"$2\"",
       {two.listing, "", 0, two.files()}},
      {"the first write of a stream's copy",
       d88test::build(two.disk.toImage()),
       "cat \"$2\" | " +
           d88test::underStrace(
               "-e trace=pwrite64 -e inject=pwrite64:retval=26:when=1") +
           " /dev/stdin",
       {two.listing, "", 0, two.files()}},
      {"the write of a stream's second window",
       cut,
       "cat \"$2\" | " +
           d88test::underStrace(
               "-e trace=pwrite64 -e inject=pwrite64:retval=26:when=2") +
           " /dev/stdin",
       {std::string(kRecognised) + "NEAR    START:000a  END:000e  SIZE:1400\n" +
            "FAR     START:0046  END:0048  SIZE:0c00\n",
        "d88unpack: FAR: blocks 0x0047-0x0048 are not on the image, written "
        "as zeros\n",
        1, workHolding({{"NEAR", blocksOf(disk, 10, 14)}, {"FAR", far}})}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    Sandbox box;
    const d88test::RunResult result =
        box.shell(row.script, {box.writeImage(row.image)});
    EXPECT_TRUE(ranAs(result, box.tree(), row.expected));
  }
}

// Where the temporary directory cannot hold a file without a name (O_TMPFILE
// refused as not supported there), a stream's copy is a named file, removed
// at once; any other refusal is a read that failed.
TEST(D88UnpackInput, StreamCopyWhereFilesWithoutANameAreRefused) {
  SKIP_UNLESS_POSIX("strace");
  SKIP_UNLESS_STRACE_TRACES();
  struct Case {
    const char* name;    // the error of the open with O_TMPFILE
    const char* reason;  // the read's failure, or none
  };
  const Case cases[] = {
      {"EOPNOTSUPP", nullptr},  // the file system has no unnamed files
      {"EISDIR", nullptr},      // the kernel does not know O_TMPFILE
      {"EINVAL", nullptr},
      {"EACCES", "Permission denied"},
  };
  const TwoFiles two;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    Sandbox box;
    const d88test::ScratchDir temporary;
    const d88test::RunResult result = box.shell(
        "TMPDIR=\"$3\"; export TMPDIR; cat \"$2\" | " +
            d88test::underStrace(
                std::string(
                    "-P \"$3\" -e trace=openat -e inject=openat:error=") +
                row.name + ":when=1") +
            " /dev/stdin",
        {box.writeImage(d88test::build(two.disk.toImage())), temporary.path()});
    if (row.reason == nullptr) {
      EXPECT_TRUE(ranAs(result, box.tree(), {two.listing, "", 0, two.files()}));
    } else {
      EXPECT_TRUE(ranAs(result, box.tree(),
                        {"",
                         std::string("d88unpack: /dev/stdin: cannot read: ") +
                             row.reason + "\n",
                         1, workHolding({})}));
    }
    EXPECT_TRUE(temporary.list().empty());
  }
}

// A stream refused at its first header is read no further: the producer
// finds no reader for what it writes after the header. The pause lets the
// header arrive on its own.
TEST(D88UnpackInput, StreamRefusedAtItsHeaderIsReadNoFurther) {
  SKIP_UNLESS_POSIX("The shell's pipes");
  const TwoFiles two;
  Bytes header = d88test::build(two.disk.toImage());
  header.resize(0x2B0);
  header[0x1B] = 0x30;  // other media
  Sandbox box;
  const std::string whole = box.images.file("whole");
  const d88test::RunResult result = box.shell(
      "{ cat \"$2\"; sleep 0.2; "
      "head -c 4194304 /dev/zero && echo written > \"$3\"; } | "
      "exec \"$1\" /dev/stdin",
      {box.writeImage(header), whole});
  EXPECT_TRUE(ranAs(result, box.tree(),
                    {"", std::string(kUnsupported), 1, workHolding({})}));
  EXPECT_FALSE(fs::exists(d88test::fsPath(whole)));
}

}  // namespace
