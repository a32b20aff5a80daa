// Writing the output files: the part of the extraction (and of d88repack)
// that differs between systems. One implementation per system
// (output_file_posix.cpp, output_file_win32.cpp, and output_file_web.cpp for
// the web page), chosen by the build; output_file.cpp holds what they share.
#pragma once

#include <cstdint>

namespace extract {

// A file known by what it is rather than by a name, so that hard links and
// other spellings of a path are the same file: device and inode on POSIX,
// volume serial number and file index on Windows.
struct FileIdentity {
  bool known = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// The files no entry may replace: the input image, and standard output and
// standard error where they are files.
struct ProtectedFiles {
  FileIdentity image;
  FileIdentity output;
  FileIdentity error;
};

// A known identity from the system's two numbers for a file.
FileIdentity identityOf(std::uint64_t device, std::uint64_t inode);

// Identifies the image at imagePath and the standard streams as they stand.
ProtectedFiles identifyProtectedFiles(const char* imagePath);

// The refusal for the file `file`, or nullptr when it is none of the
// protected ones. The same on every system (output_file.cpp).
const char* protectionOf(const ProtectedFiles& protect,
                         const FileIdentity& file);

// Why a file was not written, for the line that reports it.
struct SaveFailure {
  const char* reason = nullptr;  // "cannot create", "is a symbolic link, ..."
  int error = 0;  // the system's error code (d88::systemErrorText), or 0
};

// Fills failure with reason and error and returns false.
bool fail(SaveFailure& failure, const char* reason, int error);

// The reason a name is refused on this system (for example one that would
// leave the current directory), or nullptr when it can name a file there.
// The name is a directory entry's bytes, not empty.
const char* refuseName(const char* name);

// Writes size bytes of data as the regular file `path`. Where no file has
// the name, it is written under it and removed if that fails; a file that
// has the name is replaced only once the new one is complete: the data goes
// to a new temporary file beside it, which then takes the name. Refuses,
// with nothing created or changed, a symbolic link (whatever it points to),
// anything but a regular file, and the protected files (also by another
// name). Returns false with `failure` filled when it refuses or when
// creating, writing, closing or renaming fails; no file it made is then left
// and whatever had the name is untouched. A signal or console event that
// ends the run while a file is written takes effect once it is whole.
bool saveFile(const char* path, const unsigned char* data, std::int32_t size,
              const ProtectedFiles& protect, SaveFailure& failure);

// A file that takes its name only once it is complete: d88repack's new
// image, and the file that saveFile puts in place of one that had the name.
// It is created beside its target under a temporary name (".PROGRAM-PID-N",
// never an entry's name: longer than six bytes) that no file had, written
// at offsets, closed, and then renamed over the target, or removed on any
// failure; nothing else is ever written. One at a time. The signals (POSIX)
// or console events (Windows) that end a run are held from its creation
// until it is renamed or removed, so that a run stopped meanwhile ends once
// neither a partial file nor the temporary one is left. Paths are the
// system's: bytes on POSIX, UTF-8 on Windows and in the web page.

// Whether the file `path` may be written or replaced, decided on what has
// the name now, as saveFile decides it: false with `failure` filled for a
// symbolic link (never followed), anything but a regular file (a directory:
// kCannotCreate), or a protected file (also by another name); true when a
// regular file has the name (`exists`) or nothing has.
bool mayWrite(const char* path, const ProtectedFiles& protect, bool& exists,
              SaveFailure& failure);

// Refuses `path` as mayWrite does, else creates the temporary file beside
// it, named after `program`. Returns false, with `failure` filled and
// nothing created, when it refuses or cannot create one. `path` must stay
// valid until the file is renamed or removed.
bool createReplacement(const char* path, const char* program,
                       const ProtectedFiles& protect, SaveFailure& failure);
// Writes count bytes of data at offset. On failure (kCannotWrite) the file is
// removed.
bool writeReplacement(std::int64_t offset, const unsigned char* data,
                      std::int32_t count, SaveFailure& failure);
// Closes the file: it can then be read at replacementPath(). On failure
// (kCannotClose) it is removed.
bool closeReplacement(SaveFailure& failure);
// The temporary file's path, as d88::D88Reader::open takes one.
const char* replacementPath();
// Renames the closed file over its target. On failure (kCannotCreate) it is
// removed, and the target is as it was.
bool commitReplacement(SaveFailure& failure);
// Removes the file, open or closed; nothing when there is none.
void discardReplacement();

// The last component of a path: what follows its last separator ('/';
// on Windows also '\\' and a drive's colon); empty when the path ends in
// one.
const char* lastComponent(const char* path);

// The name on the disk of the file at `path` (whose last component is not
// empty): the last component's bytes on POSIX, and in the web page, which
// passes a disk name's bytes; on Windows the name as the folder stores it
// (the same name in the case the file has, when one does), in code page 932
// with no best-fit mapping, checked by converting it back. Writes the first
// `capacity` bytes of it to name and returns its whole length, or -1 when
// it has no exact code page 932 form.
std::int32_t diskNameOf(const char* path, char* name, std::int32_t capacity);

// The reasons, worded alike on every system.
inline constexpr const char* kUnsafeName = "unsafe file name, not written";
inline constexpr const char* kInvalidShiftJis =
    "invalid Shift_JIS name, not written";
inline constexpr const char* kSymbolicLink = "is a symbolic link, not written";
inline constexpr const char* kNotRegular = "is not a regular file, not written";
inline constexpr const char* kInputImage =
    "is the input image, not overwritten";
inline constexpr const char* kListingOutput =
    "is the listing's output, not overwritten";
inline constexpr const char* kCannotCreate = "cannot create";
inline constexpr const char* kCannotWrite = "cannot write";
inline constexpr const char* kCannotClose = "cannot close";

}  // namespace extract
