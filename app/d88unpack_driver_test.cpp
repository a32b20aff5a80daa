// End to end: the command line, the console messages and the stream the
// listing goes to.
// The built d88unpack runs on images made by the test builder in a fresh
// work directory; each test checks stdout, stderr, the status and the whole
// tree around the work directory (testing/end_to_end.h).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/end_to_end.h"
#include "testing/tool_output.h"

namespace {

namespace fs = std::filesystem;
using d88test::blocksOf;
using d88test::Bytes;
using d88test::kBlock;
using d88test::kOpenFailed;
using d88test::kRecognised;
using d88test::kUnsupported;
using d88test::Pc98Disk;
using d88test::ranAs;
using d88test::sameTree;
using d88test::Sandbox;
using d88test::str;
using d88test::Tree;
using d88test::workHolding;

TEST(D88UnpackDriver, ArgumentsMediaAndMessages) {
  Pc98Disk disk;
  disk.addFile("HELLO", d88test::text("hello, world\n"));
  const Bytes hd = d88test::build(disk.toImage());
  disk.media = 0x10;
  const Bytes dd = d88test::build(disk.toImage());
  disk.media = 0x00;
  const Bytes noMedia = d88test::build(disk.toImage());
  disk.media = 0x30;
  const Bytes otherMedia = d88test::build(disk.toImage());

  const std::string listing = "HELLO   START:000a  END:000a  SIZE:0400\n";
  const Tree extracted = workHolding({{"HELLO", blocksOf(disk, 10, 10)}});
  const Tree nothing = workHolding({});

  struct Case {
    const char* name;
    std::optional<Bytes> image;     // none: the path names no file
    std::vector<std::string> args;  // "IMAGE" stands for the image's path,
                                    // "DIR" for the folder it is in
    std::string out;
    std::string err;
    int status;
    Tree tree;
  };
  // The program is invoked by a spelling of its path that is not the
  // canonical one, which the usage line must repeat as given.
  const std::string tool = d88test::toolPath();
  const std::string invoked = fs::path(tool).parent_path().string() + "/./" +
                              fs::path(tool).filename().string();
  const std::string usage = "Usage: " + invoked + " [d88file]\n";
  // A directory opens as a file of no bytes on POSIX; Windows does not
  // open it.
  const std::string directory =
      std::string(d88test::isPosix() ? kUnsupported : kOpenFailed);
  const Case cases[] = {
      {"no argument", hd, {}, "", usage, 1, nothing},
      {"four arguments", hd, {"IMAGE", "a", "b", "c"}, "", usage, 1, nothing},
      {"one argument",
       hd,
       {"IMAGE"},
       std::string(kRecognised) + listing,
       "",
       0,
       extracted},
      {"two arguments",
       hd,
       {"IMAGE", "a"},
       std::string(kRecognised) + listing,
       "",
       0,
       extracted},
      {"three arguments",
       hd,
       {"IMAGE", "a", "b"},
       std::string(kRecognised) + listing,
       "",
       0,
       extracted},
      {"2DD like 2HD",
       dd,
       {"IMAGE"},
       std::string(kRecognised) + listing,
       "",
       0,
       extracted},
      {"missing path",
       std::nullopt,
       {"IMAGE"},
       "",
       std::string(kOpenFailed),
       1,
       nothing},
      {"a directory", std::nullopt, {"DIR"}, "", directory, 1, nothing},
      {"empty file",
       Bytes{},
       {"IMAGE"},
       "",
       std::string(kUnsupported),
       1,
       nothing},
      {"file shorter than a header",
       Bytes(hd.begin(), hd.begin() + 687),
       {"IMAGE"},
       "",
       std::string(kUnsupported),
       1,
       nothing},
      {"media 0x30",
       otherMedia,
       {"IMAGE"},
       "",
       std::string(kUnsupported),
       1,
       nothing},
      // Only the first image counts.
      {"media 0x00, then a 2HD image",
       d88test::concat({noMedia, hd}),
       {"IMAGE"},
       "",
       std::string(kUnsupported),
       1,
       nothing},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    Sandbox box;
    const std::string path =
        row.image ? box.writeImage(*row.image) : box.images.file("none.d88");
    std::vector<std::string> argv = {invoked};
    for (const std::string& arg : row.args) {
      argv.push_back(arg == "IMAGE" ? path
                     : arg == "DIR" ? box.images.path()
                                    : arg);
    }
    d88test::RunOptions options;
    options.workDir = box.work;
    const d88test::RunResult result = d88test::runProgram(argv, options);
    EXPECT_TRUE(
        ranAs(result, box.tree(), {row.out, row.err, row.status, row.tree}));
  }
}

// Standard output is fully buffered when it is not a terminal, standard error
// is not: on one stream, each refusal must still follow its listing line.
TEST(D88UnpackDriver, RefusalFollowsItsListingLineOnOneStream) {
  SKIP_UNLESS_POSIX("The shell's 2>&1");
  Pc98Disk disk;
  disk.addFile("OK1", d88test::pattern(kBlock, 1));
  disk.addEntry("..", 10, 10);
  disk.addFile("OK2", d88test::pattern(kBlock, 2));

  Sandbox box;
  const std::string path = box.writeImage(d88test::build(disk.toImage()));
  const d88test::RunResult result =
      box.shell("exec \"$1\" \"$2\" 2>&1", {path});
  EXPECT_TRUE(ranAs(result, box.tree(),
                    {std::string(kRecognised) +
                         "OK1     START:000a  END:000a  SIZE:0400\n"
                         "..      START:000a  END:000a  SIZE:0400\n"
                         "d88unpack: ..: unsafe file name, not written\n"
                         "OK2     START:000b  END:000b  SIZE:0400\n",
                     "", 1,
                     workHolding({{"OK1", blocksOf(disk, 10, 10)},
                                  {"OK2", blocksOf(disk, 11, 11)}})}));
}

// A listing that cannot be written is a failure even though the files are.
TEST(D88UnpackDriver, ListingThatCannotBeWrittenEndsWithStatusOne) {
  SKIP_UNLESS_POSIX("/dev/full");
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "This system has no /dev/full";
  Pc98Disk disk;
  disk.addFile("HELLO", d88test::text("hello, world\n"));

  Sandbox box;
  const std::string path = box.writeImage(d88test::build(disk.toImage()));
  const d88test::RunResult result =
      box.shell("exec \"$1\" \"$2\" >/dev/full", {path});
  EXPECT_TRUE(ranAs(
      result, box.tree(),
      {"", "d88unpack: cannot write the listing: No space left on device\n", 1,
       workHolding({{"HELLO", blocksOf(disk, 10, 10)}})}));
}

// A listing nobody reads stops nothing: every file is written, then the
// failure is reported. On POSIX the run is not ended by SIGPIPE.
TEST(D88UnpackDriver, ListingWhoseReaderHasGoneStopsNoFile) {
  Pc98Disk disk;
  disk.addFile("ONE", d88test::pattern(kBlock, 1));
  disk.addFile("TWO", d88test::pattern(2 * kBlock, 2));
  disk.addEntry("..", 10, 10);  // a refusal still reaches standard error
  disk.addFile("THREE", d88test::pattern(kBlock, 3));

  Sandbox box;
  d88test::RunOptions options;
  options.workDir = box.work;
  options.outputReaderGone = true;
  const d88test::RunResult result = d88test::runProgram(
      {d88test::toolPath(), box.writeImage(d88test::build(disk.toImage()))},
      options);
  // The reason is the C runtime's: on Windows its word for the closed pipe
  // varies (Wine's is EINVAL's).
  const std::string refusal = "d88unpack: ..: unsafe file name, not written\n";
  const std::string failure = "d88unpack: cannot write the listing: ";
  if (d88test::isPosix()) {
    EXPECT_EQ(result.err, refusal + failure + std::strerror(EPIPE) + "\n");
  } else {
    EXPECT_TRUE(result.err.starts_with(refusal + failure)) << result.err;
    EXPECT_TRUE(result.err.ends_with("\n")) << result.err;
  }
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(
      sameTree(box.tree(), workHolding({{"ONE", blocksOf(disk, 10, 10)},
                                        {"TWO", blocksOf(disk, 11, 12)},
                                        {"THREE", blocksOf(disk, 13, 13)}})));
}

// A name's control bytes would act on the terminal that shows the listing,
// or forge lines of it: they are listed as \xNN, padded like any name, and
// such a name is no file name. Every other byte is listed as it is.
TEST(D88UnpackDriver, ListingShowsControlBytesEscapedAndRefusesTheirNames) {
  Pc98Disk disk;
  disk.addEntry("\x1b[2JX", 10, 10);  // clears the screen
  disk.addEntry("A\rB", 10, 10);      // returns to the line's start
  disk.addEntry("\x7f", 10, 10);
  disk.addEntry(str({0x1F, 0x83, 0x5C}), 10, 10);   // then ソ, raw
  disk.addFile("OK", d88test::pattern(kBlock, 1));  // block 10

  Sandbox box;
  const d88test::RunResult result = box.extract(disk.toImage());
  EXPECT_TRUE(
      ranAs(result, box.tree(),
            {std::string(kRecognised) +
                 "\\x1b[2JX  START:000a  END:000a  SIZE:0400\n"
                 "A\\x0dB  START:000a  END:000a  SIZE:0400\n"
                 "\\x7f    START:000a  END:000a  SIZE:0400\n"
                 "\\x1f\x83\x5C  START:000a  END:000a  SIZE:0400\n"
                 "OK      START:000a  END:000a  SIZE:0400\n",
             "d88unpack: \\x1b[2JX: unsafe file name, not written\n"
             "d88unpack: A\\x0dB: unsafe file name, not written\n"
             "d88unpack: \\x7f: unsafe file name, not written\n"
             "d88unpack: \\x1f\x83\x5C: unsafe file name, not written\n",
             1, workHolding({{"OK", blocksOf(disk, 10, 10)}})}));
}

// A listing that cannot be written is reported with the system's reason,
// whichever it is. strace makes the write of the listing to a file fail.
TEST(D88UnpackDriver, ListingWriteFailureGivesTheSystemsReason) {
  SKIP_UNLESS_POSIX("strace");
  SKIP_UNLESS_STRACE_TRACES();
  struct Case {
    const char* name;  // the write's error
    const char* reason;
  };
  const Case cases[] = {
      {"EPERM", "Operation not permitted"},
      {"EIO", "Input/output error"},
  };
  const d88test::TwoFiles two;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    Sandbox box;
    const std::string listing = box.images.file("listing");
    const d88test::RunResult result = box.shell(
        d88test::underStrace(
            std::string("-P \"$3\" -e trace=write -e inject=write:error=") +
            row.name + ":when=1") +
            " \"$2\" > \"$3\"",
        {box.writeImage(d88test::build(two.disk.toImage())), listing});
    EXPECT_TRUE(ranAs(result, box.tree(),
                      {"",
                       std::string("d88unpack: cannot write the listing: ") +
                           row.reason + "\n",
                       1, two.files()}));
  }
}

}  // namespace
