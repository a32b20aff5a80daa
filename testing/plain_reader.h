// The reader's operations done the plain way, over the bytes of an image file
// held in memory: every lookup walks its track from the first record and
// nothing is kept between lookups. The reader holds the records it has read;
// tests and the fuzzer run both side by side and expect the same results
// and the same bytes in every destination.
#pragma once

#include <cstddef>
#include <cstdint>

namespace d88test {

class PlainReader {
 public:
  // As D88Reader::open(path) on a file holding these bytes, which must stay
  // alive and unchanged while it is open, and as D88Reader::open(nullptr).
  void open(const unsigned char* bytes, std::size_t size);
  void close();
  bool selectImage(std::int32_t index);
  std::int32_t getImageCount() const { return imageCount; }
  std::int32_t getMediaType() const { return mediaType; }
  void setSectorRange(std::int32_t first, std::int32_t last) {
    firstSector = first;
    lastSector = last;
  }

  std::int32_t readSector(std::int32_t track, std::int32_t c, std::int32_t h,
                          std::int32_t r, std::int32_t n, unsigned char* dest,
                          std::int32_t maxBytes) const;
  std::int32_t readSectors(std::int32_t track, std::int32_t c, std::int32_t h,
                           std::int32_t r, std::int32_t n, unsigned char* dest,
                           std::int32_t totalBytes) const;
  std::int32_t readSectorIds(std::int32_t track, unsigned char* dest,
                             std::int32_t maxBytes) const;
  // Where in the file the data of the record that readSector finds begins,
  // the byte after its header; -1 when it finds none.
  std::int64_t dataPosition(std::int32_t track, std::int32_t c, std::int32_t h,
                            std::int32_t r, std::int32_t n) const;

  // Records one walk reads at most.
  static constexpr std::int64_t kMaxWalk = 65536;

 private:
  static constexpr std::int32_t kMaxImages = 64;
  static constexpr std::int32_t kTracks = 164;

  // Where the header of the record with this ID is, the walk's first, or
  // -1 when the walk ends before one.
  std::int64_t findRecord(std::int32_t track, std::int32_t c, std::int32_t h,
                          std::int32_t r, std::int32_t n) const;
  // Where the track's first record is, or -1 when the track is unusable.
  std::int64_t trackStart(std::int32_t track) const;
  // Whether a whole 16-byte record header lies at position, and a record
  // may start there: at 2^31 - 1 at most.
  bool headerAt(std::int64_t position) const;
  std::int32_t le16(std::int64_t position) const;
  std::int32_t le32(std::int64_t position) const;

  bool isOpen = false;
  const unsigned char* file = nullptr;
  std::int64_t fileSize = 0;
  std::int32_t imageCount = 0;
  std::int32_t imageOffsets[kMaxImages] = {};
  std::int32_t firstSector = 1;
  std::int32_t lastSector = 16;
  std::int32_t imageBase = 0;
  std::int32_t diskSize = 0;
  std::int32_t trackOffsets[kTracks] = {};
  std::int32_t mediaType = -1;
};

}  // namespace d88test
