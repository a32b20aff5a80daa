#include "extract/extract.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "d88/little_endian.h"
#include "d88/system_error.h"

namespace extract {

unsigned char diskBuffer[kDiskBytes];
unsigned char directoryBuffer[kTrackBytes];
BlockState blockStates[kBlockCount];
std::int64_t blockPositions[kBlockCount];

namespace {

// The first failed write of the listing.
int listingErrno = 0;

void noteListingError() {
  if (listingErrno == 0 && std::ferror(stdout) != 0) {
    listingErrno = errno != 0 ? errno : EIO;
  }
}

bool isControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// The name as it stands, but for control bytes, which are written as \xNN
// so that every line stays one line and moves no cursor. Returns the length
// of the escaped name, written to out unless it is null.
std::int32_t escapeName(const char* name, char* out) {
  std::int32_t length = 0;
  for (const char* p = name; *p != '\0'; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    if (isControl(byte)) {
      if (out != nullptr) {
        std::snprintf(out + length, 5, "\\x%02x", static_cast<unsigned>(byte));
      }
      length += 4;
    } else {
      if (out != nullptr) out[length] = *p;
      ++length;
    }
  }
  if (out != nullptr) out[length] = '\0';
  return length;
}

// A name of at most kNameLength bytes, each escaped to at most 4.
using EscapedName = char[4 * kNameLength + 1];

void beginReport(const char* name) {
  // The line follows its listing line also when both streams go to one
  // file.
  std::fflush(stdout);
  noteListingError();
  EscapedName escaped;
  escapeName(name, escaped);
  std::fprintf(stderr, "d88unpack: %s: ", escaped);
}

void reportRefusal(const char* name, const SaveFailure& failure) {
  beginReport(name);
  if (failure.error != 0) {
    std::fprintf(stderr, "%s: %s\n", failure.reason,
                 d88::systemErrorText(failure.error));
  } else {
    std::fprintf(stderr, "%s\n", failure.reason);
  }
}

// A block whose file gets zeros where the image has no bytes; track 0,
// which the layout never reads, is no damage.
bool isDamaged(BlockState state) {
  return state == BlockState::kMissing || state == BlockState::kPartial;
}

// Names the runs of blocks of the entry that are not on the image, in one
// line: "blocks 0x0010-0x0011, 0x0014 are not on the image, ...".
void reportMissingBlocks(const char* name, const Entry& entry) {
  std::int32_t missing = 0;
  for (std::int32_t b = entry.start; b <= entry.end; ++b) {
    if (isDamaged(blockStates[b])) ++missing;
  }
  beginReport(name);
  std::fputs(missing == 1 ? "block " : "blocks ", stderr);
  const char* separator = "";
  for (std::int32_t b = entry.start; b <= entry.end; ++b) {
    if (!isDamaged(blockStates[b])) continue;
    std::int32_t last = b;
    while (last < entry.end && isDamaged(blockStates[last + 1])) {
      ++last;
    }
    if (last == b) {
      std::fprintf(stderr, "%s0x%04x", separator, static_cast<unsigned>(b));
    } else {
      std::fprintf(stderr, "%s0x%04x-0x%04x", separator,
                   static_cast<unsigned>(b), static_cast<unsigned>(last));
    }
    separator = ", ";
    b = last;
  }
  std::fputs(missing == 1 ? " is not on the image, written as zeros\n"
                          : " are not on the image, written as zeros\n",
             stderr);
}

// Reads sector r of track t into dest, a zeroed slot of kBlockSize bytes;
// tells how much of it came from the image.
BlockState readBlock(d88::D88Reader& reader, std::int32_t t, std::int32_t r,
                     unsigned char* dest) {
  const std::int32_t got =
      reader.readSector(t, t / 2, t % 2, r, kSizeCode, dest, kBlockSize);
  const std::int32_t delivered = reader.getBytesDelivered();
  if (got == kBlockSize && delivered == kBlockSize) return BlockState::kImage;
  return delivered > 0 ? BlockState::kPartial : BlockState::kMissing;
}

}  // namespace

bool isSupportedMedia(std::int32_t media) {
  return media == d88::kMedia2HD || media == d88::kMedia2DD;
}

bool isSupportedHeader(const unsigned char* header) {
  return isSupportedMedia(header[d88::kMediaOffset]);
}

void assembleDisk(d88::D88Reader& reader) {
  std::memset(diskBuffer, 0, sizeof diskBuffer);
  std::memset(directoryBuffer, 0, sizeof directoryBuffer);
  for (std::int32_t b = 0; b < kSectorsPerTrack; ++b) {
    blockStates[b] = BlockState::kUnread;
    blockPositions[b] = -1;
  }
  // Sector by sector: one that is missing or short costs only its own slot.
  for (std::int32_t t = 1; t < kTrackCount; ++t) {
    for (std::int32_t s = 0; s < kSectorsPerTrack; ++s) {
      const std::int32_t block = t * kSectorsPerTrack + s;
      blockStates[block] =
          readBlock(reader, t, s + 1, diskBuffer + block * kBlockSize);
      blockPositions[block] = blockStates[block] == BlockState::kImage
                                  ? reader.getDataPosition()
                                  : -1;
    }
  }
  for (std::int32_t s = 0; s < kSectorsPerTrack; ++s) {
    readBlock(reader, kDirectoryTrack, s + 1, directoryBuffer + s * kBlockSize);
  }
}

bool saveSectorRun(d88::D88Reader& reader, const char* path, std::int32_t track,
                   std::int32_t c, std::int32_t h, std::int32_t r,
                   std::int32_t n, std::int32_t skip, std::int32_t length,
                   SaveFailure& failure) {
  failure = SaveFailure{};
  // Compared before adding, so skip + length cannot overflow.
  if (skip < 0 || length < 0 || skip > kDiskBytes - length) {
    return fail(failure, "sector run does not fit the disk buffer", 0);
  }
  const std::int32_t total = skip + length;
  // Bytes of a sector that the image file cuts off read as zeros, never as
  // what an earlier call left in the buffer.
  std::memset(diskBuffer, 0, static_cast<std::size_t>(total));
  const std::int32_t got =
      reader.readSectors(track, c, h, r, n, diskBuffer, total);
  if (got == 0 || got < total) {
    return fail(failure, "sector run is incomplete, not written", 0);
  }
  return saveFile(path, diskBuffer + skip, length, ProtectedFiles{}, failure);
}

bool readEntry(std::int32_t index, Entry& entry) {
  return readEntry(directoryBuffer, index, entry);
}

bool readEntry(const unsigned char* directory, std::int32_t index,
               Entry& entry) {
  const unsigned char* bytes = directory + index * kEntrySize;
  if (bytes[0] == kEndMark) return false;
  entry = Entry{};
  // The name ends at its first space; a 0x00 byte ends it as a string.
  for (std::int32_t i = 0; i < kNameLength && bytes[i] != ' '; ++i) {
    entry.name[i] = static_cast<char>(bytes[i]);
  }
  entry.start = d88::decodeLe16(bytes + kStartBlockOffset);
  entry.end = d88::decodeLe16(bytes + kEndBlockOffset);
  // Both are 0..65535, so the size stays within +-2^26.
  entry.size = (entry.end - entry.start + 1) * kBlockSize;
  return true;
}

void printEscaped(std::FILE* stream, const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    if (isControl(byte)) {
      std::fprintf(stream, "\\x%02x", static_cast<unsigned>(byte));
    } else {
      std::fputc(byte, stream);
    }
  }
}

std::int32_t formatListingLine(const Entry& entry,
                               char (&line)[kListingLineCapacity]) {
  EscapedName name;
  escapeName(entry.name, name);
  const int length = std::snprintf(
      line, sizeof line, "%-6s  START:%04x  END:%04x  SIZE:%04x\n", name,
      static_cast<unsigned>(entry.start), static_cast<unsigned>(entry.end),
      static_cast<unsigned>(entry.size));
  // At most 24 + 2 + 10 + 2 + 8 + 2 + 13 + 1 bytes: it always fits.
  return static_cast<std::int32_t>(length);
}

EntryOutcome extractEntry(const Entry& entry, const ProtectedFiles& protect) {
  EntryOutcome outcome;
  SaveFailure& failure = outcome.failure;
  if (entry.name[0] == '\0') {
    failure.reason = "empty file name, not written";
  } else if (escapeName(entry.name, nullptr) !=
             static_cast<std::int32_t>(std::strlen(entry.name))) {
    // A control byte in a name is no file name on any system.
    failure.reason = kUnsafeName;
  } else if (const char* refusal = refuseName(entry.name)) {
    failure.reason = refusal;
  } else if (entry.size < 0) {
    failure.reason = "ends before it starts, not written";
  } else if (entry.size > 0 && entry.end >= kBlockCount) {
    failure.reason = "extends past the end of the disk, not written";
  } else {
    // An empty file reads nothing, whatever its start block.
    const unsigned char* data =
        entry.size > 0 ? diskBuffer + entry.start * kBlockSize : diskBuffer;
    outcome.written = saveFile(entry.name, data, entry.size, protect, failure);
  }
  if (outcome.written) {
    for (std::int32_t b = entry.start; b <= entry.end; ++b) {
      if (isDamaged(blockStates[b])) outcome.damaged = true;
    }
  }
  return outcome;
}

ExtractStatus extractFiles(d88::D88Reader& reader, const char* imagePath) {
  assembleDisk(reader);
  // Bytes that could not be read are not zeros: no file is written from
  // them.
  if (reader.getReadError() != 0) return ExtractStatus::kImageUnreadable;
  const ProtectedFiles protect = identifyProtectedFiles(imagePath);

  bool allWhole = true;
  Entry entry;
  for (std::int32_t j = 0; j < kDirectoryEntries && readEntry(j, entry); ++j) {
    char line[kListingLineCapacity];
    formatListingLine(entry, line);
    printListing(line);
    const EntryOutcome outcome = extractEntry(entry, protect);
    if (!outcome.written) {
      reportRefusal(entry.name, outcome.failure);
    } else if (outcome.damaged) {
      reportMissingBlocks(entry.name, entry);
    }
    if (!outcome.written || outcome.damaged) allWhole = false;
  }
  return allWhole ? ExtractStatus::kAllWritten : ExtractStatus::kSomeReported;
}

void printListing(const char* text) {
  std::fputs(text, stdout);
  noteListingError();
}

int finishListing() {
  std::fflush(stdout);
  noteListingError();
  return listingErrno;
}

}  // namespace extract
