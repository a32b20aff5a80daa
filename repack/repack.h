// Putting files back into a copy of a disk image: the core of d88repack.
//
// One image of the file (for d88repack, the first) is read as d88unpack
// reads the first (loadImage). Each file is then decided in memory, with
// nothing written (takeName, then putFile): the blocks it goes to and its
// directory entry, or why it is refused, which leaves everything as it
// was. Only then is the new image written (writeImage): the image's bytes
// copied, the data bytes of the blocks the files now occupy and of the
// directory's five sectors overwritten where the reader found them, the
// result read back by the same reader and compared with what was meant,
// and only then given its name.
//
// The disk as d88unpack assembles it (extract.h): 770 blocks of 1024 bytes,
// block b being sector (b mod 5) + 1 of track b div 5, the directory's 320
// entries on track 1 (blocks 5 to 9). Files go to blocks 10 to 769.
//
// One image at a time, in static storage; results stay valid until the next
// loadImage. Refusals are this program's words, without the program's name
// and the path or name they are about: "cannot open: No such file or
// directory", "directory is full, not added".
#pragma once

#include <cstdint>

#include "d88/d88_reader.h"
#include "extract/extract.h"
#include "extract/output_file.h"

namespace repack {

// Blocks 0 to 4 (track 0) and the directory's track are never a file's.
inline constexpr std::int32_t kFirstFileBlock =
    (extract::kDirectoryTrack + 1) * extract::kSectorsPerTrack;
inline constexpr std::int32_t kFileBlocks =
    extract::kBlockCount - kFirstFileBlock;
inline constexpr std::int32_t kMaxFileBytes = kFileBlocks * extract::kBlockSize;
static_assert(kFirstFileBlock == 10 && kFileBlocks == 760);
// The longest name of an entry.
inline constexpr std::int32_t kMaxNameLength = extract::kNameLength;

// Opens the image at path with `reader`, selects its image `image` (0 for
// d88repack; the web page puts files into the image it shows) and
// assembles the disk. Returns nullptr when it is 2DD or 2HD and its
// directory's five sectors are whole; otherwise the refusal, and nothing
// can be put: the file cannot be opened or read, is no 2DD or 2HD image, is
// a stream longer than its copy holds (whose bytes could then not all be
// copied), or a sector of the directory is missing or short.
const char* loadImage(d88::D88Reader& reader, const char* path,
                      std::int32_t image = 0);

// The refusal of a name for a file, or nullptr when one may carry it: 1 to 6
// bytes, none of them a space, 0x00, '/' or a control byte, not "." or "..",
// not starting with 0xFF (which ends the directory), and a name that
// d88unpack on this system can extract (extract::refuseName).
const char* refuseName(const char* name, std::int32_t length);

// The refusal of a name for a file put into the disk as it now stands,
// decided on the name alone: refuseName's, or that two entries carry it (cut
// as d88unpack cuts names); nullptr when putFile may take it, room and a
// free slot permitting.
const char* refuseEntryName(const char* name, std::int32_t length);

// refuseName's refusal; else "named twice" when a file taken since
// loadImage has the name; else nullptr, the name now taken. A file's name
// is taken before its contents are read, so that a later file of the same
// name is refused whatever became of the first.
const char* takeName(const char* name, std::int32_t length);

// A file's contents, as readContents reads them: the first min(length,
// kMaxFileBytes) bytes at data. A longer file is counted, not held.
struct Contents {
  const unsigned char* data = nullptr;
  std::int64_t length = 0;
};

// Reads the file at path (any file that opens for reading: a pipe, a FIFO,
// a device) into static storage, valid until the next call. Returns nullptr,
// or the refusal: it cannot be opened or read, or is a directory.
const char* readContents(const char* path, Contents& contents);

// What putting a file back did to its entry.
enum class Change {
  kUnchanged,  // the same start, the same end, the same bytes
  kReplaced,   // the same start
  kMoved,      // another start
  kAdded,      // a new entry
};
const char* wordOf(Change change);

// A file put back: its entry as d88unpack reads it, and what changed.
struct Placed {
  extract::Entry entry;
  Change change = Change::kAdded;
};

// The line d88repack prints for a file put back: its entry's listing line
// as d88unpack prints it, without the line feed, then two spaces, the word
// of its change and the line feed ("MEMO    START:0014  END:0016
// SIZE:0c00  moved\n"). Returns its length.
std::int32_t formatPlacedLine(const Placed& placed,
                              char (&line)[extract::kListingLineCapacity]);

// Puts `length` bytes of data under the name `name` (taken with takeName)
// into the disk as it now stands: k = ceil(length / 1024) blocks, the rest
// of the last one zeros. A name that one entry carries keeps that entry,
// its blocks at its own start where the k blocks from there are usable,
// else at the lowest start where k usable blocks run; a name that no entry
// carries gets the end mark's slot, the end mark moving one slot down. A
// block is usable when it lies in 10..769, its sector is whole on the image
// and no entry before the end mark but the file's own covers it. An empty
// file keeps its entry's start (10 where that lies outside 10..769, or for a
// new entry) and ends one block before it. Returns nullptr with `placed`
// filled, or the refusal, leaving everything as it was: a name that
// refuseEntryName refuses, a full directory, no room.
const char* putFile(const char* name, std::int32_t length,
                    const unsigned char* data, std::int64_t size,
                    Placed& placed);

// The disk as it will read back, blocks 0 to 769 (the directory in blocks 5
// to 9), with every file put so far.
const unsigned char* plannedDisk();

// Whether block `block` of the planned disk holds bytes other than it held
// when the image was loaded.
bool blockChanged(std::int32_t block);

// The refusal of newPath as the new image, decided on what has the name
// now: a symbolic link, anything but a regular file, a protected file (the
// image itself, also by another name, or the file that standard output or
// standard error goes to). nullptr when it may be written; writeImage
// decides it again.
const char* refuseNewImage(const char* newPath,
                           const extract::ProtectedFiles& protect);

// Writes the new image to newPath: the loaded image file's bytes (holes
// where the copy has zeros), the data bytes of every block a file put back
// occupies and of the directory's five sectors overwritten where the reader
// found them, read back by `reader` (which is left closed) and compared,
// blocks 5 to 769 of the image loaded, with the planned disk. Returns
// nullptr once newPath has the new image; otherwise the refusal (newPath is
// then as it was, and no file is left behind), with `aboutImage` telling
// whether it is about the image being copied rather than newPath. A loadImage
// comes before another writeImage.
const char* writeImage(d88::D88Reader& reader, const char* newPath,
                       const extract::ProtectedFiles& protect,
                       bool& aboutImage);

// Where each block goes: the start of the first run of k blocks that are
// all usable, trying `preferred` first, and in `longestRun` the most usable
// blocks in a row (for the refusal). -1 when no run of k exists. usable
// covers blocks 0 to 769; k is 1 or more.
std::int32_t placeBlocks(const bool (&usable)[extract::kBlockCount],
                         std::int64_t k, std::int32_t preferred,
                         std::int32_t& longestRun);

}  // namespace repack
