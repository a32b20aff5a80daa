/*
 * Builds D88 disk images for tests. An Image holds per-track sector records; build serialises it
 * into a header, a track offset table and, per record, a 16-byte sector header followed by its
 * data, optionally noting in a Layout where each record landed. Pc98Disk keeps the disk as flat
 * block bytes plus 16-byte directory entries, and toImage turns it into an Image that build can
 * write. writeChainImage instead streams a large image straight to a file, with record counts that
 * steer a reader's walk.
 */
#include "testing/d88_builder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace d88test {

namespace {

constexpr std::size_t kHeaderSize = 0x2B0;
constexpr std::size_t kSectorHeaderSize = 16;
constexpr int kTrackSlots = 164;

}  // namespace

// Little-endian; at() throws std::out_of_range rather than writing past the buffer.
void putLe16(Bytes& bytes, std::size_t offset, std::uint16_t value) {
  bytes.at(offset) = static_cast<unsigned char>(value & 0xFF);
  bytes.at(offset + 1) = static_cast<unsigned char>(value >> 8);
}

void putLe32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) {
    bytes.at(offset + i) =
        static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
  }
}

Record& Image::addSector(int track, int c, int h, int r, int n, Bytes data) {
  Record record;
  record.c = static_cast<std::uint8_t>(c);
  record.h = static_cast<std::uint8_t>(h);
  record.r = static_cast<std::uint8_t>(r);
  record.n = static_cast<std::uint8_t>(n);
  record.data = std::move(data);
  auto& records = tracks[track].records;
  records.push_back(std::move(record));
  return records.back();
}

// Optional fields (count, dataSize, diskSize, trackOffsets) default to the consistent value, so a
// test sets one only to make the image malformed. A track with no records keeps a zero in the
// offset table.
Bytes build(const Image& image, Layout* layout) {
  Bytes out(kHeaderSize, 0);
  std::copy_n(image.name.begin(), std::min<std::size_t>(image.name.size(), 16),
              out.begin());
  out[Layout::kMediaField] = image.media;

  Layout places;
  for (const auto& [index, track] : image.tracks) {
    if (index < 0 || index >= kTrackSlots) {
      throw std::invalid_argument("track index outside 0..163");
    }
    if (!track.records.empty()) {
      putLe32(out, Layout::trackTableField(index),
              static_cast<std::uint32_t>(out.size()));
    }
    for (const Record& record : track.records) {
      Layout::RecordPlace place;
      place.header = out.size();
      place.data = out.size() + kSectorHeaderSize;
      places.records[index].push_back(place);

      // Growing to place.data zero-fills the sector header first, so the header bytes not set
      // below stay zero.
      out.resize(place.data, 0);
      out[place.header + 0] = record.c;
      out[place.header + 1] = record.h;
      out[place.header + 2] = record.r;
      out[place.header + 3] = record.n;
      putLe16(out, place.header + 4,
              record.count.value_or(
                  static_cast<std::uint16_t>(track.records.size())));
      putLe16(out, place.header + 14,
              record.dataSize.value_or(
                  static_cast<std::uint16_t>(record.data.size())));
      out.insert(out.end(), record.data.begin(), record.data.end());
    }
  }
  // Applied after the tracks, so an explicit offset overrides the one computed for a track with
  // records.
  for (const auto& [index, value] : image.trackOffsets) {
    putLe32(out, Layout::trackTableField(index), value);
  }
  putLe32(out, Layout::kDiskSizeField,
          image.diskSize.value_or(static_cast<std::uint32_t>(out.size())));
  places.size = out.size();
  if (layout != nullptr) *layout = places;
  return out;
}

Bytes concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes pattern(std::size_t size, std::uint32_t seed) {
  Bytes out(size);
  // A xorshift32 generator; the multiply and +1 keep a seed of 0 from starting at state 0, which
  // xorshift would never leave (seed 0 gives x = 1).
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& byte : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = static_cast<unsigned char>(x);
  }
  return out;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

void writeFile(const std::string& path, const Bytes& bytes) {
  // A path of UTF-8 on Windows, of the system's bytes on POSIX.
  std::ofstream out(
      std::filesystem::path(std::u8string(path.begin(), path.end())),
      std::ios::binary);
  // Failure to create or to flush throws, so a test never continues with a partial file.
  if (!out) throw std::runtime_error("cannot create " + path);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

namespace {

// The header of a chain image: every track entry at a record of the chain.
Bytes chainHeader(std::int64_t step, std::int64_t fileBytes,
                  const std::vector<std::int64_t>& starts) {
  Bytes header(kHeaderSize, 0);
  const std::string name = "CHAIN";
  std::copy(name.begin(), name.end(), header.begin());
  header[Layout::kMediaField] = 0x20;
  putLe32(header, Layout::kDiskSizeField,
          static_cast<std::uint32_t>(fileBytes));
  // With no starts every track points at record 0; otherwise track t points at header + starts[t]
  // * step, e.g. step 16 + 1024 = 1040 and start 2 give 0x2B0 + 2080.
  for (int t = 0; t < kTrackSlots; ++t) {
    const std::int64_t record =
        starts.empty() ? 0 : starts[static_cast<std::size_t>(t)];
    putLe32(header, Layout::trackTableField(t),
            static_cast<std::uint32_t>(static_cast<std::int64_t>(kHeaderSize) +
                                       record * step));
  }
  return header;
}

// The count of record k: 65,535, or where that would end the walk from one of
// the starts (sorted) at index 65,534, the least count that ends none.
std::uint16_t chainCount(std::int64_t k,
                         const std::vector<std::int64_t>& starts) {
  // ends(count) asks whether a walk from some start would reach index 65534 exactly at record k.
  // Trace, starts {0}: k = 10 checks 10 - 65534, absent, so 65535; k = 65534 checks 0, present, so
  // the loop tries count 1, checking 65534, absent, and returns 1.
  const auto ends = [&starts, k](std::int64_t count) {
    return std::binary_search(starts.begin(), starts.end(), k - (count - 1));
  };
  if (!ends(65535)) return 65535;
  std::uint16_t count = 1;
  while (ends(count)) ++count;
  return count;
}

}  // namespace

void writeChainImage(const std::string& path, std::size_t dataBytes,
                     std::int64_t fileBytes,
                     const std::vector<std::int64_t>& starts) {
  const auto step = static_cast<std::int64_t>(kSectorHeaderSize + dataBytes);
  // The bounds keep every offset within 32 bits and dataBytes within a 16-bit size field; starts
  // must name all 164 tracks or none.
  if (fileBytes < static_cast<std::int64_t>(kHeaderSize) ||
      fileBytes > 0x7FFFFFFF || dataBytes > 0xFFFF ||
      (!starts.empty() && starts.size() != kTrackSlots)) {
    throw std::invalid_argument("no such chain image");
  }
  std::vector<std::int64_t> sorted = starts;
  // An empty starts list means all walks begin at record 0, so chainCount must avoid ending that
  // walk.
  if (sorted.empty()) sorted.push_back(0);
  std::sort(sorted.begin(), sorted.end());

  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot create " + path);
  std::setvbuf(f, nullptr, _IOFBF, 1 << 20);
  const Bytes header = chainHeader(step, fileBytes, starts);
  bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size();
  // Data no larger than 4096 bytes is written as zeros; anything larger is skipped with a seek,
  // leaving a hole instead of writing it out.
  const Bytes zeros(std::min<std::size_t>(dataBytes, 4096), 0);
  std::int64_t at = static_cast<std::int64_t>(kHeaderSize);
  bool holeAtEnd = false;
  for (std::int64_t k = 0; ok && at < fileBytes; ++k, at += step) {
    Bytes record(kSectorHeaderSize, 0);
    record[3] = 3;
    putLe16(record, 4, chainCount(k, sorted));
    putLe16(record, 14, static_cast<std::uint16_t>(dataBytes));
    // The last record may be cut short where fileBytes ends, even inside its header.
    const auto headerBytes = static_cast<std::size_t>(
        std::min<std::int64_t>(kSectorHeaderSize, fileBytes - at));
    ok = std::fwrite(record.data(), 1, headerBytes, f) == headerBytes;
    const std::int64_t data = std::min<std::int64_t>(
        static_cast<std::int64_t>(dataBytes),
        fileBytes - at - static_cast<std::int64_t>(headerBytes));
    // Records the last record's choice; only a hole in that final record leaves the file shorter
    // than fileBytes.
    holeAtEnd = data > 0 && dataBytes > zeros.size();
    if (holeAtEnd) {
      ok = ok && std::fseek(f, static_cast<long>(data), SEEK_CUR) == 0;
    } else if (data > 0) {
      ok = ok && std::fwrite(zeros.data(), 1, static_cast<std::size_t>(data),
                             f) == static_cast<std::size_t>(data);
    }
  }
  // A hole at the end gives the file no length: its last byte written.
  if (holeAtEnd) {
    // Writing the final byte at fileBytes - 1 makes the file length exactly fileBytes.
    ok = ok && std::fseek(f, static_cast<long>(fileBytes - 1), SEEK_SET) == 0 &&
         std::fputc(0, f) == 0;
  }
  // The file is closed even after a failed write, then any failure throws.
  if (std::fclose(f) != 0 || !ok) {
    throw std::runtime_error("cannot write " + path);
  }
}

Pc98Disk::Pc98Disk(int sectors)
    : sectorsPerTrack(sectors),
      blockData(static_cast<std::size_t>(kBlocks) * kBlockSize, 0) {
  // Track 0 holds a boot loader on a real disk; extraction never reads it.
  putBlocks(0, pattern(kBlocksPerTrack * kBlockSize, 0xB007));
}

void Pc98Disk::putBlocks(int block, const Bytes& bytes) {
  const std::size_t at = static_cast<std::size_t>(block) * kBlockSize;
  // The block < 0 test guards the size_t conversion above, which turns a negative block into a
  // huge offset.
  if (block < 0 || at + bytes.size() > blockData.size()) {
    throw std::out_of_range("blocks past the end of the disk");
  }
  std::copy(bytes.begin(), bytes.end(),
            blockData.begin() + static_cast<std::ptrdiff_t>(at));
}

void Pc98Disk::addEntry(const std::string& name, int startBlock, int endBlock) {
  Bytes entry(16, 0);
  // Names are padded with spaces to six bytes and longer names cut; bytes 6 to 11 stay zero.
  for (std::size_t i = 0; i < 6; ++i) {
    entry[i] = i < name.size() ? static_cast<unsigned char>(name[i]) : ' ';
  }
  // Start and end are cut to 16 bits, so tests can write extents such as 65535 that lie past the
  // disk.
  putLe16(entry, 12, static_cast<std::uint16_t>(startBlock));
  putLe16(entry, 14, static_cast<std::uint16_t>(endBlock));
  entries.push_back(entry);
}

void Pc98Disk::setExtent(std::size_t index, int startBlock, int endBlock) {
  putLe16(entries.at(index), 12, static_cast<std::uint16_t>(startBlock));
  putLe16(entries.at(index), 14, static_cast<std::uint16_t>(endBlock));
}

int Pc98Disk::addFile(const std::string& name, const Bytes& content) {
  const int start = nextFreeBlock;
  // An empty file still takes one block; padding is 0x1A, and files are laid out back to back from
  // nextFreeBlock.
  const int blocks = std::max<int>(
      1, static_cast<int>((content.size() + kBlockSize - 1) / kBlockSize));
  Bytes padded = content;
  padded.resize(static_cast<std::size_t>(blocks) * kBlockSize, 0x1A);
  putBlocks(start, padded);
  addEntry(name, start, start + blocks - 1);
  nextFreeBlock += blocks;
  return start;
}

Image Pc98Disk::toImage() const {
  // With endMark, every slot after the last entry is 0xFF, so the first unused slot ends the
  // directory; without it, the test adds its own end mark.
  Bytes directory(kBlocksPerTrack * kBlockSize, endMark ? 0xFF : 0x00);
  // 320 entries of 16 bytes fill the directory's five 1024-byte sectors exactly.
  if (entries.size() > 320) throw std::length_error("more than 320 entries");
  for (std::size_t j = 0; j < entries.size(); ++j) {
    std::copy(entries[j].begin(), entries[j].end(),
              directory.begin() + static_cast<std::ptrdiff_t>(16 * j));
  }
  Bytes data = blockData;
  std::copy(directory.begin(), directory.end(),
            data.begin() + kBlocksPerTrack * kBlockSize);

  // An empty interleave gives sectors 1 to sectorsPerTrack in order; the listed order is the order
  // records appear on the track.
  std::vector<int> order = interleave;
  if (order.empty()) {
    for (int r = 1; r <= sectorsPerTrack; ++r) order.push_back(r);
  }
  Image image;
  image.name = diskName;
  image.media = media;
  for (int t = 0; t < kTracks; ++t) {
    for (int r : order) {
      Bytes sector;
      // Sector numbers beyond kBlocksPerTrack map to no block and get pattern bytes seeded by
      // track and sector, so each extra sector differs.
      if (r >= 1 && r <= kBlocksPerTrack) {
        const std::ptrdiff_t block = t * kBlocksPerTrack + r - 1;
        const auto from = data.begin() + block * kBlockSize;
        sector.assign(from, from + kBlockSize);
      } else {
        sector = pattern(kBlockSize, static_cast<std::uint32_t>(t * 100 + r));
      }
      // Cylinder t / 2 and head t % 2 interleave two sides per cylinder; size code 3 is kept for
      // every sector.
      image.addSector(t, t / 2, t % 2, r, 3, std::move(sector));
    }
  }
  return image;
}

}  // namespace d88test
