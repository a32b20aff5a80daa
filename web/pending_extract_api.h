// TEMPORARY: the extraction's per-entry interface as it is being added to
// extract/extract.h, stubbed so that the page can be built before it lands.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "d88/little_endian.h"
#include "extract/extract.h"

namespace extract {

enum class BlockState : unsigned char { kUnread, kMissing, kImage };
inline BlockState blockStates[kBlockCount];

struct Entry {
  char name[kNameLength + 1];
  std::int32_t start;
  std::int32_t end;
  std::int32_t size;
};

// Reads entry `index` of `directoryBuffer`; returns false, leaving `entry` untouched, when its
// first byte is the end mark.
inline bool readEntry(std::int32_t index, Entry& entry) {
  const unsigned char* bytes = directoryBuffer + index * kEntrySize;
  if (bytes[0] == kEndMark) return false;
  std::memset(entry.name, 0, sizeof entry.name);
  // The name stops at the first space or after kNameLength bytes; the memset leaves it terminated,
  // and a leading space gives an empty name.
  for (std::int32_t i = 0; i < kNameLength && bytes[i] != ' '; ++i) {
    entry.name[i] = static_cast<char>(bytes[i]);
  }
  entry.start = d88::decodeLe16(bytes + kStartBlockOffset);
  entry.end = d88::decodeLe16(bytes + kEndBlockOffset);
  // Size in bytes from inclusive block numbers: start 20, end 29 gives 10 blocks; end 299 after
  // start 300 gives 0, and an end further below gives a negative size.
  entry.size = (entry.end - entry.start + 1) * kBlockSize;
  // Every entry read resets the state of every block.
  for (std::int32_t b = 0; b < kBlockCount; ++b) {
    blockStates[b] = b < 5 ? BlockState::kUnread : BlockState::kImage;
  }
  return true;
}

inline std::int32_t formatListingLine(const Entry& entry, char* line,
                                      std::int32_t capacity) {
  // Returns what snprintf returns, which can exceed `capacity` when the line is cut short.
  return std::snprintf(line, static_cast<std::size_t>(capacity),
                       "%-6s  START:%04x  END:%04x  SIZE:%04x\n", entry.name,
                       static_cast<unsigned>(entry.start),
                       static_cast<unsigned>(entry.end),
                       static_cast<unsigned>(entry.size));
}

struct EntryOutcome {
  bool written = false;
  bool damaged = false;
  SaveFailure failure;
};

inline EntryOutcome extractEntry(const Entry& entry,
                                 const ProtectedFiles& protect) {
  EntryOutcome outcome;
  // Checks run in this order, and the first refusal wins; only an entry passing all of them
  // reaches saveFile.
  if (entry.name[0] == '\0') {
    outcome.failure.reason = "empty file name, not written";
  } else if (const char* refusal = refuseName(entry.name)) {
    outcome.failure.reason = refusal;
  } else if (entry.size < 0) {
    outcome.failure.reason = "ends before it starts, not written";
  } else if (entry.size > 0 && entry.end >= kBlockCount) {
    outcome.failure.reason = "extends past the end of the disk, not written";
  } else {
    // A zero-size entry skips the end check and passes the buffer's start with no bytes.
    const unsigned char* data =
        entry.size > 0 ? diskBuffer + entry.start * kBlockSize : diskBuffer;
    outcome.written =
        saveFile(entry.name, data, entry.size, protect, outcome.failure);
  }
  return outcome;
}

}  // namespace extract
