// End to end: d88repack puts files back. The built d88repack runs on images
// made by the test builder in a fresh work directory; each test checks
// stdout, stderr, the status and the whole tree, the new image compared
// byte for byte with the image the builder makes of the disk as meant, and
// d88unpack reads each file back from the new image as it was put.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/repack_test_fixture.h"
#include "d88/system_error.h"
#include "testing/end_to_end.h"
#include "testing/tool_output.h"

namespace {

namespace fs = std::filesystem;
using d88test::blocksOf;
using d88test::build;
using d88test::Image;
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
using repacktest::repackFiles;
using repacktest::Sandbox;

// d88unpack of the new image gives every file put back as it was put,
// padded to whole blocks, with status 0.
testing::AssertionResult extractsAsPut(const std::string& image,
                                       const std::vector<FileArg>& files) {
  const Sandbox box;
  const d88test::RunResult result = box.run({image});
  const d88test::Tree tree = box.tree();
  std::string faults;
  if (result.status != 0) {
    faults += "\n  d88unpack ended with " + std::to_string(result.status) +
              ": " + result.err;
  }
  for (const FileArg& file : files) {
    const std::string name =
        "work/" + d88test::diskName(fs::path(file.path).filename().string());
    const auto found = tree.find(name);
    if (found == tree.end()) {
      faults += "\n  no " + name;
    } else if (found->second != "file:" + d88test::str(padded(file.bytes))) {
      faults += "\n  " + name + " is not as it was put";
    }
  }
  if (faults.empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << faults;
}

// Each row puts files back into the base disk (README 10-11, POEM 12,
// MEMO 13-17, TAIL 20-21; 18, 19 and 22 on free), possibly damaged, and
// says what d88repack prints and how the disk is then meant to be.
TEST(D88Repack, FilesArePutBackAsMeant) {
  const Pc98Disk base = baseDisk();
  const Bytes memo = pattern(1500, 11);
  const Bytes tail = pattern(2500, 12);
  const Bytes poem = pattern(2000, 13);
  const Bytes note = text("a new note\n");
  const Bytes big = pattern(4000, 14);
  // Sector 2 of track 4, block 21 under TAIL, missing or short.
  const auto withoutBlock21 = [](Image& image) {
    auto& records = image.tracks.at(4).records;
    records.erase(records.begin() + 1);
  };
  const auto shortBlock21 = [](Image& image) {
    d88test::sector(image, 4, 2).data.resize(512);
  };
  struct Case {
    const char* name;
    std::vector<FileArg> files;
    std::string out;
    std::function<void(Pc98Disk&)> meant;          // from the base disk
    std::function<void(Image&)> damage = nullptr;  // to both images
    bool secondImage = false;  // IMAGE holds a second image after the first
    bool newExists = false;    // NEW-IMAGE exists before the run
    std::size_t zeros = 0;     // bytes of zeros after the image
  };
  const Case cases[] = {
      {"the same bytes: unchanged",
       {{"README", d88test::text(blocksOf(base, 10, 11))}},
       "README  START:000a  END:000b  SIZE:0800  unchanged\n",
       [](Pc98Disk&) {}},
      {"shorter, in place",
       {{"MEMO", memo}},
       "MEMO    START:000d  END:000e  SIZE:0800  replaced\n",
       [&](Pc98Disk& disk) {
         disk.setExtent(2, 13, 14);
         disk.putBlocks(13, padded(memo));
       }},
      {"longer, in place",
       {{"TAIL", tail}},
       "TAIL    START:0014  END:0016  SIZE:0c00  replaced\n",
       [&](Pc98Disk& disk) {
         disk.setExtent(3, 20, 22);
         disk.putBlocks(20, padded(tail));
       }},
      {"longer, moved to the first room",
       {{"POEM", poem}},
       "POEM    START:0012  END:0013  SIZE:0800  moved\n",
       [&](Pc98Disk& disk) {
         disk.setExtent(1, 18, 19);
         disk.putBlocks(18, padded(poem));
       }},
      {"added",
       {{"NOTE", note}},
       "NOTE    START:0012  END:0012  SIZE:0400  added\n",
       [&](Pc98Disk& disk) {
         disk.addEntry("NOTE", 18, 18);
         disk.putBlocks(18, padded(note));
       }},
      {"empty, in place",
       {{"POEM", {}}},
       "POEM    START:000c  END:000b  SIZE:0000  replaced\n",
       [](Pc98Disk& disk) { disk.setExtent(1, 12, 11); }},
      {"empty, added",
       {{"NOTE", {}}},
       "NOTE    START:000a  END:0009  SIZE:0000  added\n",
       [](Pc98Disk& disk) { disk.addEntry("NOTE", 10, 9); }},
      {"several: the blocks one leaves taken by the next",
       {{"MEMO", pattern(kBlock, 15)}, {"dir/BIG", big}, {"POEM", poem}},
       "MEMO    START:000d  END:000d  SIZE:0400  replaced\n"
       "BIG     START:000e  END:0011  SIZE:1000  added\n"
       "POEM    START:0012  END:0013  SIZE:0800  moved\n",
       [&](Pc98Disk& disk) {
         disk.setExtent(2, 13, 13);
         disk.putBlocks(13, pattern(kBlock, 15));
         disk.addEntry("BIG", 14, 17);
         disk.putBlocks(14, padded(big));
         disk.setExtent(1, 18, 19);
         disk.putBlocks(18, padded(poem));
       }},
      {"a missing sector under its blocks: moved",
       {{"TAIL", pattern(2 * kBlock, 16)}},
       "TAIL    START:0012  END:0013  SIZE:0800  moved\n",
       [](Pc98Disk& disk) {
         disk.setExtent(3, 18, 19);
         disk.putBlocks(18, pattern(2 * kBlock, 16));
       },
       withoutBlock21},
      {"a short sector under its blocks: moved",
       {{"TAIL", pattern(2 * kBlock, 16)}},
       "TAIL    START:0012  END:0013  SIZE:0800  moved\n",
       [](Pc98Disk& disk) {
         disk.setExtent(3, 18, 19);
         disk.putBlocks(18, pattern(2 * kBlock, 16));
       },
       shortBlock21},
      {"a second image's bytes untouched",
       {{"MEMO", memo}},
       "MEMO    START:000d  END:000e  SIZE:0800  replaced\n",
       [&](Pc98Disk& disk) {
         disk.setExtent(2, 13, 14);
         disk.putBlocks(13, padded(memo));
       },
       nullptr,
       true},
      {"an existing NEW-IMAGE replaced",
       {{"NOTE", note}},
       "NOTE    START:0012  END:0012  SIZE:0400  added\n",
       [&](Pc98Disk& disk) {
         disk.addEntry("NOTE", 18, 18);
         disk.putBlocks(18, padded(note));
       },
       nullptr,
       false,
       true},
      // Copied as they are, a chunk of zeros left as a hole.
      {"an image followed by zeros",
       {{"NOTE", note}},
       "NOTE    START:0012  END:0012  SIZE:0400  added\n",
       [&](Pc98Disk& disk) {
         disk.addEntry("NOTE", 18, 18);
         disk.putBlocks(18, padded(note));
       },
       nullptr,
       false,
       false,
       std::size_t{3} << 20},
  };
  Pc98Disk other;
  other.diskName = "OTHER";
  other.addFile("OTHER", pattern(kBlock, 99));
  const Bytes second = build(other.toImage());
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const auto imageOf = [&](const Pc98Disk& disk) {
      Image image = disk.toImage();
      if (row.damage) row.damage(image);
      const Bytes first = build(image);
      return d88test::concat(
          {first, row.secondImage ? second : Bytes{}, Bytes(row.zeros, 0)});
    };
    Pc98Disk meant = base;
    row.meant(meant);
    Sandbox box;
    const std::string image = box.writeImage(imageOf(base));
    if (row.newExists) {
      d88test::writeFile(box.work + "/" + kNew, text("the old image\n"));
    }
    const d88test::RunResult result = repackFiles(box, image, row.files);
    EXPECT_TRUE(ranAs(result, box.tree(),
                      {row.out, "", 0, holding(row.files, imageOf(meant))}));
    EXPECT_TRUE(extractsAsPut(box.work + "/" + kNew, row.files));
  }
}

// The entry added takes the end mark's slot and the end mark's 16 bytes
// move one slot down; the 320th leaves no end mark (the builder ends a
// directory of 320 entries with none). A name that an entry carries is put
// back into a full directory.
TEST(D88Repack, AddedEntryTakesTheEndMarksSlot) {
  const Bytes note = text("note\n");
  const auto withEntries = [](int entries) {
    Pc98Disk disk = baseDisk();
    for (int j = 4; j < entries; ++j) {
      disk.addEntry("E" + std::to_string(j), 10, 9);
    }
    return disk;
  };
  const auto addNote = [&](Pc98Disk& disk) {
    disk.addEntry("NOTE", 18, 18);
    disk.putBlocks(18, padded(note));
  };
  // An end mark with bytes of its own, and zeros after it.
  const auto withMark = [&](bool noted) {
    Pc98Disk disk = baseDisk();
    disk.endMark = false;
    if (noted) addNote(disk);
    disk.addEntry(
        "\xFF"
        "MARK",
        0x1234, 0x5678);
    return disk;
  };
  struct Case {
    const char* name;
    Pc98Disk base;
    FileArg file;
    std::string out;
    Pc98Disk meant;
  };
  Pc98Disk full = withEntries(320);
  full.putBlocks(12, padded(note));
  Pc98Disk noted = withEntries(319);
  addNote(noted);
  const Case cases[] = {
      {"the end mark's bytes move down",
       withMark(false),
       {"NOTE", note},
       "NOTE    START:0012  END:0012  SIZE:0400  added\n",
       withMark(true)},
      {"the 320th entry",
       withEntries(319),
       {"NOTE", note},
       "NOTE    START:0012  END:0012  SIZE:0400  added\n",
       noted},
      {"a full directory: a name it carries",
       withEntries(320),
       {"POEM", note},
       "POEM    START:000c  END:000c  SIZE:0400  replaced\n",
       full},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    Sandbox box;
    const d88test::RunResult result =
        repackFiles(box, box.writeImage(build(row.base.toImage())), {row.file});
    EXPECT_TRUE(ranAs(
        result, box.tree(),
        {row.out, "", 0, holding({row.file}, build(row.meant.toImage()))}));
  }
}

// What is wrong with IMAGE stops the run at once, before any FILE is looked
// at, and nothing is written.
TEST(D88Repack, ImageThatCannotBeUsedStopsTheRun) {
  Pc98Disk disk = baseDisk();
  const Bytes good = build(disk.toImage());
  disk.media = 0x30;
  const Bytes otherMedia = build(disk.toImage());
  Image missing = baseDisk().toImage();
  auto& directory = missing.tracks.at(1).records;
  directory.erase(directory.begin() + 2);
  Image cut = baseDisk().toImage();
  d88test::sector(cut, 1, 5).data.resize(1000);
  // ENOENT and ERROR_FILE_NOT_FOUND are both 2.
  const std::string notFound = d88::systemErrorText(2);
  struct Case {
    const char* name;
    Bytes image;
    std::string path;  // "" for the image written, else as given
    std::string err;
  };
  const Case cases[] = {
      {"no such file", good, "nothing.d88",
       "d88repack: nothing.d88: cannot open: " + notFound + "\n"},
      {"other media", otherMedia, "",
       "d88repack: IMAGE: not a 2DD or 2HD disk image\n"},
      {"no image at all", Bytes(687, 0), "",
       "d88repack: IMAGE: not a 2DD or 2HD disk image\n"},
      {"a directory sector missing", build(missing), "",
       "d88repack: IMAGE: sector 3 of the directory (track 1) is not on the "
       "image\n"},
      {"a directory sector short", build(cut), "",
       "d88repack: IMAGE: sector 5 of the directory (track 1) is not on the "
       "image\n"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    Sandbox box;
    const std::string written = box.writeImage(row.image);
    const std::string path = row.path.empty() ? written : row.path;
    std::string err = row.err;
    if (const auto at = err.find("IMAGE"); at != std::string::npos) {
      err.replace(at, 5, path);
    }
    // The FILE is never looked at: a refusal of its name would show.
    const std::vector<FileArg> files = {{"TOOLONG", text("x")}};
    const d88test::RunResult result = repackFiles(box, path, files);
    EXPECT_TRUE(ranAs(result, box.tree(), {"", err, 1, holding(files, {})}));
  }
}

// Fewer than three arguments: the usage line, with the program's name as
// it was invoked.
TEST(D88Repack, FewerThanThreeArgumentsGiveTheUsage) {
  const std::string tool = d88test::repackPath();
  const std::string invoked = fs::path(tool).parent_path().string() + "/./" +
                              fs::path(tool).filename().string();
  const std::vector<std::string> cases[] = {{}, {"IMAGE"}, {"IMAGE", "NEW"}};
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(std::to_string(args.size()) + " arguments");
    Sandbox box;
    std::vector<std::string> argv = {invoked};
    argv.insert(argv.end(), args.begin(), args.end());
    d88test::RunOptions options;
    options.workDir = box.work;
    const d88test::RunResult result = d88test::runProgram(argv, options);
    EXPECT_TRUE(ranAs(result, box.tree(),
                      {"", "Usage: " + invoked + " IMAGE NEW-IMAGE FILE...\n",
                       1, d88test::workHolding({})}));
  }
}

// IMAGE may be a pipe, as d88unpack reads one: the new image is the
// stream's bytes with the changes. A stream longer than its copy holds
// (here a disk followed by zeros without end) cannot be copied whole and
// is refused.
TEST(D88Repack, ImageThroughAPipe) {
  SKIP_UNLESS_POSIX("The shell with its pipes");
  const Pc98Disk base = baseDisk();
  const Bytes memo = pattern(1500, 11);
  Pc98Disk meant = base;
  meant.setExtent(2, 13, 14);
  meant.putBlocks(13, padded(memo));
  const std::vector<FileArg> files = {{"MEMO", memo}};
  struct Case {
    const char* name;
    const char* script;  // $2 the image
    std::string out;
    std::string err;
    int status;
    Bytes newImage;
  };
  const Case cases[] = {
      {"a pipe read as /dev/stdin",
       "cat \"$2\" | exec \"$1\" /dev/stdin new.d88 MEMO",
       "MEMO    START:000d  END:000e  SIZE:0800  replaced\n", "", 0,
       build(meant.toImage())},
      {"a disk, then zeros without end",
       "cat \"$2\" /dev/zero | exec \"$1\" /dev/stdin new.d88 MEMO",
       "",
       "d88repack: /dev/stdin: longer than a stream can be copied whole\n",
       1,
       {}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    Sandbox box;
    const d88test::ScratchDir temporary;
    const std::string image = box.writeImage(build(base.toImage()));
    d88test::writeFile(box.work + "/MEMO", memo);
    const d88test::RunResult result =
        box.shell(std::string("TMPDIR=\"$3\"; export TMPDIR; ") + row.script,
                  {image, temporary.path()}, {}, d88test::Tool::kRepack);
    EXPECT_TRUE(
        ranAs(result, box.tree(),
              {row.out, row.err, row.status, holding(files, row.newImage)}));
    EXPECT_TRUE(temporary.list().empty());
  }
}

}  // namespace
