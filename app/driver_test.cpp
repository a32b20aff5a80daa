// The driver in process: the one case no child process can show (Linux gives
// a program started with an empty argument vector an argv[0] of ""), and a
// sweep of cuts through an image, too many runs for a child process each.
#include "app/driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "testing/d88_builder.h"
#include "testing/tool_output.h"
#include "testing/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using d88test::Bytes;
using d88test::kRecognised;
using d88test::kUnsupported;

constexpr std::size_t kHeaderSize = 0x2B0;

TEST(Driver, EmptyArgumentVectorPrintsUsageWithTheToolName) {
  char* argv[] = {nullptr};
  testing::internal::CaptureStderr();
  const int status = runDriver(0, argv);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Usage: d88unpack [d88file]\n");
  EXPECT_EQ(status, 1);
}

struct DriverRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the driver on the image at path in the current directory.
DriverRun runOn(const std::string& path) {
  std::string tool = "d88unpack";
  std::string image = path;
  char* argv[] = {tool.data(), image.data(), nullptr};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  DriverRun run;
  run.status = runDriver(2, argv);
  run.out = testing::internal::GetCapturedStdout();
  run.err = testing::internal::GetCapturedStderr();
  return run;
}

// Runs in the scratch directory and returns to where it was.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& path)
      : previous(fs::current_path()) {
    fs::current_path(path);
  }
  ~WorkingDirectory() { fs::current_path(previous); }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  fs::path previous;
};

// Each run in one process assembles its disk afresh: a sector missing from
// a later image, of a file or of the directory, is zeros there, never what
// an earlier image held.
TEST(Driver, EachRunAssemblesItsDiskAfresh) {
  d88test::Pc98Disk disk;
  const Bytes content = d88test::pattern(5 * 1024, 1);
  disk.addFile("FILE", content);  // blocks 10 to 14: track 2
  const auto without = [&disk](int track, int r) {
    d88test::Image image = disk.toImage();
    std::erase_if(image.tracks.at(track).records,
                  [r](const d88test::Record& record) { return record.r == r; });
    return d88test::build(image);
  };
  std::string lostBlock(content.begin(), content.end());
  std::fill(lostBlock.begin() + 2048, lostBlock.begin() + 3072, '\0');
  std::string emptyNames;
  for (int j = 0; j < 64; ++j) {
    emptyNames += "        START:0000  END:0000  SIZE:0400\n";
  }
  struct Case {
    const char* name;
    Bytes later;
    std::string out;   // after the recognition line
    std::string file;  // FILE afterwards: what the later run wrote
  };
  const Case cases[] = {
      {"a sector of the file missing", without(2, 3),
       "FILE    START:000a  END:000e  SIZE:1400\n", lostBlock},
      // Its entries list with empty names and are refused: FILE stays as
      // the first run wrote it.
      {"the directory's first sector missing", without(1, 1), emptyNames,
       std::string(content.begin(), content.end())},
  };
  d88test::ScratchDir images;
  d88test::ScratchDir work;
  const WorkingDirectory inWork(work.path());
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const std::string first = images.file("first.d88");
    const std::string later = images.file("later.d88");
    d88test::writeFile(first, d88test::build(disk.toImage()));
    d88test::writeFile(later, row.later);
    ASSERT_EQ(runOn(first).status, 0);
    const DriverRun run = runOn(later);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, std::string(kRecognised) + row.out);
    EXPECT_EQ(d88test::readFile(work.file("FILE")), row.file);
  }
}

// Lengths at which a prefix of the image cuts a structure: around each
// header field; around every field of the first and the last record of each
// track and inside the other records, where the same cuts would repeat; and
// a stride through the rest.
std::vector<std::size_t> cutPoints(const Bytes& image,
                                   const d88test::Layout& layout) {
  std::set<std::size_t> cuts = {0,    1,    0x1B, 0x1C,
                                0x1E, 0x20, 0x22, kHeaderSize - 1};
  for (int t = 0; t < 4; ++t) {
    const std::size_t field = d88test::Layout::trackTableField(t);
    cuts.insert({field, field + 2});
  }
  for (const auto& [track, places] : layout.records) {
    for (std::size_t i = 0; i < places.size(); ++i) {
      const d88test::Layout::RecordPlace& place = places[i];
      if (i != 0 && i + 1 != places.size()) {
        cuts.insert({place.header, place.header + 15, place.data + 512});
        continue;
      }
      for (std::size_t at :
           {place.header, place.header + 4, place.header + 5, place.header + 14,
            place.header + 15, place.data, place.data + 1, place.data + 1023}) {
        cuts.insert({at - 1, at, at + 1});
      }
    }
  }
  for (std::size_t at = 0; at < image.size(); at += 97) cuts.insert(at);
  cuts.insert(image.size());
  std::vector<std::size_t> lengths;
  for (std::size_t at : cuts) {
    if (at <= image.size()) lengths.push_back(at);
  }
  return lengths;
}

// Every cut of an image must end cleanly (the sanitizer builds check the
// "cleanly"), write nothing but regular files named in the listing, never
// a file the listing does not account for, and, whole, give the exact files.
TEST(Driver, EveryCutOfASmallImageEndsCleanly) {
  // The directory track and one data track holding two files, its records
  // stored in reverse so the walks go back and forth.
  d88test::Pc98Disk disk;
  disk.addFile("FIRST", d88test::pattern(2048, 1));   // blocks 10, 11
  disk.addFile("SECOND", d88test::pattern(3072, 2));  // blocks 12 to 14
  d88test::Image image = disk.toImage();
  std::erase_if(image.tracks,
                [](const auto& track) { return track.first > 2; });
  image.tracks.erase(0);
  auto& records = image.tracks.at(2).records;
  std::reverse(records.begin(), records.end());
  d88test::Layout layout;
  const Bytes bytes = d88test::build(image, &layout);

  d88test::ScratchDir images;
  d88test::ScratchDir work;
  const WorkingDirectory inWork(work.path());
  for (const std::size_t length : cutPoints(bytes, layout)) {
    SCOPED_TRACE("first " + std::to_string(length) + " bytes");
    // A new name for every cut: rewriting one file this often is slow on
    // some file systems.
    const std::string path = images.file(std::to_string(length));
    d88test::writeFile(
        path, Bytes(bytes.begin(),
                    bytes.begin() + static_cast<std::ptrdiff_t>(length)));
    const DriverRun run = runOn(path);
    fs::remove(path);

    std::map<std::string, std::string> files;
    for (const auto& file : fs::directory_iterator(work.path())) {
      const std::string name = file.path().filename().string();
      EXPECT_TRUE(file.is_regular_file() && !file.is_symlink()) << name;
      files[name] = d88test::readFile(file.path().string());
      fs::remove(file.path());
    }
    if (length < kHeaderSize) {
      // No complete header: no image.
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, kUnsupported);
      EXPECT_TRUE(files.empty());
      continue;
    }
    // Status 1 exactly when something is reported (a refusal, missing
    // blocks, an entry not written), each report a whole line of its own.
    EXPECT_EQ(run.status, run.err.empty() ? 0 : 1) << run.err;
    for (std::size_t at = 0; at < run.err.size();) {
      const std::size_t end = run.err.find('\n', at);
      ASSERT_NE(end, std::string::npos) << run.err;
      EXPECT_EQ(run.err.compare(at, 11, "d88unpack: "), 0) << run.err;
      at = end + 1;
    }
    ASSERT_TRUE(run.out.starts_with(kRecognised)) << run.out;
    // A file comes from a listed entry, and a listed entry that has no file
    // is refused on standard error.
    const std::vector<std::string> names = d88test::listedNames(run.out);
    const std::set<std::string> listed(names.begin(), names.end());
    for (const auto& [name, contents] : files) {
      EXPECT_TRUE(listed.contains(name)) << name;
      EXPECT_EQ(contents.size() % 1024, 0u) << name;
      EXPECT_LE(contents.size(), 3072u) << name;  // the largest entry
    }
    for (const std::string& name : listed) {
      if (!files.contains(name)) {
        EXPECT_NE(run.err.find("d88unpack: " + name + ": "), std::string::npos)
            << name;
      }
    }
    if (length == bytes.size()) {
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "");
      const Bytes first = d88test::pattern(2048, 1);
      const Bytes second = d88test::pattern(3072, 2);
      EXPECT_EQ(files,
                (std::map<std::string, std::string>{
                    {"FIRST", std::string(first.begin(), first.end())},
                    {"SECOND", std::string(second.begin(), second.end())}}));
    }
  }
}

}  // namespace
