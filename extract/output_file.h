// Writing the output files: the part of the extraction that differs between
// systems. One implementation per system (output_file_posix.cpp,
// output_file_win32.cpp, and output_file_web.cpp for the web page), chosen
// by the build; output_file.cpp holds what they share.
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
