#include "extract/extract.h"

#include <cstdio>
#include <cstring>

#include "d88/little_endian.h"
#include "d88/system_file.h"

namespace extract {

unsigned char diskBuffer[kDiskBytes];
unsigned char directoryBuffer[kTrackBytes];

namespace {

bool fail(SaveFailure& failure, const char* reason) {
  failure.reason = reason;
  failure.error = 0;
  return false;
}

// The name as it stands, but for control bytes, which are written as \xNN
// so that every refusal stays on one line.
void printName(const char* name) {
  for (const char* p = name; *p != '\0'; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    if (byte < 0x20 || byte == 0x7F) {
      std::fprintf(stderr, "\\x%02x", static_cast<unsigned>(byte));
    } else {
      std::fputc(byte, stderr);
    }
  }
}

void report(const char* name, const SaveFailure& failure) {
  // The refusal follows its listing line also when both streams go to one
  // file.
  std::fflush(stdout);
  std::fputs("d88unpack: ", stderr);
  printName(name);
  if (failure.error != 0) {
    std::fprintf(stderr, ": %s: %s\n", failure.reason,
                 d88::systemErrorText(failure.error));
  } else {
    std::fprintf(stderr, ": %s\n", failure.reason);
  }
}

bool isSameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

}  // namespace

const char* protectionOf(const ProtectedFiles& protect,
                         const FileIdentity& file) {
  if (isSameFile(file, protect.image)) return kInputImage;
  if (isSameFile(file, protect.output) || isSameFile(file, protect.error)) {
    return kListingOutput;
  }
  return nullptr;
}

void assembleDisk(d88::D88Reader& reader) {
  std::memset(diskBuffer, 0, sizeof diskBuffer);
  std::memset(directoryBuffer, 0, sizeof directoryBuffer);
  for (std::int32_t t = 1; t < kTrackCount; ++t) {
    reader.readSectors(t, t / 2, t % 2, 1, kSizeCode,
                       diskBuffer + t * kTrackBytes, kTrackBytes);
  }
  reader.readSectors(kDirectoryTrack, kDirectoryTrack / 2, kDirectoryTrack % 2,
                     1, kSizeCode, directoryBuffer, kTrackBytes);
}

bool saveSectorRun(d88::D88Reader& reader, const char* path, std::int32_t track,
                   std::int32_t c, std::int32_t h, std::int32_t r,
                   std::int32_t n, std::int32_t skip, std::int32_t length,
                   SaveFailure& failure) {
  failure = SaveFailure{};
  // Compared before adding, so skip + length cannot overflow.
  if (skip < 0 || length < 0 || skip > kDiskBytes - length) {
    return fail(failure, "sector run does not fit the disk buffer");
  }
  const std::int32_t total = skip + length;
  // Bytes of a sector that the image file cuts off read as zeros, never as
  // what an earlier call left in the buffer.
  std::memset(diskBuffer, 0, static_cast<std::size_t>(total));
  const std::int32_t got =
      reader.readSectors(track, c, h, r, n, diskBuffer, total);
  if (got == 0 || got < total) {
    return fail(failure, "sector run is incomplete, not written");
  }
  return saveFile(path, diskBuffer + skip, length, ProtectedFiles{}, failure);
}

ExtractStatus extractFiles(d88::D88Reader& reader, const char* imagePath) {
  assembleDisk(reader);
  // Bytes that could not be read are not zeros: no file is written from
  // them.
  if (reader.getReadError() != 0) return ExtractStatus::kImageUnreadable;
  const ProtectedFiles protect = identifyProtectedFiles(imagePath);

  bool allWritten = true;
  for (std::int32_t j = 0; j < kDirectoryEntries; ++j) {
    const unsigned char* entry = directoryBuffer + j * kEntrySize;
    if (entry[0] == kEndMark) break;

    // The name ends at its first space; a 0x00 byte ends it as a string.
    char name[kNameLength + 1] = {};
    for (std::int32_t i = 0; i < kNameLength && entry[i] != ' '; ++i) {
      name[i] = static_cast<char>(entry[i]);
    }
    const std::int32_t start = d88::decodeLe16(entry + kStartBlockOffset);
    const std::int32_t end = d88::decodeLe16(entry + kEndBlockOffset);
    // Both are 0..65535, so the size stays within +-2^26.
    const std::int32_t size = (end - start + 1) * kBlockSize;
    std::printf("%-6s  START:%04x  END:%04x  SIZE:%04x\n", name,
                static_cast<unsigned>(start), static_cast<unsigned>(end),
                static_cast<unsigned>(size));

    SaveFailure failure;
    bool written = false;
    if (name[0] == '\0') {
      failure.reason = "empty file name, not written";
    } else if (const char* refusal = refuseName(name)) {
      failure.reason = refusal;
    } else if (size < 0) {
      failure.reason = "ends before it starts, not written";
    } else if (size > 0 && end >= kBlockCount) {
      failure.reason = "extends past the end of the disk, not written";
    } else {
      // An empty file reads nothing, whatever its start block.
      const unsigned char* data =
          size > 0 ? diskBuffer + start * kBlockSize : diskBuffer;
      written = saveFile(name, data, size, protect, failure);
    }
    if (!written) {
      report(name, failure);
      allWritten = false;
    }
  }
  return allWritten ? ExtractStatus::kAllWritten
                    : ExtractStatus::kSomeNotWritten;
}

}  // namespace extract
