/*
 * A small reader of D88 bytes for the tests, kept apart from the tool. open keeps the caller's
 * buffer, which must outlive the reader, and finds the images laid end to end by each header's
 * disk size. selectImage then loads one image's track table, media and disk size, and every read
 * walks the chain of 16-byte record headers from a track's offset. A walk stops at the file's end,
 * after kMaxWalk records, or at the record whose count equals its 1-based place.
 */
#include "testing/plain_reader.h"

#include <cstring>

namespace d88test {

namespace {

constexpr std::int64_t kHeaderSize = 0x2B0;
constexpr std::int64_t kRecordHeaderSize = 16;
// Positions past this value are rejected, keeping every offset inside std::int32_t.
constexpr std::int64_t kMaxOffset = 0x7FFFFFFF;

}  // namespace

std::int32_t PlainReader::le16(std::int64_t position) const {
  const unsigned char* p = file + position;
  // Little-endian: bytes B0 02 give 0x2B0.
  return p[0] | p[1] << 8;
}

std::int32_t PlainReader::le32(std::int64_t position) const {
  const unsigned char* p = file + position;
  // Assembled unsigned, then cast, so an entry of 0x80000000 reads as negative, which trackStart
  // rejects.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) |
                                   static_cast<std::uint32_t>(p[1]) << 8 |
                                   static_cast<std::uint32_t>(p[2]) << 16 |
                                   static_cast<std::uint32_t>(p[3]) << 24);
}

bool PlainReader::headerAt(std::int64_t position) const {
  return position >= 0 && position <= kMaxOffset &&
         position + kRecordHeaderSize <= fileSize;
}

void PlainReader::open(const unsigned char* bytes, std::size_t size) {
  isOpen = true;
  file = bytes;
  fileSize = static_cast<std::int64_t>(size);
  imageCount = 0;
  std::int64_t position = 0;
  while (imageCount < kMaxImages) {
    // The offset is stored before the check, but only an image whose whole 0x2B0-byte header fits
    // is counted. A 706-byte file holding one image counts 1: the next position, 706, leaves no
    // room for a header.
    imageOffsets[imageCount] = static_cast<std::int32_t>(position);
    if (position + kHeaderSize > fileSize) break;
    ++imageCount;
    position += le32(position + 0x1C);
    if (position < 0 || position > kMaxOffset) break;
  }
}

void PlainReader::close() {
  isOpen = false;
  file = nullptr;
  fileSize = 0;
  imageCount = 0;
  mediaType = -1;
}

bool PlainReader::selectImage(std::int32_t index) {
  if (!isOpen) return false;
  // Reset first, so a failed selection leaves no image selected: diskSize 0 makes trackStart
  // reject every track.
  imageBase = -1;
  mediaType = -1;
  diskSize = 0;
  if (index < 0 || index >= imageCount) return false;
  const std::int32_t at = imageOffsets[index];
  imageBase = at;
  for (std::int32_t t = 0; t < kTracks; ++t) {
    trackOffsets[t] = le32(at + 0x20 + 4 * t);
  }
  mediaType = file[at + 0x1B];
  diskSize = le32(at + 0x1C);
  return true;
}

std::int64_t PlainReader::trackStart(std::int32_t track) const {
  if (!isOpen || track < 0 || track >= kTracks) return -1;
  const std::int32_t offset = trackOffsets[track];
  // An entry of 0 marks an absent track; one past the disk size is rejected too.
  if (offset <= 0 || offset > diskSize) return -1;
  const std::int64_t position = std::int64_t{imageBase} + offset;
  return position <= kMaxOffset ? position : -1;
}

std::int64_t PlainReader::findRecord(std::int32_t track, std::int32_t c,
                                     std::int32_t h, std::int32_t r,
                                     std::int32_t n) const {
  std::int64_t position = trackStart(track);
  if (position < 0) return -1;
  for (std::int64_t i = 0; i < kMaxWalk && headerAt(position); ++i) {
    const unsigned char* header = file + position;
    const std::int32_t count = le16(position + 4);
    // A count of 0 ends the search without a match.
    if (count == 0) return -1;
    if (header[0] == c && header[1] == h && header[2] == r && header[3] == n) {
      return position;
    }
    position += kRecordHeaderSize + le16(position + 14);
    // Each record's own count is checked against its place in the walk, so a first record counting
    // 1 ends the walk after itself; the match test comes first, so that last record can still be
    // found.
    if (i == count - 1) return -1;
  }
  return -1;
}

std::int32_t PlainReader::readSector(std::int32_t track, std::int32_t c,
                                     std::int32_t h, std::int32_t r,
                                     std::int32_t n, unsigned char* dest,
                                     std::int32_t maxBytes) const {
  const std::int64_t position = findRecord(track, c, h, r, n);
  if (position < 0) return 0;
  const std::int32_t size = le16(position + 14);
  const std::int32_t length = size < maxBytes ? size : maxBytes;
  if (length <= 0) return 0;
  // The bytes the file holds; the result counts the whole length.
  const std::int64_t data = position + kRecordHeaderSize;
  // The data may run past the file's end: only the bytes present are copied, the rest of dest is
  // left untouched, and the full length is still returned, so a 1024-byte sector with 100 bytes in
  // the file returns 1024.
  const std::int64_t present =
      data >= fileSize
          ? 0
          : (fileSize - data < length ? fileSize - data : std::int64_t{length});
  std::memcpy(dest, file + data, static_cast<std::size_t>(present));
  return length;
}

std::int64_t PlainReader::dataPosition(std::int32_t track, std::int32_t c,
                                       std::int32_t h, std::int32_t r,
                                       std::int32_t n) const {
  const std::int64_t position = findRecord(track, c, h, r, n);
  return position < 0 ? -1 : position + kRecordHeaderSize;
}

std::int32_t PlainReader::readSectors(std::int32_t track, std::int32_t c,
                                      std::int32_t h, std::int32_t r,
                                      std::int32_t n, unsigned char* dest,
                                      std::int32_t totalBytes) const {
  // Limiting n to 23 keeps 128 << n, at most 2^30, within std::int32_t.
  if (n < 0 || n > 23) return 0;
  std::int32_t done = 0;
  while (done < totalBytes) {
    // Whole sectors, then whatever remains: 3000 bytes at N = 3 read 1024, 1024 and 952.
    const std::int32_t step =
        (128 << n) < totalBytes - done ? (128 << n) : totalBytes - done;
    // A missing sector, or one shorter than the step, ends the read at the last whole step.
    if (readSector(track, c, h, r, n, dest + done, step) < step) break;
    done += step;
    if (r != lastSector) {
      ++r;
      continue;
    }
    ++track;
    r = firstSector;
    // After a track's last sector, side 0 moves to side 1 of the same cylinder and side 1 moves to
    // side 0 of the next, while the track index always advances by one.
    if (h == 0) {
      h = 1;
    } else {
      h = 0;
      ++c;
    }
  }
  return done;
}

std::int32_t PlainReader::readSectorIds(std::int32_t track, unsigned char* dest,
                                        std::int32_t maxBytes) const {
  std::int64_t position = trackStart(track);
  if (position < 0) return 0;
  std::int32_t total = 0;
  for (std::int64_t i = 0;
       i < kMaxWalk && 4 * i + 4 <= maxBytes && headerAt(position); ++i) {
    std::memcpy(dest + total, file + position, 4);
    total += 4;
    const std::int32_t count = le16(position + 4);
    position += kRecordHeaderSize + le16(position + 14);
    if (i == count - 1) break;
  }
  return total;
}

}  // namespace d88test
