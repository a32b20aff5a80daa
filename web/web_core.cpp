// The web page's way into the core: the reader, the extraction and
// d88repack's writer, compiled to WebAssembly, behind a few C functions that
// the page's script calls. The script writes the image file to Emscripten's
// in-memory file system, makes the output directory the current one, and
// then asks, step by step, for what the command line would do: open, select
// an image, assemble the disk, and for each directory entry its listing
// line and its file; and to put a file back, for what one run of `d88repack
// IMAGE NEW-IMAGE NAME` would do. Each answer stays in static storage until
// the next call; strings are returned as pointers into it, 0-terminated.
#include <emscripten.h>

#include <cstdio>
#include <cstring>

#include "app/messages.h"
#include "d88/d88_reader.h"
#include "d88/system_error.h"
#include "extract/extract.h"
#include "repack/repack.h"

namespace {

// What the command line says of the chosen image: the same four cases.
enum Reading : int {
  kRecognised = 0,   // 2DD or 2HD: the entries follow
  kUnsupported = 1,  // other media, or no image in the file
  kUnreadable = 2,   // a read of the image file failed
  kCannotOpen = 3,   // the file cannot be opened
};

d88::D88Reader reader;
char imagePath[4096];
char message[512];
extract::Entry entry;
char listingLine[extract::kListingLineCapacity];
char refusal[256];
extract::ProtectedFiles protect;
// The line d88repack prints for the file put back last, and its word.
char repackLine[extract::kListingLineCapacity];
const char* repackWord = "";

void setMessage(const char* text) {
  std::snprintf(message, sizeof message, "%s", text);
}

void setRefusal(const char* text) {
  std::snprintf(refusal, sizeof refusal, "%s", text);
}

int unreadable() {
  // As the command line words it.
  std::snprintf(message, sizeof message, "d88unpack: %s: cannot read: %s\n",
                imagePath, d88::systemErrorText(reader.getReadError()));
  return kUnreadable;
}

}  // namespace

extern "C" {

// Opens the image file at `path`. Returns the number of images it holds, or
// -1 when it cannot be opened (d88web_message() then says so). With a null
// path it closes the file and returns 0.
EMSCRIPTEN_KEEPALIVE int d88web_open(const char* path) {
  // The path is the caller's, valid only for this call.
  std::snprintf(imagePath, sizeof imagePath, "%s", path != nullptr ? path : "");
  if (!reader.open(path)) {
    setMessage(messages::kOpenFailed);
    return -1;
  }
  return reader.getImageCount();
}

// Selects image `index` to describe it in the list of images: returns its
// media byte, or -1 when it cannot be selected. Its disk name is then
// d88web_disk_name().
EMSCRIPTEN_KEEPALIVE int d88web_describe(int index) {
  if (!reader.selectImage(index)) return -1;
  return reader.getMediaType();
}

// The selected image's disk name, its raw bytes up to the first 0x00.
EMSCRIPTEN_KEEPALIVE const char* d88web_disk_name() {
  return reader.getDiskName();
}

// Reads image `index` as the command line reads image 0: selects it, and
// for 2DD or 2HD media assembles the disk. Returns a Reading; the tool's
// message for it is d88web_message().
EMSCRIPTEN_KEEPALIVE int d88web_extract(int index) {
  // A failed selection leaves the media at -1, which is refused below.
  reader.selectImage(index);
  if (reader.getReadError() != 0) return unreadable();
  if (!extract::isSupportedMedia(reader.getMediaType())) {
    setMessage(messages::kUnsupported);
    return kUnsupported;
  }
  reader.setSectorRange(1, extract::kSectorsPerTrack);
  extract::assembleDisk(reader);
  if (reader.getReadError() != 0) return unreadable();
  protect = extract::identifyProtectedFiles(imagePath);
  setMessage(messages::kRecognised);
  return kRecognised;
}

// The tool's message for the last d88web_open or d88web_extract: its bytes
// as the command line prints them (Shift_JIS), the line end included.
EMSCRIPTEN_KEEPALIVE const char* d88web_message() { return message; }

// Reads directory entry `index` (0 to 319) of the disk assembled last.
// Returns 0 when it is the end mark (or past the last entry), else 1.
EMSCRIPTEN_KEEPALIVE int d88web_entry(int index) {
  if (index < 0 || index >= extract::kDirectoryEntries) return 0;
  if (!extract::readEntry(index, entry)) return 0;
  extract::formatListingLine(entry, listingLine);
  return 1;
}

// The entry read last: its name's bytes, first block, last block and size
// as the listing gives them, and its listing line as the command line
// prints it.
EMSCRIPTEN_KEEPALIVE const char* d88web_entry_name() { return entry.name; }
EMSCRIPTEN_KEEPALIVE int d88web_entry_start() { return entry.start; }
EMSCRIPTEN_KEEPALIVE int d88web_entry_end() { return entry.end; }
EMSCRIPTEN_KEEPALIVE int d88web_entry_size() { return entry.size; }
EMSCRIPTEN_KEEPALIVE const char* d88web_listing_line() { return listingLine; }

// Writes the entry read last to the current directory, as the command line
// does. Returns 0 when it is refused (d88web_refusal() says why), 1 when it
// is written, 2 when it is written with blocks that are not on the image.
EMSCRIPTEN_KEEPALIVE int d88web_extract_entry() {
  const extract::EntryOutcome outcome = extract::extractEntry(entry, protect);
  refusal[0] = '\0';
  if (!outcome.written) {
    if (outcome.failure.error != 0) {
      std::snprintf(refusal, sizeof refusal, "%s: %s", outcome.failure.reason,
                    d88::systemErrorText(outcome.failure.error));
    } else {
      std::snprintf(refusal, sizeof refusal, "%s", outcome.failure.reason);
    }
    return 0;
  }
  return outcome.damaged ? 2 : 1;
}

// Why the entry was not written, worded as in the command line's line
// "d88unpack: NAME: REASON"; after the d88web_repack functions, why a file
// cannot be put back, as d88repack words it.
EMSCRIPTEN_KEEPALIVE const char* d88web_refusal() { return refusal; }

// Loads image `index` of the image file at `path` for putting files back,
// as d88repack loads image 0. Returns 1 when files can be put into it, 0
// when not (d88web_refusal() says why: no 2DD or 2HD image, a sector of the
// directory not on the image).
EMSCRIPTEN_KEEPALIVE int d88web_repack_load(const char* path, int index) {
  const char* reason = repack::loadImage(reader, path, index);
  setRefusal(reason != nullptr ? reason : "");
  return reason == nullptr ? 1 : 0;
}

// Whether a file can be put back under `name` (`length` bytes: an entry's
// name as d88web_entry_name gives it) into the image loaded last, as far as
// the name decides it: 1, or 0 with d88web_refusal() the writer's words.
EMSCRIPTEN_KEEPALIVE int d88web_repack_name(const char* name, int length) {
  const char* reason = repack::refuseEntryName(name, length);
  setRefusal(reason != nullptr ? reason : "");
  return reason == nullptr ? 1 : 0;
}

// Does what one run of `d88repack IMAGE NEW-IMAGE NAME` does, with image
// `index` of the file at `image` for IMAGE's image 0 and the bytes of the
// file at `contents` under the name `name` (`length` bytes): puts the file
// back, writes the new image file to newImage and reads it back. Returns 1
// once newImage holds it (d88web_repack_line() and d88web_repack_word() then
// say what changed, d88web_block_changed() where), or 0 when it is refused
// (d88web_refusal() says why; nothing is written).
EMSCRIPTEN_KEEPALIVE int d88web_repack(const char* image, int index,
                                       const char* newImage, const char* name,
                                       int length, const char* contents) {
  repackLine[0] = '\0';
  repackWord = "";
  const char* reason = repack::loadImage(reader, image, index);
  const extract::ProtectedFiles files = extract::identifyProtectedFiles(image);
  if (reason == nullptr) reason = repack::refuseNewImage(newImage, files);
  if (reason == nullptr) reason = repack::takeName(name, length);
  repack::Contents file;
  if (reason == nullptr) reason = repack::readContents(contents, file);
  repack::Placed placed;
  if (reason == nullptr) {
    reason = repack::putFile(name, length, file.data, file.length, placed);
  }
  bool aboutImage = false;
  if (reason == nullptr) {
    reason = repack::writeImage(reader, newImage, files, aboutImage);
  }
  if (reason != nullptr) {
    setRefusal(reason);
    return 0;
  }
  setRefusal("");
  repackWord = repack::wordOf(placed.change);
  repack::formatPlacedLine(placed, repackLine);
  return 1;
}

// The line d88repack prints for the file put back by the last d88web_repack
// ("MEMO    START:0015  END:001a  SIZE:1800  moved", the line end included),
// and its word alone: unchanged, replaced, moved or added ("" after a
// refusal).
EMSCRIPTEN_KEEPALIVE const char* d88web_repack_line() { return repackLine; }
EMSCRIPTEN_KEEPALIVE const char* d88web_repack_word() { return repackWord; }

// After a d88web_repack that returned 1: whether block `block` of the new
// image holds other bytes than it did before, 1 or 0.
EMSCRIPTEN_KEEPALIVE int d88web_block_changed(int block) {
  return repack::blockChanged(block) ? 1 : 0;
}

// Where block `block` of the disk assembled last came from: 0 from the
// image, 1 not on the image (written as zeros), 2 never read (track 0), 3
// partly on the image (the rest written as zeros).
EMSCRIPTEN_KEEPALIVE int d88web_block_state(int block) {
  if (block < 0 || block >= extract::kBlockCount) return -1;
  switch (extract::blockStates[block]) {
    case extract::BlockState::kImage:
      return 0;
    case extract::BlockState::kMissing:
      return 1;
    case extract::BlockState::kUnread:
      return 2;
    case extract::BlockState::kPartial:
      return 3;
  }
  return -1;
}

// How much of the directory (track 1) of the disk assembled last is on the
// image: 0 all of it, 1 part of it (its other entries read as zeros), 2 none
// of it (every entry reads as zeros).
EMSCRIPTEN_KEEPALIVE int d88web_directory_state() {
  const int first = extract::kDirectoryTrack * extract::kSectorsPerTrack;
  int whole = 0;
  int missing = 0;
  for (int b = first; b < first + extract::kSectorsPerTrack; ++b) {
    if (extract::blockStates[b] == extract::BlockState::kImage) ++whole;
    if (extract::blockStates[b] == extract::BlockState::kMissing) ++missing;
  }
  if (whole == extract::kSectorsPerTrack) return 0;
  return missing == extract::kSectorsPerTrack ? 2 : 1;
}

// The disk's layout, for drawing it.
EMSCRIPTEN_KEEPALIVE int d88web_block_count() { return extract::kBlockCount; }
EMSCRIPTEN_KEEPALIVE int d88web_sectors_per_track() {
  return extract::kSectorsPerTrack;
}
EMSCRIPTEN_KEEPALIVE int d88web_directory_track() {
  return extract::kDirectoryTrack;
}

}  // extern "C"
