// End to end: the round trip, over random disks. Each seed of a fixed list
// makes a disk of the builder's: a few to a few dozen files of random sizes
// and names, free blocks between them holding stray bytes, empty files,
// entries in random order, 5 or 8 sectors a track in a random order, 2DD or
// 2HD, sometimes a second image after it; every sector whole. Then:
//
// - every file that d88unpack writes, put back by d88repack all in one run,
//   and one at a time by the core in process (a process a file would make
//   the test slow under Wine and qemu), gives the image byte for byte;
// - rounds of random changes (new contents of random lengths, shorter,
//   longer, empty, under new names), each round on the image of the one
//   before: d88repack prints what the rules say and writes the image that
//   the disk so changed builds into, which differs from the old one only in
//   the blocks put and the directory; where a file finds no room, it says
//   so and writes nothing, and the other files alone are then put as they
//   would have been; d88unpack of each new image gives every file put
//   padded with zeros to whole blocks and every other file as before; the
//   files of the last image, put back all in one run, give it again.
//
// The disk as meant is the builder's disk with the same changes made where
// the rules put them: a block is usable where no other entry covers it, a
// file goes to its entry's own start where its blocks fit, else to the
// lowest start where they do. A failure names its seed, which makes the
// same disk on every system.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/repack_test_fixture.h"
#include "d88/d88_reader.h"
#include "extract/output_file.h"
#include "repack/repack.h"
#include "testing/end_to_end.h"
#include "testing/tool_output.h"

namespace {

using d88test::build;
using d88test::ranAs;
using d88test::Tree;
using repacktest::Bytes;
using repacktest::FileArg;
using repacktest::holding;
using repacktest::kBlock;
using repacktest::kNew;
using repacktest::padded;
using repacktest::Pc98Disk;
using repacktest::Sandbox;

constexpr int kFirstFileBlock = 10;
constexpr int kBlocks = Pc98Disk::kBlocks;
constexpr int kBlockBytes = static_cast<int>(kBlock);

// splitmix64: the same numbers on every system and standard library, which
// the standard distributions do not promise.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state(seed) {}
  std::uint64_t next() {
    state += 0x9E3779B97F4A7C15u;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  // 0 to n - 1.
  int below(int n) {
    return static_cast<int>(next() % static_cast<std::uint64_t>(n));
  }
  bool chance(int percent) { return below(100) < percent; }
  Bytes bytes(int size) {
    return d88test::pattern(static_cast<std::size_t>(size),
                            static_cast<std::uint32_t>(next()));
  }
  template <typename T>
  void shuffle(std::vector<T>& items) {
    for (std::size_t i = items.size(); i > 1; --i) {
      std::swap(items[i - 1],
                items[static_cast<std::size_t>(below(static_cast<int>(i)))]);
    }
  }

 private:
  std::uint64_t state;
};

// A directory entry: its raw name and its blocks.
struct Entry {
  std::string name;
  int start = 0;
  int end = 0;
};

// d88unpack's listing line of the entry, without its line feed.
std::string listingLine(const Entry& entry) {
  char line[64];
  std::snprintf(
      line, sizeof line, "%-6s  START:%04x  END:%04x  SIZE:%04x",
      entry.name.c_str(), static_cast<unsigned>(entry.start),
      static_cast<unsigned>(entry.end),
      static_cast<unsigned>((entry.end - entry.start + 1) * kBlockBytes));
  return line;
}

// The name a disk's name has as a file on this system.
std::string fileName(const std::string& name) {
  return d88test::diskName(name);
}

// The builder's disk and its entries, changed in step, and what follows
// the disk's image in the file.
struct Disk {
  Pc98Disk builder;
  std::vector<Entry> entries;
  Bytes after;

  explicit Disk(int sectorsPerTrack) : builder(sectorsPerTrack) {}

  Bytes image() const {
    return d88test::concat({build(builder.toImage()), after});
  }

  void add(const Entry& entry) {
    builder.addEntry(entry.name, entry.start, entry.end);
    entries.push_back(entry);
  }

  // Blocks first..last as the builder holds them ("" when last < first).
  std::string blocks(int first, int last) const {
    if (last < first) return "";
    const auto* from = builder.blocks().data() +
                       static_cast<std::ptrdiff_t>(first) * kBlockBytes;
    return {from,
            from + static_cast<std::ptrdiff_t>(last - first + 1) * kBlockBytes};
  }

  // What d88unpack writes: a file of each entry's blocks.
  Tree files() const {
    Tree tree = {{"work", "dir"}};
    for (const Entry& entry : entries) {
      tree["work/" + fileName(entry.name)] =
          "file:" + blocks(entry.start, entry.end);
    }
    return tree;
  }

  // What d88unpack prints.
  std::string listing() const {
    std::string out(d88test::kRecognised);
    for (const Entry& entry : entries) out += listingLine(entry) + "\n";
    return out;
  }

  // Puts a file back as the rules have it. Returns its line on standard
  // output, or "" with the reason in `refusal` and the disk as it was.
  std::string put(const std::string& name, const Bytes& bytes,
                  std::string& refusal);

 private:
  // The start of the file's k blocks, or -1 with the refusal.
  int place(int own, int k, std::string& refusal) const;
};

int Disk::place(int own, int k, std::string& refusal) const {
  const int preferred =
      own >= 0 ? entries[static_cast<std::size_t>(own)].start : kFirstFileBlock;
  if (k == 0) {
    return preferred >= kFirstFileBlock && preferred < kBlocks
               ? preferred
               : kFirstFileBlock;
  }
  std::vector<bool> usable(kBlocks, false);
  std::fill(usable.begin() + kFirstFileBlock, usable.end(), true);
  for (std::size_t j = 0; j < entries.size(); ++j) {
    if (static_cast<int>(j) == own) continue;
    for (int b = entries[j].start; b <= entries[j].end && b < kBlocks; ++b) {
      usable[static_cast<std::size_t>(b)] = false;
    }
  }
  const auto fits = [&](int from) {
    return from >= kFirstFileBlock && from + k <= kBlocks &&
           std::all_of(usable.begin() + from, usable.begin() + from + k,
                       [](bool free) { return free; });
  };
  if (fits(preferred)) return preferred;
  for (int from = kFirstFileBlock; from + k <= kBlocks; ++from) {
    if (fits(from)) return from;
  }
  int longest = 0;
  for (int b = 0, run = 0; b < kBlocks; ++b) {
    run = usable[static_cast<std::size_t>(b)] ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  refusal = "no room: needs " + std::to_string(k) + " block" +
            (k == 1 ? "" : "s") + ", at most " + std::to_string(longest) +
            " free in a row, not put back";
  return -1;
}

std::string Disk::put(const std::string& name, const Bytes& bytes,
                      std::string& refusal) {
  const auto found =
      std::find_if(entries.begin(), entries.end(),
                   [&](const Entry& entry) { return entry.name == name; });
  const int own =
      found == entries.end() ? -1 : static_cast<int>(found - entries.begin());
  const int k = static_cast<int>((bytes.size() + kBlock - 1) / kBlock);
  const int start = place(own, k, refusal);
  if (start < 0) return "";
  const Entry placed = {name, start, start + k - 1};
  std::string word = "added";
  if (own >= 0) {
    const bool sameBytes =
        blocks(start, placed.end) == d88test::str(padded(bytes));
    word = placed.start != found->start            ? "moved"
           : placed.end == found->end && sameBytes ? "unchanged"
                                                   : "replaced";
    *found = placed;
    builder.setExtent(static_cast<std::size_t>(own), start, placed.end);
  } else {
    add(placed);
  }
  if (k > 0) builder.putBlocks(start, padded(bytes));
  return listingLine(placed) + "  " + word + "\n";
}

// A name the rules take, not yet in `taken`, which then holds it: in code
// page 932, so that Windows takes it too, of capitals, digits, half-width
// katakana and two-byte characters, two of them with '\' (0x5C) as their
// second byte. Windows keeps CON, PRN, AUX, NUL, COM1, LPT1 and the like
// for its devices: names that start so are left out.
std::string freshName(Random& random, std::vector<std::string>& taken) {
  static const char* const kTwoByte[] = {
      "\x83\x5C",  // ソ
      "\x95\x5C",  // 表
      "\x82\xA0",  // あ
      "\x8A\xBF",  // 漢
  };
  for (;;) {
    const auto length = static_cast<std::size_t>(random.below(6)) + 1;
    std::string name;
    while (name.size() < length) {
      const int kind = random.below(10);
      if (kind < 7) {
        name += "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[random.below(36)];
      } else if (kind < 9) {
        name += static_cast<char>(0xA6 + random.below(0xDF - 0xA6 + 1));
      } else if (name.size() + 2 <= length) {
        name += kTwoByte[random.below(4)];
      }
    }
    bool device = false;
    for (const char* prefix : {"CON", "PRN", "AUX", "NUL", "COM", "LPT"}) {
      device = device || name.rfind(prefix, 0) == 0;
    }
    if (!device && std::find(taken.begin(), taken.end(), name) == taken.end()) {
      taken.push_back(name);
      return name;
    }
  }
}

Disk randomDisk(Random& random) {
  const int sectors = random.chance(50) ? 8 : 5;
  Disk disk(sectors);
  Pc98Disk& builder = disk.builder;
  builder.media = random.chance(50) ? 0x10 : 0x20;
  if (random.chance(50)) {
    for (int r = 1; r <= sectors; ++r) builder.interleave.push_back(r);
    random.shuffle(builder.interleave);
  }
  // Stray bytes where no file is.
  builder.putBlocks(kFirstFileBlock,
                    random.bytes((kBlocks - kFirstFileBlock) * kBlockBytes));
  // Some disks are full up to a few blocks: a longer file soon finds no
  // room there.
  const bool crowded = random.chance(40);
  const int count = 3 + random.below(34);
  std::vector<std::string> taken;
  std::vector<Entry> entries;
  int at = kFirstFileBlock;
  for (int i = 0; i < count; ++i) {
    Entry entry = {freshName(random, taken)};
    if (random.chance(10)) {
      // An empty file: its start anywhere on the files' blocks.
      entry.start = kFirstFileBlock + random.below(kBlocks - kFirstFileBlock);
      entry.end = entry.start - 1;
      entries.push_back(entry);
      continue;
    }
    if (random.chance(crowded ? 10 : 40)) at += 1 + random.below(12);
    int k = 1 + (random.chance(20) ? random.below(60) : random.below(8));
    // The last file of a crowded disk takes nearly all that is left.
    if (crowded && i == count - 1) k = kBlocks - at - random.below(8);
    if (k < 1 || at + k > kBlocks) break;
    builder.putBlocks(
        at, random.bytes(k * kBlockBytes - random.below(kBlockBytes)));
    entry.start = at;
    entry.end = at + k - 1;
    entries.push_back(entry);
    at += k;
  }
  random.shuffle(entries);
  for (const Entry& entry : entries) disk.add(entry);
  if (random.chance(30)) {
    d88test::Image second;
    second.name = "SECOND";
    for (int r = 1; r <= 3; ++r) {
      second.addSector(0, 0, 0, r, 3, random.bytes(kBlockBytes));
    }
    disk.after = build(second);
  }
  return disk;
}

// A file put back: its raw name and its bytes.
struct Change {
  std::string name;
  Bytes bytes;
};

// New contents for a file of `blocks` blocks, or for a new one (-1).
Bytes newContents(Random& random, int blocks) {
  const int tail = random.below(kBlockBytes);  // bytes short of whole blocks
  int size = 0;
  switch (blocks < 0 ? 4 + random.below(2) : random.below(6)) {
    case 0:  // empty
      break;
    case 1:  // shorter
      size = random.below(std::max(1, blocks) * kBlockBytes);
      break;
    case 2:  // as many blocks, other bytes
      size = std::max(0, blocks * kBlockBytes - tail);
      break;
    case 3:  // longer
      size = (blocks + 1 + random.below(8)) * kBlockBytes - tail;
      break;
    case 4:  // small
      size = random.below(4 * kBlockBytes);
      break;
    default:  // up to 200 blocks
      size = (1 + random.below(200)) * kBlockBytes - tail;
      break;
  }
  return random.bytes(size);
}

// One round of changes: some of the disk's files and some new ones.
std::vector<Change> randomChanges(Random& random, const Disk& disk) {
  std::vector<std::string> taken;
  for (const Entry& entry : disk.entries) taken.push_back(entry.name);
  std::vector<Entry> left = disk.entries;
  random.shuffle(left);
  std::vector<Change> changes;
  const int count = 1 + random.below(6);
  for (int i = 0; i < count; ++i) {
    if (!left.empty() && random.chance(70)) {
      const Entry entry = left.back();
      left.pop_back();
      changes.push_back(
          {entry.name, newContents(random, entry.end - entry.start + 1)});
    } else {
      changes.push_back({freshName(random, taken), newContents(random, -1)});
    }
  }
  return changes;
}

// The FILEs of a round, under put/ in the work directory.
std::vector<FileArg> filesOf(const std::vector<Change>& changes) {
  std::vector<FileArg> files;
  files.reserve(changes.size());
  for (const Change& change : changes) {
    files.push_back({"put/" + fileName(change.name), change.bytes});
  }
  return files;
}

// What d88repack putting the changes into the disk is meant to do: its
// standard output and error, and the disk after it (as it was on any
// refusal). `refused` tells which changes were refused.
struct Meant {
  Disk disk;
  std::string out;
  std::string err;
  std::vector<bool> refused;
};

Meant putAll(const Disk& disk, const std::vector<Change>& changes) {
  Meant meant = {disk, "", "", {}};
  for (const Change& change : changes) {
    std::string refusal;
    meant.out += meant.disk.put(change.name, change.bytes, refusal);
    meant.refused.push_back(!refusal.empty());
    if (!refusal.empty()) {
      meant.err +=
          "d88repack: " + fileName(change.name) + ": " + refusal + "\n";
    }
  }
  if (!meant.err.empty()) {
    meant.disk = disk;
    meant.out.clear();
  }
  return meant;
}

// d88repack of every file that d88unpack wrote from the disk's image (into
// the box's work directory, `files`), all in one run in a random order:
// the image byte for byte.
void putBackAllAtOnce(const Sandbox& box, const std::string& imagePath,
                      const Disk& disk, const Tree& files, Random& random) {
  SCOPED_TRACE("every file in one run");
  Tree left = files;
  left["work/" + std::string(kNew)] = "file:" + d88test::str(disk.image());
  std::vector<Entry> order = disk.entries;
  random.shuffle(order);
  std::vector<std::string> args = {imagePath, kNew};
  std::string out;
  for (const Entry& entry : order) {
    args.push_back(fileName(entry.name));
    out += listingLine(entry) + "  unchanged\n";
  }
  const d88test::RunResult result = box.repack(args);
  EXPECT_TRUE(ranAs(result, box.tree(), {out, "", 0, left}));
}

// Each file of the disk put back alone, by the core in process as d88repack
// puts it (loaded, the name taken, the file put, the new image written to
// newPath): unchanged, and the image byte for byte.
void putBackOneAtATime(const std::string& imagePath, const std::string& newPath,
                       const Disk& disk) {
  // 12 MiB of records: off the stack.
  const auto reader = std::make_unique<d88::D88Reader>();
  const std::string image = d88test::str(disk.image());
  const extract::ProtectedFiles protect =
      extract::identifyProtectedFiles(imagePath.c_str());
  for (const Entry& entry : disk.entries) {
    SCOPED_TRACE("one file: " + listingLine(entry));
    const auto length = static_cast<std::int32_t>(entry.name.size());
    const std::string bytes = disk.blocks(entry.start, entry.end);
    ASSERT_EQ(repack::loadImage(*reader, imagePath.c_str()), nullptr);
    ASSERT_EQ(repack::takeName(entry.name.data(), length), nullptr);
    repack::Placed placed;
    ASSERT_EQ(
        repack::putFile(entry.name.data(), length,
                        reinterpret_cast<const unsigned char*>(bytes.data()),
                        static_cast<std::int64_t>(bytes.size()), placed),
        nullptr);
    EXPECT_EQ(placed.change, repack::Change::kUnchanged);
    EXPECT_EQ(placed.entry.start, entry.start);
    EXPECT_EQ(placed.entry.end, entry.end);
    bool aboutImage = false;
    ASSERT_EQ(repack::writeImage(*reader, newPath.c_str(), protect, aboutImage),
              nullptr);
    EXPECT_TRUE(d88test::readFile(newPath) == image) << "another image";
  }
}

// d88unpack of the disk's image writes each entry's blocks, and they, put
// back, give the image: all in one run, and with oneAtATime one at a time.
void roundTrip(const Disk& disk, Random& random, bool oneAtATime) {
  Sandbox box;
  const std::string imagePath = box.writeImage(disk.image());
  const Tree files = disk.files();
  const d88test::RunResult result = box.run({imagePath});
  ASSERT_TRUE(ranAs(result, box.tree(), {disk.listing(), "", 0, files}));
  putBackAllAtOnce(box, imagePath, disk, files, random);
  if (oneAtATime) {
    putBackOneAtATime(imagePath, box.root.file("alone.d88"), disk);
  }
}

class D88RepackRoundTrip : public testing::TestWithParam<std::uint64_t> {};

TEST_P(D88RepackRoundTrip, FilesPutBackGiveTheImageMeant) {
  Random random(GetParam());
  Disk disk = randomDisk(random);
  {
    SCOPED_TRACE("the disk as made");
    roundTrip(disk, random, true);
  }

  Tree files = disk.files();
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<Change> changes = randomChanges(random, disk);
    Meant meant = putAll(disk, changes);
    if (!meant.err.empty()) {
      SCOPED_TRACE("refused");
      Sandbox box;
      const std::vector<FileArg> put = filesOf(changes);
      const d88test::RunResult result =
          repacktest::repackFiles(box, box.writeImage(disk.image()), put);
      EXPECT_TRUE(
          ranAs(result, box.tree(), {"", meant.err, 1, holding(put, {})}));
      // A file refused left the disk as it was for those after it: without
      // it, they are put as they would have been.
      std::vector<Change> kept;
      for (std::size_t i = 0; i < changes.size(); ++i) {
        if (!meant.refused[i]) kept.push_back(changes[i]);
      }
      if (kept.empty()) continue;
      changes = kept;
      meant = putAll(disk, changes);
    }
    ASSERT_EQ(meant.err, "");

    Sandbox box;
    const std::vector<FileArg> put = filesOf(changes);
    const d88test::RunResult result =
        repacktest::repackFiles(box, box.writeImage(disk.image()), put);
    ASSERT_TRUE(ranAs(result, box.tree(),
                      {meant.out, "", 0, holding(put, meant.disk.image())}));

    // d88unpack of the new image: every file put padded to whole blocks,
    // every other file as before.
    for (const Change& change : changes) {
      files["work/" + fileName(change.name)] =
          "file:" + d88test::str(padded(change.bytes));
    }
    Sandbox reading;
    const d88test::RunResult extracted = reading.run({box.work + "/" + kNew});
    ASSERT_TRUE(
        ranAs(extracted, reading.tree(), {meant.disk.listing(), "", 0, files}));
    disk = meant.disk;
  }

  SCOPED_TRACE("the last image");
  roundTrip(disk, random, false);
}

// Disks of every kind the generator makes: crowded and not, 5 and 8 sectors
// a track, with and without a second image.
INSTANTIATE_TEST_SUITE_P(Seeds, D88RepackRoundTrip,
                         testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u));

}  // namespace
