// Writes the images the web tests feed to the page and to the native tools,
// each made by the project's image builder, and for the table of names the
// outcome the page must give each one.
//
//   make_web_images DIRECTORY
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "testing/d88_builder.h"
#include "testing/windows_name_cases.h"

namespace {

using d88test::Bytes;
using d88test::Pc98Disk;

constexpr int kBlock = Pc98Disk::kBlockSize;

void write(const std::string& directory, const std::string& name,
           const Bytes& bytes) {
  d88test::writeFile(directory + "/" + name, bytes);
}

// Removes sector r of track t from an image.
void dropSector(d88test::Image& image, int track, int r) {
  auto& records = image.tracks[track].records;
  records.erase(std::remove_if(records.begin(), records.end(),
                               [r](const d88test::Record& record) {
                                 return record.r == r;
                               }),
                records.end());
}

// Three images in one file: a 2HD disk, a 2DD disk and one of a media the
// tool does not read; and each of the last two alone, for the native tool,
// which reads only the first image of a file.
void writeImages(const std::string& directory) {
  Pc98Disk first;
  first.diskName = "FIRST DISK";
  first.addFile("TEXT", d88test::text("The first image's text.\r\n"));
  first.addFile("TABLE", d88test::pattern(3 * kBlock, 1));

  Pc98Disk second;
  second.media = 0x10;
  // The disk name in code page 932: "二枚目" and half-width "ﾃﾞｨｽｸ".
  second.diskName = "\x93\xF1\x96\x87\x96\xDA\xC3\xDE\xA8\xBD\xB8";
  second.addFile("OTHER", d88test::pattern(2 * kBlock, 2));
  second.addFile("\x83\x5C\x83\x74\x83\x67", d88test::pattern(kBlock, 3));

  Pc98Disk third;
  third.media = 0x30;
  third.diskName = "2HC";
  third.addFile("NEVER", d88test::pattern(kBlock, 4));

  const Bytes a = d88test::build(first.toImage());
  const Bytes b = d88test::build(second.toImage());
  const Bytes c = d88test::build(third.toImage());
  write(directory, "images.d88", d88test::concat({a, b, c}));
  write(directory, "images-1.d88", b);
  write(directory, "images-2.d88", c);
}

// A disk with holes: a missing sector inside a file (the sectors after it
// are there), a short sector, a track that cannot be used, a file over track
// 0, which is never read, a missing sector in no file, and a missing sector
// of the directory after its end mark.
void writeDamaged(const std::string& directory) {
  Pc98Disk disk;
  disk.diskName = "DAMAGED";
  disk.addFile("WHOLE", d88test::pattern(2 * kBlock, 10));  // blocks 10-11
  disk.putBlocks(20, d88test::pattern(10 * kBlock, 11));
  disk.addEntry("HOLE", 20, 29);  // sector 3 of track 5 (block 27) missing
  disk.putBlocks(40, d88test::pattern(5 * kBlock, 12));
  disk.addEntry("SHORT", 40, 44);  // sector 2 of track 8 holds 100 bytes
  disk.putBlocks(60, d88test::pattern(10 * kBlock, 13));
  disk.addEntry("NOTRK", 60, 69);  // track 12 cannot be used
  disk.addEntry("BOOT", 2, 3);     // track 0 only
  d88test::Image image = disk.toImage();
  dropSector(image, 5, 3);
  for (auto& record : image.tracks[8].records) {
    if (record.r == 2) record.data.resize(100);
  }
  image.tracks.erase(12);
  dropSector(image, 30, 1);  // block 150, in no file
  dropSector(image, 1, 5);   // block 9: the directory's last sector
  write(directory, "damaged.d88", d88test::build(image));

  // The sample-like disk cut short: its files lie past the end.
  Pc98Disk cut;
  cut.addFile("LOST", d88test::pattern(10 * kBlock, 15));  // tracks 2 and 3
  Bytes bytes = d88test::build(cut.toImage());
  bytes.resize(20000);
  write(directory, "cut.d88", bytes);
}

// A disk with room for a file only where a sector is missing: FILL takes
// blocks 10 to 759 and LAST 760 and 761, and of the free blocks 762 to 769
// block 765 (sector 1 of track 153) is not on the image. LAST can grow to
// five blocks in place, not to six.
void writeTight(const std::string& directory) {
  Pc98Disk disk;
  disk.diskName = "TIGHT";
  disk.addFile("FILL", d88test::pattern(750 * kBlock, 20));
  disk.addFile("LAST", d88test::pattern(2 * kBlock, 21));
  d88test::Image image = disk.toImage();
  dropSector(image, 153, 1);
  write(directory, "tight.d88", d88test::build(image));
}

// Names as Windows reads them (the table of testing/windows_name_cases.h),
// and the entries the tool refuses anywhere; names.txt gives the outcome for
// the page, one line per entry: the name's bytes in hex, then the page's
// state and the reason of a refusal.
void writeNames(const std::string& directory) {
  Pc98Disk disk;
  disk.diskName = "NAMES";
  std::string expected;
  const auto hex = [](const std::string& bytes) {
    std::string out;
    for (const char byte : bytes) {
      char digits[3];
      std::snprintf(digits, sizeof digits, "%02x",
                    static_cast<unsigned>(static_cast<unsigned char>(byte)));
      out += digits;
    }
    return out;
  };
  int seed = 100;
  for (const d88test::WindowsNameCase& row : d88test::kWindowsNameCases) {
    disk.addFile(row.bytes,
                 d88test::pattern(kBlock, static_cast<std::uint32_t>(seed++)));
    expected += hex(row.bytes) +
                (row.reason != nullptr ? std::string(" refused ") + row.reason
                                       : std::string(" written")) +
                "\n";
  }
  // Refused on every system.
  disk.addEntry(" X", 10, 10);
  expected += hex("") + " refused empty file name, not written\n";
  disk.addEntry("BACK", 12, 10);
  expected += hex("BACK") + " refused ends before it starts, not written\n";
  disk.addEntry("PAST", 768, 770);
  expected +=
      hex("PAST") + " refused extends past the end of the disk, not written\n";
  // Written: an empty file, and two entries of one name, the later winning.
  disk.addEntry("NONE", 300, 299);
  expected += hex("NONE") + " written\n";
  disk.addFile("TWICE", d88test::text("first\r\n"));
  expected += hex("TWICE") + " written\n";
  disk.addFile("TWICE", d88test::text("second\r\n"));
  expected += hex("TWICE") + " written\n";
  write(directory, "names.d88", d88test::build(disk.toImage()));
  write(directory, "names.txt", Bytes(expected.begin(), expected.end()));

  // No image at all, and an empty directory.
  write(directory, "not-d88.txt", d88test::text("not a disk image\n"));
  Pc98Disk empty;
  write(directory, "empty.d88", d88test::build(empty.toImage()));
}

// Disks with no directory to read: a blank disk as emulators make it, a
// header with no tracks; a freshly formatted one, every sector of 0xE5
// bytes; and a file of no bytes at all.
void writeBlankDisks(const std::string& directory) {
  d88test::Image blank;
  blank.name = "BLANK";
  write(directory, "blank.d88", d88test::build(blank));

  d88test::Image formatted;
  formatted.name = "FORMATTED";
  for (int t = 0; t < Pc98Disk::kTracks; ++t) {
    for (int r = 1; r <= Pc98Disk::kBlocksPerTrack; ++r) {
      formatted.addSector(t, t / 2, t % 2, r, 3, Bytes(kBlock, 0xE5));
    }
  }
  write(directory, "formatted.d88", d88test::build(formatted));
  write(directory, "zero.d88", Bytes());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_web_images DIRECTORY\n");
    return 2;
  }
  writeImages(argv[1]);
  writeDamaged(argv[1]);
  writeTight(argv[1]);
  writeNames(argv[1]);
  writeBlankDisks(argv[1]);
  return 0;
}
