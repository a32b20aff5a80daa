#include "repack/repack.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "d88/little_endian.h"
#include "d88/system_error.h"
#include "repack/system_reason.h"

namespace repack {

namespace {

using extract::BlockState;
using extract::kBlockCount;
using extract::kBlockSize;
using extract::kEntrySize;

constexpr std::int32_t kDirectoryFirstBlock =
    extract::kDirectoryTrack * extract::kSectorsPerTrack;
constexpr std::int32_t kDirectoryOffset =
    extract::kDirectoryTrack * extract::kTrackBytes;

// The disk as it will read back, and what the load found: which blocks are
// whole on the image. Which blocks the files put back occupy (to be
// written) and which now hold other bytes than the image's.
unsigned char planned[extract::kDiskBytes];
BlockState loadedStates[kBlockCount];
bool occupied[kBlockCount];
bool changed[kBlockCount];
bool loaded = false;
// The image of the file that was loaded, which the new one is read back as.
std::int32_t loadedImage = 0;

// The text of a refusal that names numbers or the system's reason.
char reasonText[256];

// ---------------------------------------------------------------------------
// Names taken

// The names taken since the load, each packed into 64 bits (its length
// above its bytes, so never 0), in an open-addressing table of twice the
// names it holds. A run of more files than that is refused file by file.
constexpr std::int32_t kMaxNames = 1 << 16;
constexpr std::uint32_t kNameSlots = 2 * kMaxNames;
std::uint64_t names[kNameSlots];
std::int32_t nameCount = 0;

std::uint64_t packName(const char* name, std::int32_t length) {
  std::uint64_t packed = static_cast<std::uint64_t>(length) << 56;
  for (std::int32_t i = 0; i < length; ++i) {
    packed |= static_cast<std::uint64_t>(static_cast<unsigned char>(name[i]))
              << (8 * i);
  }
  return packed;
}

// The slot that holds `packed`, or the empty one where it would go.
std::uint32_t nameSlot(std::uint64_t packed) {
  std::uint32_t slot =
      static_cast<std::uint32_t>((packed * 0x9E3779B97F4A7C15u) >> 47) &
      (kNameSlots - 1);
  while (names[slot] != 0 && names[slot] != packed) {
    slot = (slot + 1) & (kNameSlots - 1);
  }
  return slot;
}

// ---------------------------------------------------------------------------
// The directory as planned

unsigned char* entryBytes(std::int32_t index) {
  return planned + kDirectoryOffset + index * kEntrySize;
}

// The entries that carry the name, cut as d88unpack cuts it (at its first
// space or 0x00), up to the end mark: how many, the first one's index in
// `carrier`, and the end mark's index in `endMark` (-1 without one).
std::int32_t findCarriers(const char* name, std::int32_t length,
                          std::int32_t& carrier, std::int32_t& endMark) {
  std::int32_t count = 0;
  carrier = -1;
  endMark = -1;
  extract::Entry entry;
  for (std::int32_t j = 0; j < extract::kDirectoryEntries; ++j) {
    if (!extract::readEntry(planned + kDirectoryOffset, j, entry)) {
      endMark = j;
      break;
    }
    if (std::strlen(entry.name) == static_cast<std::size_t>(length) &&
        std::memcmp(entry.name, name, static_cast<std::size_t>(length)) == 0) {
      if (count++ == 0) carrier = j;
    }
  }
  return count;
}

// refuseEntryName's refusal of the name, or nullptr with its entry in
// `carrier` and the end mark in `endMark`, as findCarriers finds them.
const char* refuseCarried(const char* name, std::int32_t length,
                          std::int32_t& carrier, std::int32_t& endMark) {
  if (!loaded) return "no image loaded, not put back";
  if (const char* refusal = refuseName(name, length)) return refusal;
  if (findCarriers(name, length, carrier, endMark) > 1) {
    return "two directory entries carry this name, not put back";
  }
  return nullptr;
}

// Marks the blocks a file may use: 10 to 769, whole on the image, covered
// by no entry before the end mark but entry `own` (-1 for none).
void findUsable(std::int32_t own, bool (&usable)[kBlockCount]) {
  for (std::int32_t b = 0; b < kBlockCount; ++b) {
    usable[b] = b >= kFirstFileBlock && loadedStates[b] == BlockState::kImage;
  }
  extract::Entry entry;
  for (std::int32_t j = 0;
       j < extract::kDirectoryEntries &&
       extract::readEntry(planned + kDirectoryOffset, j, entry);
       ++j) {
    if (j == own) continue;
    // Both are 0..65535: the loop stays within the disk.
    const std::int32_t last =
        entry.end < kBlockCount - 1 ? entry.end : kBlockCount - 1;
    for (std::int32_t b = entry.start; b <= last; ++b) usable[b] = false;
  }
}

const char* noRoom(std::int64_t k, std::int32_t longestRun) {
  std::snprintf(reasonText, sizeof reasonText,
                "no room: needs %" PRId64 " block%s, at most %" PRId32
                " free in a row, not put back",
                k, k == 1 ? "" : "s", longestRun);
  return reasonText;
}

// Writes the file's k blocks from `start` into the planned disk, the rest
// of the last one zeros, and notes them.
void putBlocks(std::int32_t start, std::int32_t k, const unsigned char* data,
               std::int32_t size) {
  unsigned char* to = planned + start * kBlockSize;
  std::memcpy(to, data, static_cast<std::size_t>(size));
  std::memset(to + size, 0, static_cast<std::size_t>(k * kBlockSize - size));
  for (std::int32_t b = start; b < start + k; ++b) occupied[b] = true;
}

// Whether the file's bytes, padded to k blocks, are those of the planned
// disk from `start`.
bool sameBlocks(std::int32_t start, std::int32_t k, const unsigned char* data,
                std::int32_t size) {
  const unsigned char* at = planned + start * kBlockSize;
  if (size > 0 && std::memcmp(at, data, static_cast<std::size_t>(size)) != 0) {
    return false;
  }
  for (std::int32_t i = size; i < k * kBlockSize; ++i) {
    if (at[i] != 0) return false;
  }
  return true;
}

// The first block for k blocks of the file that entry `carrier` (-1 for a
// new one, else `old`) carries; -1 when no run of k usable blocks exists,
// longestRun then the longest.
std::int32_t chooseStart(std::int32_t carrier, const extract::Entry& old,
                         std::int64_t k, std::int32_t& longestRun) {
  if (k == 0) {
    const bool onFileBlocks =
        carrier >= 0 && old.start >= kFirstFileBlock && old.start < kBlockCount;
    return onFileBlocks ? old.start : kFirstFileBlock;
  }
  bool usable[kBlockCount];
  findUsable(carrier, usable);
  return placeBlocks(usable, k, carrier >= 0 ? old.start : kFirstFileBlock,
                     longestRun);
}

// What putting a file at start..end did to the entry that carried it, as
// `old`: start and end as they were and the same bytes leave it unchanged.
Change changeOf(const extract::Entry& old, std::int32_t start, std::int32_t end,
                const unsigned char* data, std::int32_t size) {
  if (start != old.start) return Change::kMoved;
  if (end == old.end && sameBlocks(start, end - start + 1, data, size)) {
    return Change::kUnchanged;
  }
  return Change::kReplaced;
}

// A new entry of the name in the end mark's slot, its blocks still to be
// set; the end mark's 16 bytes move one slot down, where there is one.
void addEntry(std::int32_t slot, const char* name, std::int32_t length) {
  if (slot + 1 < extract::kDirectoryEntries) {
    std::memcpy(entryBytes(slot + 1), entryBytes(slot), kEntrySize);
  }
  unsigned char* entry = entryBytes(slot);
  std::memset(entry, ' ', extract::kNameLength);
  std::memcpy(entry, name, static_cast<std::size_t>(length));
  std::memset(entry + extract::kNameLength, 0,
              extract::kStartBlockOffset - extract::kNameLength);
}

void noteChanges() {
  for (std::int32_t b = 0; b < kBlockCount; ++b) {
    changed[b] =
        std::memcmp(planned + b * kBlockSize,
                    extract::diskBuffer + b * kBlockSize, kBlockSize) != 0;
  }
}

// ---------------------------------------------------------------------------
// Writing

// The image is copied through this buffer, a chunk at a time.
unsigned char chunk[1 << 20];

bool isZeros(const unsigned char* bytes, std::int32_t count) {
  return count > 0 && bytes[0] == 0 &&
         std::memcmp(bytes, bytes + 1, static_cast<std::size_t>(count - 1)) ==
             0;
}

// Why the new image could not be written: its refusal, or about the image
// being copied.
const char* aboutNewImage(const extract::SaveFailure& failure) {
  if (failure.error == 0) return failure.reason;
  return withSystemReason(failure.reason, failure.error);
}

// Copies the loaded image file's bytes into the new file, runs of zeros
// left as holes as the copy of a stream leaves them. nullptr, or the
// refusal; aboutImage tells whose.
const char* copyImage(d88::D88Reader& reader, bool& aboutImage) {
  const std::int64_t length = reader.getFileLength();
  std::int64_t written = 0;  // the new file's length so far
  extract::SaveFailure failure;
  for (std::int64_t at = 0; at < length;) {
    const std::int64_t left = length - at;
    const std::int32_t wanted = left < static_cast<std::int64_t>(sizeof chunk)
                                    ? static_cast<std::int32_t>(left)
                                    : static_cast<std::int32_t>(sizeof chunk);
    if (reader.readFileBytes(at, chunk, wanted) < wanted) {
      aboutImage = true;
      extract::discardReplacement();
      return reader.getReadError() != 0
                 ? withSystemReason("cannot read", reader.getReadError())
                 : "cannot read: it ends before its length";
    }
    if (!isZeros(chunk, wanted)) {
      if (!extract::writeReplacement(at, chunk, wanted, failure)) {
        return aboutNewImage(failure);
      }
      written = at + wanted;
    }
    at += wanted;
  }
  // A copy that ends in a hole gets its last byte, so that it has its
  // length.
  if (length > written) {
    const unsigned char zero = 0;
    if (!extract::writeReplacement(length - 1, &zero, 1, failure)) {
      return aboutNewImage(failure);
    }
  }
  return nullptr;
}

// Overwrites the data bytes of every block a file occupies and of the
// directory's sectors, where the reader found them at the load.
const char* patchBlocks() {
  extract::SaveFailure failure;
  for (std::int32_t b = kDirectoryFirstBlock; b < kBlockCount; ++b) {
    if (b >= kFirstFileBlock && !occupied[b]) continue;
    if (!extract::writeReplacement(extract::blockPositions[b],
                                   planned + b * kBlockSize, kBlockSize,
                                   failure)) {
      return aboutNewImage(failure);
    }
  }
  return nullptr;
}

// Reads the new file back as d88unpack would, blocks 5 to 769 and the
// directory, and compares it with the planned disk and the loaded blocks'
// states. nullptr, or the refusal. Leaves the reader closed.
const char* readBack(d88::D88Reader& reader) {
  const char* refusal = nullptr;
  if (!reader.open(extract::replacementPath())) {
    refusal = withSystemReason("cannot read", reader.getOpenError());
  } else {
    reader.selectImage(loadedImage);
    reader.setSectorRange(1, extract::kSectorsPerTrack);
    extract::assembleDisk(reader);
    if (reader.getReadError() != 0) {
      refusal = withSystemReason("cannot read", reader.getReadError());
    }
  }
  std::int32_t differs = -1;
  for (std::int32_t b = kDirectoryFirstBlock;
       refusal == nullptr && differs < 0 && b < kBlockCount; ++b) {
    if (extract::blockStates[b] != loadedStates[b] ||
        std::memcmp(extract::diskBuffer + b * kBlockSize,
                    planned + b * kBlockSize, kBlockSize) != 0) {
      differs = b;
    }
  }
  // The directory is read a second time on its own.
  for (std::int32_t i = 0;
       refusal == nullptr && differs < 0 && i < extract::kTrackBytes; ++i) {
    if (extract::directoryBuffer[i] != planned[kDirectoryOffset + i]) {
      differs = kDirectoryFirstBlock + i / kBlockSize;
    }
  }
  if (differs >= 0) {
    std::snprintf(reasonText, sizeof reasonText,
                  "does not read back as written (block 0x%04" PRIx32
                  "), not written",
                  static_cast<std::uint32_t>(differs));
    refusal = reasonText;
  }
  reader.open(nullptr);
  return refusal;
}

}  // namespace

const char* withSystemReason(const char* what, int error) {
  std::snprintf(reasonText, sizeof reasonText, "%s: %s", what,
                d88::systemErrorText(error));
  return reasonText;
}

const char* loadImage(d88::D88Reader& reader, const char* path,
                      std::int32_t image) {
  loaded = false;
  loadedImage = image;
  // Cleared only after use: untouched, the table costs no memory.
  if (nameCount > 0) std::memset(names, 0, sizeof names);
  nameCount = 0;
  std::memset(occupied, 0, sizeof occupied);
  std::memset(changed, 0, sizeof changed);
  if (!reader.open(path, extract::isSupportedHeader)) {
    return withSystemReason("cannot open", reader.getOpenError());
  }
  // A failed selection leaves the media at -1, which is refused below.
  reader.selectImage(image);
  if (reader.getReadError() != 0) {
    return withSystemReason("cannot read", reader.getReadError());
  }
  if (!extract::isSupportedMedia(reader.getMediaType())) {
    return "not a 2DD or 2HD disk image";
  }
  if (reader.isCutShort()) return "longer than a stream can be copied whole";
  reader.setSectorRange(1, extract::kSectorsPerTrack);
  extract::assembleDisk(reader);
  if (reader.getReadError() != 0) {
    return withSystemReason("cannot read", reader.getReadError());
  }
  for (std::int32_t s = 0; s < extract::kSectorsPerTrack; ++s) {
    if (extract::blockStates[kDirectoryFirstBlock + s] != BlockState::kImage) {
      std::snprintf(reasonText, sizeof reasonText,
                    "sector %" PRId32 " of the directory (track %" PRId32
                    ") is not on the image",
                    s + 1, extract::kDirectoryTrack);
      return reasonText;
    }
  }
  std::memcpy(planned, extract::diskBuffer, sizeof planned);
  std::memcpy(loadedStates, extract::blockStates, sizeof loadedStates);
  loaded = true;
  return nullptr;
}

const char* refuseName(const char* name, std::int32_t length) {
  if (length <= 0) return "empty file name, not put back";
  if (length > kMaxNameLength) return "name longer than 6 bytes, not put back";
  char terminated[kMaxNameLength + 1] = {};
  std::memcpy(terminated, name, static_cast<std::size_t>(length));
  for (std::int32_t i = 0; i < length; ++i) {
    if (terminated[i] == ' ') return "name holds a space, not put back";
  }
  bool unsafe =
      std::strcmp(terminated, ".") == 0 || std::strcmp(terminated, "..") == 0;
  for (std::int32_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(terminated[i]);
    // 0x00 would end the name early; '/' and control bytes are no names.
    unsafe = unsafe || byte < 0x20 || byte == 0x7F || byte == '/';
  }
  if (unsafe) return "unsafe file name, not put back";
  if (static_cast<unsigned char>(terminated[0]) == extract::kEndMark) {
    return "name starts with 0xFF, which ends the directory, not put back";
  }
  // What d88unpack refuses to extract on this system is not put back.
  if (const char* refusal = extract::refuseName(terminated)) {
    return refusal == extract::kInvalidShiftJis
               ? "invalid Shift_JIS name, not put back"
               : "unsafe file name, not put back";
  }
  return nullptr;
}

const char* refuseEntryName(const char* name, std::int32_t length) {
  std::int32_t carrier = -1;
  std::int32_t endMark = -1;
  return refuseCarried(name, length, carrier, endMark);
}

const char* takeName(const char* name, std::int32_t length) {
  if (const char* refusal = refuseName(name, length)) return refusal;
  const std::uint64_t packed = packName(name, length);
  const std::uint32_t slot = nameSlot(packed);
  if (names[slot] == packed) return "named twice, not put back";
  if (nameCount == kMaxNames)
    return "more files than one run takes, not put back";
  names[slot] = packed;
  ++nameCount;
  return nullptr;
}

const char* putFile(const char* name, std::int32_t length,
                    const unsigned char* data, std::int64_t size,
                    Placed& placed) {
  std::int32_t carrier = -1;
  std::int32_t endMark = -1;
  if (const char* refusal = refuseCarried(name, length, carrier, endMark)) {
    return refusal;
  }
  if (carrier < 0 && endMark < 0) return "directory is full, not added";

  // Compared before any product: a size of more than 760 blocks is only
  // counted.
  const std::int64_t k = size <= 0 ? 0 : (size - 1) / kBlockSize + 1;
  extract::Entry old;
  if (carrier >= 0) {
    extract::readEntry(planned + kDirectoryOffset, carrier, old);
  }
  std::int32_t longestRun = 0;
  const std::int32_t start = chooseStart(carrier, old, k, longestRun);
  if (start < 0) return noRoom(k, longestRun);

  // Decided: now into the planned disk. k is at most 760 here.
  const auto blocks = static_cast<std::int32_t>(k);
  const auto bytes = static_cast<std::int32_t>(size);
  const std::int32_t end = start + blocks - 1;
  if (carrier >= 0) {
    placed.change = changeOf(old, start, end, data, bytes);
  } else {
    placed.change = Change::kAdded;
    addEntry(endMark, name, length);
    carrier = endMark;
  }
  d88::encodeLe16(entryBytes(carrier) + extract::kStartBlockOffset, start);
  d88::encodeLe16(entryBytes(carrier) + extract::kEndBlockOffset, end);
  if (blocks > 0) putBlocks(start, blocks, data, bytes);
  noteChanges();
  extract::readEntry(planned + kDirectoryOffset, carrier, placed.entry);
  return nullptr;
}

const char* wordOf(Change change) {
  switch (change) {
    case Change::kUnchanged:
      return "unchanged";
    case Change::kReplaced:
      return "replaced";
    case Change::kMoved:
      return "moved";
    case Change::kAdded:
      return "added";
  }
  return "";
}

std::int32_t formatPlacedLine(const Placed& placed,
                              char (&line)[extract::kListingLineCapacity]) {
  const std::int32_t length = extract::formatListingLine(placed.entry, line);
  // Over the listing line's line feed. A name of six escaped bytes and the
  // longest word still leave room.
  const int added = std::snprintf(
      line + length - 1, sizeof line - static_cast<std::size_t>(length - 1),
      "  %s\n", wordOf(placed.change));
  return length - 1 + added;
}

const unsigned char* plannedDisk() { return planned; }

bool blockChanged(std::int32_t block) {
  return block >= 0 && block < kBlockCount && changed[block];
}

const char* refuseNewImage(const char* newPath,
                           const extract::ProtectedFiles& protect) {
  extract::SaveFailure failure;
  bool exists = false;
  if (extract::mayWrite(newPath, protect, exists, failure)) return nullptr;
  return aboutNewImage(failure);
}

const char* writeImage(d88::D88Reader& reader, const char* newPath,
                       const extract::ProtectedFiles& protect,
                       bool& aboutImage) {
  aboutImage = false;
  if (!loaded) return "no image loaded, not written";
  extract::SaveFailure failure;
  if (!extract::createReplacement(newPath, "d88repack", protect, failure)) {
    return aboutNewImage(failure);
  }
  // From here the file is renamed or removed on every path.
  const char* refusal = copyImage(reader, aboutImage);
  if (refusal == nullptr) refusal = patchBlocks();
  if (refusal == nullptr && !extract::closeReplacement(failure)) {
    refusal = aboutNewImage(failure);
  }
  loaded = false;
  if (refusal != nullptr) {
    reader.open(nullptr);
    return refusal;
  }
  refusal = readBack(reader);
  if (refusal != nullptr) {
    extract::discardReplacement();
    return refusal;
  }
  if (!extract::commitReplacement(failure)) return aboutNewImage(failure);
  return nullptr;
}

std::int32_t placeBlocks(const bool (&usable)[kBlockCount], std::int64_t k,
                         std::int32_t preferred, std::int32_t& longestRun) {
  longestRun = 0;
  std::int32_t found = -1;
  std::int32_t run = 0;
  for (std::int32_t b = 0; b < kBlockCount; ++b) {
    run = usable[b] ? run + 1 : 0;
    if (run > longestRun) longestRun = run;
    if (found < 0 && run >= k) found = b - run + 1;
  }
  if (preferred >= 0 && preferred < kBlockCount &&
      k <= kBlockCount - preferred) {
    const auto last = preferred + static_cast<std::int32_t>(k) - 1;
    bool free = true;
    for (std::int32_t b = preferred; b <= last && free; ++b) {
      free = usable[b];
    }
    if (free) return preferred;
  }
  return found;
}

}  // namespace repack
