// Read-only access to an image file through a fixed window of its bytes.
//
// The reader reads a track's record headers and the data of the sectors it
// finds, seeking back and forth over the same few kilobytes. Here a seek
// only moves a position; the file is read, a window at a time, when a read
// falls outside the bytes already held, and a walk that runs on past the
// window's end slides the window on.
//
// A file that is not a regular file (a pipe, a FIFO, a device) can be read
// only once, from its start: open copies it into an unnamed temporary file,
// through the window, and it is read from there like any other. A window of
// zeros is not written but left as a hole, which reads as zeros: a stream
// of zeros without end costs no disk space. What a caller reads of the
// image is not the window's to know: the caller may look at a stream's
// first header and stop the copy there.
#pragma once

#include <cstdint>
#include <cstring>

#include "d88/system_file.h"

namespace d88 {

// Whether a caller reads an image whose file starts with this header, its
// first kHeaderSize bytes (d88_format.h).
using AcceptHeader = bool (*)(const unsigned char* header);

class ImageFile {
 public:
  static constexpr std::int32_t kWindowSize = 64 * 1024;
  // Offsets in an image are signed 32-bit values: no record starts past
  // 2^31 - 1, and the last one, its 16-byte header and up to 65,535 data
  // bytes, ends here. A stream is copied as far as that, and reads as the
  // file would.
  static constexpr std::int64_t kMaxCopy =
      std::int64_t{INT32_MAX} + 16 + 0xFFFF;

  ImageFile() = default;
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;
  ~ImageFile() { close(); }

  // Opens path for binary reading, closing any file open before.
  // Returns false, with no file open and the system's error code in
  // openError(), when it cannot be opened. The file's length is taken here:
  // bytes appended later are not read until refresh(). A directory opens as
  // a file of no bytes. A stream is copied first; a copy that fails leaves
  // what was copied and sets error(). With `accept`, a stream whose first
  // header it refuses is copied no further than the read that brought the
  // header in: the rest could not change the answer. A file on disk is read
  // as it is, and `accept` not asked.
  bool open(const char* path, AcceptHeader accept = nullptr);
  void close();
  bool isOpen() const { return file != kNoFile; }

  // Drops the bytes held and takes the file's length again, so that the next
  // read sees the file as it is now. Keeps the position.
  void refresh();

  // The system's error code of the first read of the file (or of its copy)
  // that failed since open, or 0. A failed read delivers nothing, as at the
  // end of the file; the end of the file itself is no error.
  int error() const { return readError; }
  // Why the last open failed: the system's error code, or 0.
  int openError() const { return openFailure; }
  // Whether the file is the copy of a stream that held more than kMaxCopy
  // bytes: the copy holds its first kMaxCopy bytes only.
  bool isCutShort() const { return cutShort; }
  // The file's length as far as reads have found it: the length taken at
  // open or refresh(), less what a read found cut off since.
  std::int64_t length() const { return fileSize; }

  // Moves to an offset from the start of the file, or by a distance from the
  // current position. Any position is allowed; reads at a negative one or
  // past the end deliver nothing.
  void seek(std::int64_t offset) { pos = offset; }
  void skip(std::int64_t distance) { pos += distance; }
  std::int64_t position() const { return pos; }

  // As seek(offset) then read(dest, count), except that when the window
  // does not hold all count bytes, just those are read from the file and
  // the window stays as it was: for a record header far from the last one,
  // where loading a window would read 64 KiB to use 16.
  std::int32_t readAt(std::int64_t offset, unsigned char* dest,
                      std::int32_t count);

  // Copies up to count bytes from the current position into dest and moves
  // past them. Returns the number copied: fewer than count only at the end of
  // the file or on a read error; 0 for a count of 0 or less.
  std::int32_t read(unsigned char* dest, std::int32_t count) {
    if (count > 0 && pos >= windowStart &&
        pos - windowStart <= windowLength - count) {
      std::memcpy(dest, window + (pos - windowStart),
                  static_cast<std::size_t>(count));
      pos += count;
      return count;
    }
    return readSlow(dest, count);
  }

 private:
  void copyStream(SystemFile stream, AcceptHeader accept);
  // Reads the stream into the window until it holds room bytes; returns the
  // bytes held. Sets ended when the stream ends or fails (readError), or,
  // when the window starts the stream, once the first header is in and
  // `accept` (if any) refuses it.
  std::int32_t fillFromStream(SystemFile stream, std::int32_t room,
                              AcceptHeader accept, bool& ended);
  std::int32_t readSlow(unsigned char* dest, std::int32_t count);
  // Reads wanted bytes at offset from the file, all of them but at its end;
  // records a failure in readError.
  std::int32_t readFromFile(std::int64_t offset, unsigned char* dest,
                            std::int32_t wanted);
  // Loads a window that holds the current position; false when the file has
  // no byte there, the window then keeping what it held.
  bool fill();

  SystemFile file = kNoFile;
  bool isDirectory = false;
  int readError = 0;
  int openFailure = 0;
  bool cutShort = false;
  // The file's length; nothing at or past it is asked of the file.
  std::int64_t fileSize = 0;
  std::int64_t pos = 0;
  // The window holds the file's bytes windowStart to windowStart +
  // windowLength - 1.
  std::int64_t windowStart = 0;
  std::int32_t windowLength = 0;
  unsigned char window[kWindowSize] = {};
};

}  // namespace d88
