// Disk assembly and file extraction for the supported PC-98 layout.
//
// The disk is read as one linear image of 1024-byte blocks: sectors 1 to 5
// of tracks 0 to 153, block b being sector (b mod 5) + 1 of track b div 5.
// Track 0 is never read, so blocks 0 to 4 are zeros. The directory fills
// track 1: 320 entries of 16 bytes,
//    0  6 bytes  name, padded with spaces; a first byte of 0xFF ends the list
//    6  6 bytes  not read
//   12  2 bytes  start block, little-endian
//   14  2 bytes  end block, inclusive, little-endian
#pragma once

#include <cstdint>
#include <cstdio>

#include "d88/d88_reader.h"
#include "extract/output_file.h"

namespace extract {

inline constexpr std::int32_t kTrackCount = 154;
inline constexpr std::int32_t kSectorsPerTrack = 5;
inline constexpr std::int32_t kBlockSize = 1024;
inline constexpr std::int32_t kTrackBytes = kSectorsPerTrack * kBlockSize;
inline constexpr std::int32_t kDiskBytes = kTrackCount * kTrackBytes;
inline constexpr std::int32_t kBlockCount = kTrackCount * kSectorsPerTrack;
static_assert(kDiskBytes == 788480);
static_assert(kBlockCount == 770);

inline constexpr std::int32_t kSizeCode = 3;  // 128 << 3 = kBlockSize
static_assert((128 << kSizeCode) == kBlockSize);

inline constexpr std::int32_t kDirectoryTrack = 1;
inline constexpr std::int32_t kDirectoryEntries = 320;
inline constexpr std::int32_t kEntrySize = 16;
inline constexpr std::int32_t kNameLength = 6;
inline constexpr std::int32_t kStartBlockOffset = 12;
inline constexpr std::int32_t kEndBlockOffset = 14;
inline constexpr unsigned char kEndMark = 0xFF;
static_assert(kDirectoryEntries * kEntrySize == kTrackBytes);

// The supported disk is 2DD or 2HD media. A stream is read only when its
// first header says so: once that header is in and says otherwise, nothing
// that follows can change the answer (d88::AcceptHeader).
bool isSupportedMedia(std::int32_t media);
bool isSupportedHeader(const unsigned char* header);

// The linear disk image and a second copy of the directory track. Zero at
// program start; assembleDisk fills them.
extern unsigned char diskBuffer[kDiskBytes];
extern unsigned char directoryBuffer[kTrackBytes];

// Which blocks of the linear image came from the image file. A block that
// is missing or partial is not on the image as far as the damage report
// goes: its file holds zeros where the image has no bytes.
enum class BlockState : unsigned char {
  kUnread,   // track 0 (blocks 0 to 4), never read
  kMissing,  // none of its bytes are on the image: a missing sector, a
             // track that cannot be used, a sector of no data
  kPartial,  // some of its bytes are on the image: a short sector, or one
             // the file cuts off
  kImage,    // all of its bytes were read from the image
};
extern BlockState blockStates[kBlockCount];

// Reads sectors 1 to 5 (N = 3) of tracks 1 to 153 of the selected image into
// diskBuffer, each sector on its own, and track 1 again into
// directoryBuffer; records in blockStates how much of each block arrived. A
// sector that is missing leaves its slot zero, a short one or one the file
// cuts off its bytes and zeros after them; the sectors after it are read all
// the same.
void assembleDisk(d88::D88Reader& reader);

// Where assembleDisk found each block's data in the image file (the
// reader's getDataPosition()) where the block is kImage; -1 elsewhere. A
// writer changes a block there.
extern std::int64_t blockPositions[kBlockCount];

// Reads skip + length bytes of a sector run into the start of diskBuffer
// and writes the length bytes after the first skip to `path`. Returns false
// and writes nothing unless the run yields all skip + length bytes; a sector
// that the image file cuts off reads as zeros past its end.
bool saveSectorRun(d88::D88Reader& reader, const char* path, std::int32_t track,
                   std::int32_t c, std::int32_t h, std::int32_t r,
                   std::int32_t n, std::int32_t skip, std::int32_t length,
                   SaveFailure& failure);

// One directory entry as the walk reads it.
struct Entry {
  // The file name: the entry's bytes up to its first space; a 0x00 byte
  // ends it as a string.
  char name[kNameLength + 1] = {};
  std::int32_t start = 0;  // first block
  std::int32_t end = 0;    // last block, inclusive
  // (end - start + 1) * kBlockSize: negative when end < start - 1.
  std::int32_t size = 0;
};

// Decodes entry `index` (0 to kDirectoryEntries - 1) of directoryBuffer, or
// of `directory`, the kTrackBytes of another copy of the directory track.
// False when it starts with the end mark.
bool readEntry(std::int32_t index, Entry& entry);
bool readEntry(const unsigned char* directory, std::int32_t index,
               Entry& entry);

// Writes text to stream as the listing shows a name: a control byte (0x01
// to 0x1F, 0x7F) as \xNN, every other byte as it is.
void printEscaped(std::FILE* stream, const char* text);

// The entry's listing line, "\n" included, as a terminated string in line;
// returns its length. A control byte of the name (0x01 to 0x1F, 0x7F) shows
// as \xNN, so that no name can move the cursor or start a line of its own.
inline constexpr std::int32_t kListingLineCapacity = 96;
std::int32_t formatListingLine(const Entry& entry,
                               char (&line)[kListingLineCapacity]);

// What became of an entry.
struct EntryOutcome {
  bool written = false;
  // Written, though some of its blocks of tracks 1 to 153 are not on the
  // image: those hold zeros.
  bool damaged = false;
  SaveFailure failure;  // why it was not written
};

// Refuses the entry (an empty or unsafe name, an end before its start,
// blocks past the end of the disk) or writes its blocks to the file of its
// name in the current directory; never replaces a protected file.
EntryOutcome extractEntry(const Entry& entry, const ProtectedFiles& protect);

enum class ExtractStatus {
  kAllWritten,
  // An entry was not written, or was written with blocks that are not on
  // the image: each one reported on standard error.
  kSomeReported,
  kImageUnreadable,  // a read of the image failed: nothing listed or written
};

// Assembles the disk, then for every directory entry up to the end mark
// prints its listing line on standard output and writes its file to the
// current directory. An entry that is not written, or written with blocks
// that are not on the image, gets one line on standard error and the walk
// goes on. When reading the image failed (the reader's getReadError()), it
// stops before the walk. imagePath is the image being read, which is never
// overwritten, nor are the files that standard output and standard error go
// to. A listing that cannot be written stops nothing: see listingError().
ExtractStatus extractFiles(d88::D88Reader& reader, const char* imagePath);

// Writes text to standard output, the listing's stream. A write that fails
// (its reader has gone, a full disk) is remembered, not fatal.
void printListing(const char* text);
// Flushes standard output; then the error code (errno) of the first write
// of the listing that failed, or 0.
int finishListing();

}  // namespace extract
