// End to end: the built d88unpack runs on images made by the test builder, in
// a fresh work directory. Each test compares the exact stdout and stderr
// bytes, the exit status, and the whole tree around the work directory, so a
// file written anywhere it should not be shows up as well as a wrong byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "d88/system_error.h"
#include "testing/d88_builder.h"
#include "testing/tool_output.h"
#include "testing/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using d88test::Bytes;
using d88test::Image;
using d88test::kOpenFailed;
using d88test::kRecognised;
using d88test::kUnsupported;
using d88test::Pc98Disk;
using d88test::Record;

constexpr std::size_t kBlock = 1024;

std::string str(std::initializer_list<unsigned char> bytes) {
  return std::string(bytes.begin(), bytes.end());
}
std::string str(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// A directory tree as d88test::snapshot describes it.
using Tree = std::map<std::string, std::string>;

// Names can hold any byte; show them escaped.
std::string printable(const std::string& bytes) {
  std::string out;
  for (const char ch : bytes) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte >= 0x20 && byte < 0x7F) {
      out += ch;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    }
  }
  return out;
}

std::string describe(const std::string& what) {
  if (what.rfind("file:", 0) == 0) {
    return "file of " + std::to_string(what.size() - 5) + " bytes";
  }
  return printable(what);
}

// Compares two trees entry by entry and names each difference, with the
// first differing byte of a file, instead of printing whole files.
testing::AssertionResult sameTree(const Tree& actual, const Tree& expected) {
  std::string faults;
  for (const auto& [name, what] : expected) {
    const auto found = actual.find(name);
    if (found == actual.end()) {
      faults += "\n  missing " + printable(name) + " (" + describe(what) + ")";
    } else if (found->second != what) {
      const auto diff = std::mismatch(
          what.begin(), what.end(), found->second.begin(), found->second.end());
      faults += "\n  " + printable(name) + ": " + describe(found->second) +
                ", expected " + describe(what) + ", first difference at " +
                std::to_string(diff.first - what.begin() - 5);
    }
  }
  for (const auto& [name, what] : actual) {
    if (!expected.contains(name)) {
      faults +=
          "\n  unexpected " + printable(name) + " (" + describe(what) + ")";
    }
  }
  if (faults.empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "trees differ:" << faults;
}

// A run's world: root holds the work directory "work" and whatever a test
// puts beside it; the image lives in a directory of its own unless a test
// places it in the work directory.
struct Sandbox {
  d88test::ScratchDir root;
  d88test::ScratchDir images;
  std::string work = root.file("work");

  Sandbox() { fs::create_directory(work); }

  std::string writeImage(const Bytes& bytes) const {
    std::string path = images.file("disk.d88");
    d88test::writeFile(path, bytes);
    return path;
  }

  d88test::RunResult run(const std::vector<std::string>& args,
                         std::int64_t fileSizeLimit = -1) const {
    std::vector<std::string> argv = {d88test::toolPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    d88test::RunOptions options;
    options.workDir = work;
    options.fileSizeLimit = fileSizeLimit;
    return d88test::runProgram(argv, options);
  }

  d88test::RunResult extract(const Image& image) const {
    return run({writeImage(d88test::build(image))});
  }

  // Runs a POSIX shell script in the work directory, for what a user does
  // with pipes and redirections; $1 is d88unpack and args follow as $2...
  d88test::RunResult shell(const std::string& script,
                           const std::vector<std::string>& args,
                           const d88test::RunOptions& base = {}) const {
    std::vector<std::string> argv = {"/bin/sh", "-c", script, "sh",
                                     d88test::toolPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    d88test::RunOptions options = base;
    options.workDir = work;
    return d88test::runProgram(argv, options);
  }

  // Runs d88unpack on image under strace, whose options make a chosen
  // system call fail or bring a signal; $2 is the image there.
  // LeakSanitizer cannot work under ptrace: off in a sanitizer build.
  d88test::RunResult runTraced(const std::string& straceOptions,
                               const std::string& image) const {
    return shell(
        "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
        "exec strace -f -qq -o /dev/null " +
            straceOptions + " \"$1\" \"$2\"",
        {image});
  }

  Tree tree() const { return d88test::snapshot(root.path()); }
};

// The tree of a work directory holding exactly these files, by the entries'
// raw names (the names they get on this system in the tree).
Tree workHolding(const std::map<std::string, std::string>& files) {
  Tree tree = {{"work", "dir"}};
  for (const auto& [name, bytes] : files)
    tree["work/" + d88test::diskName(name)] = "file:" + bytes;
  return tree;
}

// A test of a POSIX facility (the shell, FIFOs, symbolic links, devices,
// file-size limits) skips itself on other systems, and a test of a Windows
// rule on POSIX.
#define SKIP_UNLESS_POSIX(facility) \
  if (!d88test::isPosix()) GTEST_SKIP() << (facility) << " is POSIX only"
#define SKIP_UNLESS_WINDOWS(rule) \
  if (d88test::isPosix()) GTEST_SKIP() << (rule) << " is Windows' own"

// strace runs the tool with a system call made to fail or a signal sent at
// a chosen call; a container may forbid tracing.
#define SKIP_UNLESS_STRACE_TRACES()                                         \
  if (Sandbox().shell("exec strace -f -qq -o /dev/null true", {}).status != \
      0) {                                                                  \
    GTEST_SKIP() << "No strace here, or it cannot trace processes";         \
  }

// Blocks first..last of a disk as the builder laid them out.
std::string blocksOf(const Pc98Disk& disk, int first, int last) {
  const auto from =
      disk.blocks().begin() + first * static_cast<std::ptrdiff_t>(kBlock);
  const auto to =
      disk.blocks().begin() + (last + 1) * static_cast<std::ptrdiff_t>(kBlock);
  return std::string(from, to);
}

Record& sector(Image& image, int track, int r) {
  for (Record& record : image.tracks.at(track).records) {
    if (record.r == r) return record;
  }
  throw std::out_of_range("no such sector");
}

// --- The command line ------------------------------------------------------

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
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.status, row.status);
    EXPECT_TRUE(sameTree(box.tree(), row.tree));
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
  EXPECT_EQ(result.out, std::string(kRecognised) +
                            "OK1     START:000a  END:000a  SIZE:0400\n"
                            "..      START:000a  END:000a  SIZE:0400\n"
                            "d88unpack: ..: unsafe file name, not written\n"
                            "OK2     START:000b  END:000b  SIZE:0400\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 1);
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
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "d88unpack: cannot write the listing: No space left on device\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(
      sameTree(box.tree(), workHolding({{"HELLO", blocksOf(disk, 10, 10)}})));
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
  EXPECT_EQ(result.out, std::string(kRecognised) +
                            "\\x1b[2JX  START:000a  END:000a  SIZE:0400\n"
                            "A\\x0dB  START:000a  END:000a  SIZE:0400\n"
                            "\\x7f    START:000a  END:000a  SIZE:0400\n"
                            "\\x1f\x83\x5C  START:000a  END:000a  SIZE:0400\n"
                            "OK      START:000a  END:000a  SIZE:0400\n");
  EXPECT_EQ(result.err,
            "d88unpack: \\x1b[2JX: unsafe file name, not written\n"
            "d88unpack: A\\x0dB: unsafe file name, not written\n"
            "d88unpack: \\x7f: unsafe file name, not written\n"
            "d88unpack: \\x1f\x83\x5C: unsafe file name, not written\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(
      sameTree(box.tree(), workHolding({{"OK", blocksOf(disk, 10, 10)}})));
}

// --- The listing and the files ---------------------------------------------

TEST(D88UnpackExtract, TestEntryIsSectorsTwoToFiveOfTrackThree) {
  Pc98Disk disk;
  disk.addEntry("TEST", 0x0010, 0x0013);
  Image image = disk.toImage();
  // Set on the records themselves, so the block-to-sector mapping is checked
  // independently of the builder's; the neighbours must not leak in.
  std::string expected;
  for (int r = 1; r <= 5; ++r) {
    sector(image, 3, r).data =
        d88test::pattern(kBlock, 300 + static_cast<std::uint32_t>(r));
    if (r >= 2) expected += str(sector(image, 3, r).data);
  }
  sector(image, 4, 1).data = d88test::pattern(kBlock, 401);

  Sandbox box;
  const d88test::RunResult result = box.extract(image);
  EXPECT_EQ(result.out, std::string(kRecognised) +
                            "TEST    START:0010  END:0013  SIZE:1000\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  ASSERT_EQ(expected.size(), 4096u);
  EXPECT_TRUE(sameTree(box.tree(), workHolding({{"TEST", expected}})));
}

TEST(D88UnpackExtract, NamesEndAtFirstSpaceOrNulAndKeepRawBytes) {
  const std::string shiftJis =
      str({0x83, 0x65, 0x83, 0x58, 0x83, 0x67});  // テスト
  const std::string high = str({0xA0, 0x80, 0xFF});
  Pc98Disk disk;
  disk.addFile("AB", d88test::pattern(kBlock, 1));
  disk.addFile("CD EF", d88test::pattern(kBlock, 2));
  disk.addFile(std::string("GH\0IJ", 5), d88test::pattern(kBlock, 3));
  disk.addFile(shiftJis, d88test::pattern(kBlock, 4));
  disk.addFile(high, d88test::pattern(kBlock, 5));
  disk.addFile("ABCDEF", d88test::pattern(kBlock, 6));

  Sandbox box;
  const d88test::RunResult result = box.extract(disk.toImage());
  EXPECT_EQ(result.out,
            std::string(kRecognised) +                       //
                "AB      START:000a  END:000a  SIZE:0400\n"  //
                "CD      START:000b  END:000b  SIZE:0400\n"  //
                "GH      START:000c  END:000c  SIZE:0400\n" +
                shiftJis + "  START:000d  END:000d  SIZE:0400\n" + high +
                "     START:000e  END:000e  SIZE:0400\n" +
                "ABCDEF  START:000f  END:000f  SIZE:0400\n");
  std::map<std::string, std::string> files = {
      {"AB", blocksOf(disk, 10, 10)},     {"CD", blocksOf(disk, 11, 11)},
      {"GH", blocksOf(disk, 12, 12)},     {shiftJis, blocksOf(disk, 13, 13)},
      {"ABCDEF", blocksOf(disk, 15, 15)},
  };
  if (d88test::isPosix()) {
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    files[high] = blocksOf(disk, 14, 14);
  } else {
    // A0 is no character of code page 932.
    EXPECT_EQ(result.err,
              "d88unpack: \xA0\x80\xFF: invalid Shift_JIS name, not "
              "written\n");
    EXPECT_EQ(result.status, 1);
  }
  EXPECT_TRUE(sameTree(box.tree(), workHolding(files)));
}

TEST(D88UnpackExtract, EndMarkStopsTheWalk) {
  struct Case {
    const char* name;
    bool entryBefore;  // an entry ahead of the mark
  };
  for (const Case row :
       {Case{"first entry", false}, Case{"second entry", true}}) {
    SCOPED_TRACE(row.name);
    Pc98Disk disk;
    if (row.entryBefore) disk.addFile("BEFORE", d88test::pattern(kBlock, 1));
    disk.addEntry("\xFFMARK", 10, 10);  // only the first byte marks the end
    disk.addFile("AFTER", d88test::pattern(kBlock, 2));

    Sandbox box;
    const d88test::RunResult result = box.extract(disk.toImage());
    EXPECT_EQ(result.out,
              std::string(kRecognised) +
                  (row.entryBefore ? "BEFORE  START:000a  END:000a  SIZE:0400\n"
                                   : ""));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(sameTree(box.tree(),
                         row.entryBefore
                             ? workHolding({{"BEFORE", blocksOf(disk, 10, 10)}})
                             : workHolding({})));
  }
}

TEST(D88UnpackExtract, WithoutEndMarkAll320EntriesAreExtracted) {
  Pc98Disk disk;
  disk.endMark = false;
  std::string listing;
  std::map<std::string, std::string> files;
  for (int j = 0; j < 320; ++j) {
    char name[8];
    std::snprintf(name, sizeof name, "F%03d", j);
    const int block =
        disk.addFile(name, d88test::text(std::string("file ") + name));
    char line[64];
    std::snprintf(line, sizeof line, "%-6s  START:%04x  END:%04x  SIZE:0400\n",
                  name, static_cast<unsigned>(block),
                  static_cast<unsigned>(block));
    listing += line;
    files[name] = blocksOf(disk, block, block);
  }

  Sandbox box;
  const d88test::RunResult result = box.extract(disk.toImage());
  EXPECT_EQ(result.out, std::string(kRecognised) + listing);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(sameTree(box.tree(), workHolding(files)));
}

TEST(D88UnpackExtract, ExtentsAtTheEdgesOfTheDisk) {
  Pc98Disk disk;  // track 0 holds a pattern, which must not be read
  disk.addEntry("BOOT", 0, 4);
  disk.addEntry("EMPTY", 20, 19);        // end = start - 1: size 0
  disk.addEntry("FAR", 0xFFFF, 0xFFFE);  // size 0 far past the disk
  disk.putBlocks(769, d88test::pattern(kBlock, 769));
  disk.addEntry("LAST", 769, 769);  // the disk's last block
  disk.addFile("BIG", d88test::pattern(64 * kBlock, 64));  // 64 blocks

  Sandbox box;
  const d88test::RunResult result = box.extract(disk.toImage());
  EXPECT_EQ(result.out, std::string(kRecognised) +
                            "BOOT    START:0000  END:0004  SIZE:1400\n"
                            "EMPTY   START:0014  END:0013  SIZE:0000\n"
                            "FAR     START:ffff  END:fffe  SIZE:0000\n"
                            "LAST    START:0301  END:0301  SIZE:0400\n"
                            "BIG     START:000a  END:0049  SIZE:10000\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(
      sameTree(box.tree(), workHolding({
                               {"BOOT", std::string(5 * kBlock, '\0')},
                               {"EMPTY", ""},
                               {"FAR", ""},
                               {"LAST", str(d88test::pattern(kBlock, 769))},
                               {"BIG", str(d88test::pattern(64 * kBlock, 64))},
                           })));
}

// A sector that is not on the image costs its own slot and nothing more:
// the sectors after it are copied. The file over it is written all the same
// (the bytes that are there are worth keeping), and one line names the
// blocks it lacks; blocks no file covers, and track 0, which is never read,
// are not reported.
TEST(D88UnpackExtract, SectorNotOnTheImageCostsOnlyItsOwnSlotAndIsReported) {
  struct Lost {
    int block;
    std::size_t kept;  // bytes of it that arrive
  };
  struct Case {
    const char* name;
    int first;  // the file's blocks, tracks 5 to 9 hold data
    int last;
    std::function<void(Image&)> change;
    std::vector<Lost> lost;
    const char* report;  // the line after "d88unpack: FILE: ", or none
  };
  const auto drop = [](int track, int r) {
    return [track, r](Image& image) {
      auto& records = image.tracks.at(track).records;
      records.erase(
          std::remove_if(records.begin(), records.end(),
                         [r](const Record& rec) { return rec.r == r; }),
          records.end());
    };
  };
  const Case cases[] = {
      {"sector 3 missing",
       25,
       29,
       drop(5, 3),
       {{27, 0}},
       "block 0x001b is not on the image, written as zeros\n"},
      {"sector 3 short",
       30,
       34,
       [](Image& image) { sector(image, 6, 3).data.resize(512); },
       {{32, 512}},
       "block 0x0020 is not on the image, written as zeros\n"},
      {"sector 3's C differs",
       35,
       39,
       [](Image& image) { sector(image, 7, 3).c = 4; },
       {{37, 0}},
       "block 0x0025 is not on the image, written as zeros\n"},
      {"sector 3's H differs",
       35,
       39,
       [](Image& image) { sector(image, 7, 3).h = 0; },
       {{37, 0}},
       "block 0x0025 is not on the image, written as zeros\n"},
      {"sector 3's N differs",
       35,
       39,
       [](Image& image) { sector(image, 7, 3).n = 2; },
       {{37, 0}},
       "block 0x0025 is not on the image, written as zeros\n"},
      {"sectors 1, 2 and 5 missing",
       25,
       34,
       [drop](Image& image) {
         drop(5, 5)(image);
         drop(6, 1)(image);
         drop(6, 2)(image);
       },
       {{29, 0}, {30, 0}, {31, 0}},
       "blocks 0x001d-0x001f are not on the image, written as zeros\n"},
      {"runs apart",
       25,
       34,
       [drop](Image& image) {
         drop(5, 1)(image);
         drop(5, 3)(image);
         drop(5, 4)(image);
       },
       {{25, 0}, {27, 0}, {28, 0}},
       "blocks 0x0019, 0x001b-0x001c are not on the image, written as "
       "zeros\n"},
      {"track that cannot be used",
       38,
       46,
       [](Image& image) { image.trackOffsets[8] = 0; },
       {{40, 0}, {41, 0}, {42, 0}, {43, 0}, {44, 0}},
       "blocks 0x0028-0x002c are not on the image, written as zeros\n"},
      {"missing outside the file", 25, 29, drop(6, 1), {}, nullptr},
      {"over track 0, never read",
       0,
       4,
       [](Image&) {},
       {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}},
       nullptr},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    Pc98Disk disk;
    disk.putBlocks(25, d88test::pattern(25 * kBlock, 25));  // tracks 5 to 9
    disk.addEntry("FILE", row.first, row.last);
    Image image = disk.toImage();
    row.change(image);
    std::string expected = blocksOf(disk, row.first, row.last);
    for (const Lost& lost : row.lost) {
      const auto at = static_cast<std::ptrdiff_t>(
          static_cast<std::size_t>(lost.block - row.first) * kBlock +
          lost.kept);
      std::fill(expected.begin() + at,
                expected.begin() +
                    static_cast<std::ptrdiff_t>(
                        static_cast<std::size_t>(lost.block - row.first + 1) *
                        kBlock),
                '\0');
    }
    char line[64];
    std::snprintf(
        line, sizeof line, "FILE    START:%04x  END:%04x  SIZE:%04x\n",
        static_cast<unsigned>(row.first), static_cast<unsigned>(row.last),
        static_cast<unsigned>(row.last - row.first + 1) * 1024u);

    Sandbox box;
    const d88test::RunResult result = box.extract(image);
    EXPECT_EQ(result.out, std::string(kRecognised) + line);
    EXPECT_EQ(result.err, row.report == nullptr
                              ? std::string()
                              : std::string("d88unpack: FILE: ") + row.report);
    EXPECT_EQ(result.status, row.report == nullptr ? 0 : 1);
    EXPECT_TRUE(sameTree(box.tree(), workHolding({{"FILE", expected}})));
  }
}

// An image the file cuts short: the sector cut inside its data keeps the
// bytes that are there, the sectors after it are not on the image, and the
// file over them says so.
TEST(D88UnpackExtract, ImageCutShortIsReportedForTheFilesItCuts) {
  Pc98Disk disk;
  disk.addFile("WHOLE", d88test::pattern(2 * kBlock, 1));  // blocks 10, 11
  disk.putBlocks(12, d88test::pattern(3 * kBlock, 2));
  disk.addEntry("CUT", 12, 16);  // sectors 3 to 5 of track 2, 1 and 2 of 3
  d88test::Layout layout;
  Bytes bytes = d88test::build(disk.toImage(), &layout);
  // 100 bytes into the data of sector 4 of track 2 (block 13).
  bytes.resize(layout.records.at(2).at(3).data + 100);
  std::string expected = blocksOf(disk, 12, 16);
  std::fill(expected.begin() + static_cast<std::ptrdiff_t>(kBlock + 100),
            expected.end(), '\0');

  Sandbox box;
  const d88test::RunResult result = box.run({box.writeImage(bytes)});
  EXPECT_EQ(result.out, std::string(kRecognised) +
                            "WHOLE   START:000a  END:000b  SIZE:0800\n"
                            "CUT     START:000c  END:0010  SIZE:1400\n");
  EXPECT_EQ(result.err,
            "d88unpack: CUT: blocks 0x000d-0x0010 are not on the image, "
            "written as zeros\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(sameTree(
      box.tree(),
      workHolding({{"WHOLE", blocksOf(disk, 10, 11)}, {"CUT", expected}})));
}

// A directory sector that cannot be read is zeros: its entries list with
// empty names and are refused. The sectors after it are read, and the
// builder fills the directory after its entries with the end mark.
TEST(D88UnpackExtract, UnreadableDirectoryListsEmptyNamesAndRefusesThem) {
  struct Case {
    const char* name;
    std::function<void(Image&)> change;
    int listed;  // entries before the walk meets an end mark, or 320
  };
  const Case cases[] = {
      {"track 1 absent", [](Image& image) { image.tracks.erase(1); }, 320},
      {"sector 1 of track 1 missing",
       [](Image& image) { sector(image, 1, 1).r = 9; }, 64},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    Pc98Disk disk;
    disk.addFile("LOST", d88test::pattern(kBlock, 1));
    Image image = disk.toImage();
    row.change(image);
    std::string listing;
    std::string refusals;
    for (int j = 0; j < row.listed; ++j) {
      listing += "        START:0000  END:0000  SIZE:0400\n";
      refusals += "d88unpack: : empty file name, not written\n";
    }

    Sandbox box;
    const d88test::RunResult result = box.extract(image);
    EXPECT_EQ(result.out, std::string(kRecognised) + listing);
    EXPECT_EQ(result.err, refusals);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(sameTree(box.tree(), workHolding({})));
  }
}

// An existing file is replaced by a new one, as tar does: the new file has
// the permissions of any new file, and a hard link to the old one keeps the
// old bytes.
TEST(D88UnpackExtract, ExistingFileAndEarlierDuplicateAreReplaced) {
  Pc98Disk disk;
  disk.addFile("OLD", d88test::pattern(kBlock, 1));
  disk.addFile("DUP", d88test::pattern(2 * kBlock, 2));
  disk.addFile("DUP", d88test::pattern(kBlock, 3));  // shorter: truncates

  Sandbox box;
  d88test::writeFile(box.work + "/OLD", Bytes(5000, 'x'));
  fs::create_hard_link(box.work + "/OLD", box.work + "/LINKED");
  // Replaced although it is read-only: the directory decides, as for tar.
  // (On Windows the read-only attribute keeps a file from being replaced.)
  if (d88test::isPosix()) {
    fs::permissions(box.work + "/OLD", fs::perms::owner_read);
  }
  const d88test::RunResult result = box.extract(disk.toImage());
  EXPECT_EQ(result.out, std::string(kRecognised) +
                            "OLD     START:000a  END:000a  SIZE:0400\n"
                            "DUP     START:000b  END:000c  SIZE:0800\n"
                            "DUP     START:000d  END:000d  SIZE:0400\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(sameTree(box.tree(), workHolding({
                                       {"OLD", blocksOf(disk, 10, 10)},
                                       {"DUP", blocksOf(disk, 13, 13)},
                                       {"LINKED", std::string(5000, 'x')},
                                   })));
  EXPECT_EQ(fs::status(box.work + "/OLD").permissions(),
            fs::status(box.work + "/DUP").permissions());
}

TEST(D88UnpackExtract, InterleavedDiskWithEightSectorsPerTrack) {
  // Like the bundled sample: sectors 6 to 8 present and ignored, records
  // stored out of order, files spanning tracks.
  Pc98Disk disk(8);
  disk.interleave = {1, 4, 7, 2, 5, 8, 3, 6};
  disk.addFile("README", d88test::text(std::string(3000, 'r')));  // 10..12
  disk.addFile("LONG", d88test::pattern(9 * kBlock - 100, 9));    // 13..21
  disk.addFile("BIN", d88test::pattern(5 * kBlock, 5));           // 22..26

  Sandbox box;
  const d88test::RunResult result = box.extract(disk.toImage());
  EXPECT_EQ(result.out, std::string(kRecognised) +
                            "README  START:000a  END:000c  SIZE:0c00\n"
                            "LONG    START:000d  END:0015  SIZE:2400\n"
                            "BIN     START:0016  END:001a  SIZE:1400\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(sameTree(box.tree(), workHolding({
                                       {"README", blocksOf(disk, 10, 12)},
                                       {"LONG", blocksOf(disk, 13, 21)},
                                       {"BIN", blocksOf(disk, 22, 26)},
                                   })));
}

// --- Refusals ----------------------------------------------------------------

TEST(D88UnpackRefusals, UnsafeNamesDirectoriesAndExtentsAreRefused) {
  Pc98Disk disk;
  disk.addFile("OK1", d88test::pattern(kBlock, 1));  // block 10
  disk.addEntry(" X", 10, 10);                       // empty at the space
  disk.addEntry(std::string("\0AB", 3), 10, 10);     // empty at the 0x00
  disk.addEntry(".", 10, 10);
  disk.addEntry("..", 10, 10);
  disk.addEntry("../ESC", 10, 10);  // would land beside the work directory
  disk.addEntry("sub/F", 10, 10);   // would land in work/sub
  disk.addEntry("A\n/B", 10, 10);   // control bytes: the refusal stays one line
  disk.addEntry("SUBDIR", 10, 10);
  disk.addEntry("NEG", 20, 18);  // end = start - 2
  disk.addEntry("PAST", 769, 770);
  disk.addEntry("HUGE", 0, 0xFFFF);
  disk.addFile("OK2", d88test::pattern(kBlock, 2));  // block 11

  Sandbox box;
  fs::create_directory(box.work + "/sub");
  fs::create_directory(box.work + "/SUBDIR");
  Tree expected = box.tree();
  expected["work/OK1"] = "file:" + blocksOf(disk, 10, 10);
  expected["work/OK2"] = "file:" + blocksOf(disk, 11, 11);

  const d88test::RunResult result = box.extract(disk.toImage());
  EXPECT_EQ(result.out, std::string(kRecognised) +
                            "OK1     START:000a  END:000a  SIZE:0400\n"
                            "        START:000a  END:000a  SIZE:0400\n"
                            "        START:000a  END:000a  SIZE:0400\n"
                            ".       START:000a  END:000a  SIZE:0400\n"
                            "..      START:000a  END:000a  SIZE:0400\n"
                            "../ESC  START:000a  END:000a  SIZE:0400\n"
                            "sub/F   START:000a  END:000a  SIZE:0400\n"
                            "A\\x0a/B  START:000a  END:000a  SIZE:0400\n"
                            "SUBDIR  START:000a  END:000a  SIZE:0400\n"
                            "NEG     START:0014  END:0012  SIZE:fffffc00\n"
                            "PAST    START:0301  END:0302  SIZE:0800\n"
                            "HUGE    START:0000  END:ffff  SIZE:4000000\n"
                            "OK2     START:000b  END:000b  SIZE:0400\n");
  // The system's reason for a directory where a file should go: POSIX's
  // EISDIR, Windows' ERROR_ACCESS_DENIED.
  constexpr int kWindowsAccessDenied = 5;
  const std::string directory =
      d88::systemErrorText(d88test::isPosix() ? EISDIR : kWindowsAccessDenied);
  EXPECT_EQ(result.err,
            "d88unpack: : empty file name, not written\n"
            "d88unpack: : empty file name, not written\n"
            "d88unpack: .: unsafe file name, not written\n"
            "d88unpack: ..: unsafe file name, not written\n"
            "d88unpack: ../ESC: unsafe file name, not written\n"
            "d88unpack: sub/F: unsafe file name, not written\n"
            "d88unpack: A\\x0a/B: unsafe file name, not written\n"
            "d88unpack: SUBDIR: cannot create: " +
                directory +
                "\n"
                "d88unpack: NEG: ends before it starts, not written\n"
                "d88unpack: PAST: extends past the end of the disk, not "
                "written\n"
                "d88unpack: HUGE: extends past the end of the disk, not "
                "written\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(sameTree(box.tree(), expected));
}

// A link is never written through, wherever it points, and neither is a
// FIFO or a device: their names are refused and the walk goes on.
TEST(D88UnpackRefusals, LinksAndSpecialFilesAreNeverWrittenThrough) {
  SKIP_UNLESS_POSIX("Creating symbolic links and FIFOs");
  Pc98Disk disk;
  disk.addEntry("LNKOUT", 10, 10);  // a link to a file outside
  disk.addEntry("LNKDNG", 10, 10);  // a dangling link
  disk.addEntry("FIFO", 10, 10);
  disk.addEntry("NULL", 10, 10);  // a link to a device
  disk.addFile("OK", d88test::pattern(kBlock, 1));

  Sandbox box;
  const std::string outside = box.root.file("outside.txt");
  d88test::writeFile(outside, d88test::text("keep me\n"));
  fs::create_symlink(outside, box.work + "/LNKOUT");
  fs::create_symlink(box.root.file("nothere"), box.work + "/LNKDNG");
  fs::create_symlink("/dev/null", box.work + "/NULL");
  d88test::makeFifo(box.work + "/FIFO");
  Tree expected = box.tree();
  expected["work/OK"] = "file:" + blocksOf(disk, 10, 10);

  const d88test::RunResult result = box.extract(disk.toImage());
  EXPECT_EQ(result.out, std::string(kRecognised) +
                            "LNKOUT  START:000a  END:000a  SIZE:0400\n"
                            "LNKDNG  START:000a  END:000a  SIZE:0400\n"
                            "FIFO    START:000a  END:000a  SIZE:0400\n"
                            "NULL    START:000a  END:000a  SIZE:0400\n"
                            "OK      START:000a  END:000a  SIZE:0400\n");
  EXPECT_EQ(result.err,
            "d88unpack: LNKOUT: is a symbolic link, not written\n"
            "d88unpack: LNKDNG: is a symbolic link, not written\n"
            "d88unpack: FIFO: is not a regular file, not written\n"
            "d88unpack: NULL: is a symbolic link, not written\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(sameTree(box.tree(), expected));
}

TEST(D88UnpackRefusals, ImageInTheWorkDirectoryIsNotOverwritten) {
  Pc98Disk disk;
  disk.addFile("DISK", d88test::pattern(kBlock, 1));
  disk.addFile("HARD", d88test::pattern(kBlock, 2));  // a hard link to it
  disk.addFile("OK", d88test::pattern(kBlock, 3));
  const Bytes image = d88test::build(disk.toImage());

  struct Case {
    const char* name;
    bool relative;  // the image named relative to the work directory
  };
  for (const Case row :
       {Case{"relative path", true}, Case{"absolute path", false}}) {
    SCOPED_TRACE(row.name);
    Sandbox box;
    d88test::writeFile(box.work + "/DISK", image);
    fs::create_hard_link(box.work + "/DISK", box.work + "/HARD");
    Tree expected = box.tree();
    expected["work/OK"] = "file:" + blocksOf(disk, 12, 12);

    const d88test::RunResult result =
        box.run({row.relative ? "DISK" : box.work + "/DISK"});
    EXPECT_EQ(result.out, std::string(kRecognised) +
                              "DISK    START:000a  END:000a  SIZE:0400\n"
                              "HARD    START:000b  END:000b  SIZE:0400\n"
                              "OK      START:000c  END:000c  SIZE:0400\n");
    EXPECT_EQ(result.err,
              "d88unpack: DISK: is the input image, not overwritten\n"
              "d88unpack: HARD: is the input image, not overwritten\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(sameTree(box.tree(), expected));
  }
}

TEST(D88UnpackRefusals, WriteFailureIsReportedWithTheSystemReason) {
  if (!d88test::fileSizeLimitWorks()) {
    GTEST_SKIP() << "A file-size limit is POSIX only";
  }
  Pc98Disk disk;
  disk.addFile("SMALL", d88test::pattern(2 * kBlock, 1));  // at the limit
  disk.addFile("LARGE", d88test::pattern(3 * kBlock, 2));  // past it
  disk.addFile("NEW", d88test::pattern(3 * kBlock, 3));    // past it, new
  disk.addFile("AFTER", d88test::pattern(kBlock, 4));

  Sandbox box;
  d88test::writeFile(box.work + "/LARGE", d88test::text("the old LARGE\n"));
  const std::string path = box.writeImage(d88test::build(disk.toImage()));
  const d88test::RunResult result =
      box.run({path}, static_cast<std::int64_t>(2 * kBlock));
  EXPECT_EQ(result.out, std::string(kRecognised) +
                            "SMALL   START:000a  END:000b  SIZE:0800\n"
                            "LARGE   START:000c  END:000e  SIZE:0c00\n"
                            "NEW     START:000f  END:0011  SIZE:0c00\n"
                            "AFTER   START:0012  END:0012  SIZE:0400\n");
  EXPECT_EQ(result.err,
            "d88unpack: LARGE: cannot write: File too large\n"
            "d88unpack: NEW: cannot write: File too large\n");
  EXPECT_EQ(result.status, 1);
  // A write that fails part-way leaves the file that had the name as it
  // was, and no cut-off copy behind, of a new file either.
  EXPECT_TRUE(sameTree(box.tree(), workHolding({
                                       {"SMALL", blocksOf(disk, 10, 11)},
                                       {"LARGE", "the old LARGE\n"},
                                       {"AFTER", blocksOf(disk, 18, 18)},
                                   })));
}

// --- Where the image comes from and where the listing goes -----------------

// A small disk with two files, for the runs below.
struct TwoFiles {
  Pc98Disk disk;
  std::string listing;
  TwoFiles() {
    disk.addFile("HELLO", d88test::text("hello, world\n"));
    disk.addFile("DATA", d88test::pattern(3 * kBlock, 7));
    listing = std::string(kRecognised) +
              "HELLO   START:000a  END:000a  SIZE:0400\n"
              "DATA    START:000b  END:000d  SIZE:0c00\n";
  }
  Tree files() const {
    return workHolding(
        {{"HELLO", blocksOf(disk, 10, 10)}, {"DATA", blocksOf(disk, 11, 13)}});
  }
};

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
    EXPECT_EQ(result.out, two.listing);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(sameTree(box.tree(), two.files()));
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
    EXPECT_EQ(result.out, two.listing);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(sameTree(box.tree(), two.files()));
    EXPECT_TRUE(temporary.list().empty());
  }
  if (!hasBash) GTEST_SKIP() << "No bash here for the process substitution";
}

// A record may start as late as offset 2^31 - 1 and carry its data past
// it: a stream is copied as far as such a record reaches, so a directory
// track just below 2 GiB is read from a pipe as from the file. The file is
// sparse, and the copy leaves the stream's zeros as holes.
TEST(D88UnpackInput, TrackJustBelowTwoGigabytesIsReadFromAPipeAsFromTheFile) {
  constexpr std::uint32_t kDirectoryAt = 0x7FFFFFF0;
  const TwoFiles two;
  d88test::Image image = two.disk.toImage();
  d88test::Layout layout;
  const Bytes plain = d88test::build(image, &layout);
  // The directory track's records, moved to kDirectoryAt.
  const std::size_t from = layout.records.at(1).front().header;
  const std::size_t to = layout.records.at(2).front().header;
  image.trackOffsets[1] = kDirectoryAt;
  image.diskSize = 0x7FFFFFFF;
  const Bytes start = d88test::build(image);

  Sandbox box;
  const std::string path = box.images.file("far.d88");
  {
    std::ofstream file(d88test::fsPath(path), std::ios::binary);
    file.write(reinterpret_cast<const char*>(start.data()),
               static_cast<std::streamsize>(start.size()));
    file.seekp(std::streamoff{kDirectoryAt});
    file.write(reinterpret_cast<const char*>(plain.data() + from),
               static_cast<std::streamsize>(to - from));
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
    SKIP_UNLESS_POSIX("The shell's pipes");
    fs::remove_all(box.work);
    fs::create_directory(box.work);
    const d88test::RunResult result = box.shell(row.script, {path});
    EXPECT_EQ(result.out, two.listing);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(sameTree(d88test::snapshot(box.work),
                         {{"HELLO", "file:" + blocksOf(two.disk, 10, 10)},
                          {"DATA", "file:" + blocksOf(two.disk, 11, 13)}}));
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
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, kUnsupported);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(sameTree(box.tree(), workHolding({})));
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
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, std::string("d88unpack: /dev/stdin: cannot read: ") +
                              row.reason + "\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(sameTree(box.tree(), workHolding({{"HELLO", "kept\n"}})));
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
    EXPECT_EQ(result.out, row.recognised ? std::string(kRecognised) : "");
    EXPECT_EQ(result.err,
              "d88unpack: " + path + ": cannot read: Input/output error\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(sameTree(box.tree(), workHolding({{"HELLO", "kept\n"}})));
  }
}

// A run stopped by a signal (Ctrl+C, a closed terminal, a supervisor's
// TERM) while it writes a file stops once that file is whole: never a
// partial new file, never an old file lost or a temporary file left behind.
// strace sends SIGTERM as the file, or the temporary file beside the old
// one, is created. With -D it runs apart, so that d88unpack keeps the
// shell's process id and the temporary file's name is known.
TEST(D88UnpackExtract, StopSignalTakesEffectOnceTheFileIsWhole) {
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
    // Listing lines still in the output buffer go with the process.
    EXPECT_EQ(two.listing.compare(0, result.out.size(), result.out), 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(sameTree(box.tree(),
                         workHolding({{"HELLO", blocksOf(two.disk, 10, 10)}})));
  }
}

// The files that receive the listing and the refusals are known by what they
// are, like the image: an entry naming one of them, or a hard link to one,
// is refused.
TEST(D88UnpackRefusals, ListingsOwnFilesAreNotOverwritten) {
  Pc98Disk disk;
  disk.addFile("LIST", d88test::pattern(kBlock, 1));
  disk.addFile("ERRORS", d88test::pattern(kBlock, 2));
  disk.addFile("LINKED", d88test::pattern(kBlock, 3));
  disk.addFile("OTHER", d88test::pattern(kBlock, 4));

  Sandbox box;
  const std::string path = box.writeImage(d88test::build(disk.toImage()));
  d88test::writeFile(box.work + "/LIST", {});
  fs::create_hard_link(box.work + "/LIST", box.work + "/LINKED");
  d88test::RunOptions options;
  options.workDir = box.work;
  options.outputFile = box.work + "/LIST";
  options.errorFile = box.work + "/ERRORS";
  const d88test::RunResult result =
      d88test::runProgram({d88test::toolPath(), path}, options);
  EXPECT_EQ(result.status, 1);
  const std::string listing = std::string(kRecognised) +
                              "LIST    START:000a  END:000a  SIZE:0400\n"
                              "ERRORS  START:000b  END:000b  SIZE:0400\n"
                              "LINKED  START:000c  END:000c  SIZE:0400\n"
                              "OTHER   START:000d  END:000d  SIZE:0400\n";
  EXPECT_TRUE(sameTree(
      box.tree(),
      workHolding({
          {"LIST", listing},
          {"LINKED", listing},
          {"ERRORS",
           "d88unpack: LIST: is the listing's output, not overwritten\n"
           "d88unpack: ERRORS: is the listing's output, not overwritten\n"
           "d88unpack: LINKED: is the listing's output, not overwritten\n"},
          {"OTHER", blocksOf(disk, 13, 13)},
      })));
}

// --- Windows' own rules
// -------------------------------------------------------

// Names are code page 932 characters on Windows, checked as characters: a
// second byte 0x5C belongs to its character (ソ is 83 5C), while the
// characters Windows gives a meaning (separators, drives, streams,
// devices, a trailing dot) would send the file elsewhere or nowhere.
TEST(D88UnpackWindows, NamesAreCodePage932CharactersCheckedAsSuch) {
  SKIP_UNLESS_WINDOWS("Code page 932 names");
  constexpr const char* kWritten = nullptr;
  struct Case {
    const char* name;  // the entry's bytes
    const char* reason;
  };
  const Case cases[] = {
      {"\x83\x5C", kWritten},               // ソ
      {"\x95\x5C\x83\x5C", kWritten},       // 表ソ
      {"\xB1\xB2\xB3", kWritten},           // half-width ｱｲｳ
      {"\x87\x40", kWritten},               // ①, one of NEC's own
      {"CONX", kWritten},                   // no device
      {"COM10", kWritten},                  // no device either
      {"A\x81", "invalid Shift_JIS name"},  // a lead byte alone
      {"\xA0X", "invalid Shift_JIS name"},  // no character
      {"..\\X", "unsafe file name"},        // the parent directory
      {"A\\B", "unsafe file name"},         // 5C alone is a backslash
      {"C:X", "unsafe file name"},          // a drive's directory
      {"A:B", "unsafe file name"},          // a stream of A
      {"A<B", "unsafe file name"},
      {"A>B", "unsafe file name"},
      {"A\"B", "unsafe file name"},
      {"A|B", "unsafe file name"},
      {"A?", "unsafe file name"},
      {"A*", "unsafe file name"},
      {"A\x7F", "unsafe file name"},  // DEL
      {"A\x80", "unsafe file name"},  // decodes to a C1 control
      {"X.", "unsafe file name"},     // Windows would drop the dot
      {"CON", "unsafe file name"},
      {"con", "unsafe file name"},
      {"PRN", "unsafe file name"},
      {"AUX.TX", "unsafe file name"},
      {"Nul.x", "unsafe file name"},
      {"COM0", "unsafe file name"},
      {"com9", "unsafe file name"},
      {"LPT1", "unsafe file name"},
      {"LPT9.A", "unsafe file name"},
  };
  Pc98Disk disk;
  std::string listing = std::string(kRecognised);
  std::string refusals;
  std::map<std::string, std::string> files;
  for (const Case& row : cases) {
    const int block = disk.addFile(row.name, d88test::pattern(kBlock, 5));
    char line[64];
    std::snprintf(line, sizeof line, "  START:%04x  END:%04x  SIZE:0400\n",
                  static_cast<unsigned>(block), static_cast<unsigned>(block));
    const std::string name = row.name;
    // A control byte shows as \xNN in the listing and the refusal.
    const std::string shown = name == "A\x7F" ? "A\\x7f" : name;
    listing += shown +
               std::string(6 - std::min<std::size_t>(6, shown.size()), ' ') +
               line;
    if (row.reason == kWritten) {
      files[name] = blocksOf(disk, block, block);
    } else {
      refusals += "d88unpack: " + shown + ": " + row.reason + ", not written\n";
    }
  }

  Sandbox box;
  const d88test::RunResult result = box.extract(disk.toImage());
  EXPECT_EQ(result.out, listing);
  EXPECT_EQ(result.err, refusals);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(sameTree(box.tree(), workHolding(files)));
}

// Names that differ only in case name one file on Windows: the later entry
// wins, as with two entries of one name.
TEST(D88UnpackWindows, NamesDifferingInCaseAreOneFile) {
  SKIP_UNLESS_WINDOWS("Names that ignore case");
  Pc98Disk disk;
  disk.addFile("case", d88test::pattern(kBlock, 1));
  disk.addFile("CASE", d88test::pattern(kBlock, 2));

  Sandbox box;
  const d88test::RunResult result = box.extract(disk.toImage());
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  const Tree tree = box.tree();
  ASSERT_EQ(tree.size(), 2u) << "one file beside the work directory";
  const auto& [name, contents] = *tree.rbegin();
  EXPECT_TRUE(name == "work/case" || name == "work/CASE") << name;
  EXPECT_EQ(contents, "file:" + blocksOf(disk, 11, 11));
}

// A file that another program holds open cannot be replaced on Windows: it
// keeps its contents, no temporary file is left, and the walk goes on.
TEST(D88UnpackWindows, FileThatCannotBeReplacedKeepsItsContents) {
  SKIP_UNLESS_WINDOWS("Files held open against renaming");
  Pc98Disk disk;
  disk.addFile("HELD", d88test::pattern(kBlock, 1));
  disk.addFile("OTHER", d88test::pattern(kBlock, 2));

  Sandbox box;
  d88test::writeFile(box.work + "/HELD", d88test::text("the old HELD\n"));
  d88test::RunResult result;
  {
    const std::shared_ptr<void> held = d88test::holdOpen(box.work + "/HELD");
    result = box.extract(disk.toImage());
  }
  EXPECT_TRUE(result.err.starts_with("d88unpack: HELD: cannot create: "))
      << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(sameTree(box.tree(), workHolding({
                                       {"HELD", "the old HELD\n"},
                                       {"OTHER", blocksOf(disk, 11, 11)},
                                   })));
}

}  // namespace
