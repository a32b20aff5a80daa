#include "d88/image_file.h"

#include "d88/d88_format.h"

namespace d88 {

namespace {

// What a window that slides on keeps of its end: more than a track of the
// usual formats (26 x 272, 8 x 1040 or 18 x 528 bytes), so that the seek back
// to the first record of the track being walked stays inside.
constexpr std::int32_t kKeep = 16 * 1024;
static_assert(kKeep < ImageFile::kWindowSize / 2);

bool isZeros(const unsigned char* bytes, std::int32_t count) {
  return count > 0 && bytes[0] == 0 &&
         std::memcmp(bytes, bytes + 1, static_cast<std::size_t>(count - 1)) ==
             0;
}

}  // namespace

bool ImageFile::open(const char* path, AcceptHeader accept) {
  close();
  SystemFile opened = kNoFile;
  FileKind kind = FileKind::kRegular;
  openFailure = 0;
  if (!openForReading(path, opened, kind, openFailure)) return false;
  if (kind == FileKind::kStream) {
    copyStream(opened, accept);
    closeFile(opened);
  } else {
    file = opened;
    isDirectory = kind == FileKind::kDirectory;
  }
  refresh();
  return true;
}

void ImageFile::close() {
  closeFile(file);
  isDirectory = false;
  readError = 0;
  cutShort = false;
  fileSize = 0;
  pos = 0;
  windowStart = 0;
  windowLength = 0;
}

void ImageFile::refresh() {
  windowStart = 0;
  windowLength = 0;
  fileSize = 0;
  // Known once, the length answers every read past the end without asking
  // the file, and no fill asks for more bytes than there are.
  int error = 0;
  if (file == kNoFile || isDirectory) return;
  if (!fileLength(file, fileSize, error)) {
    fileSize = 0;
    if (readError == 0) readError = error;
  }
}

void ImageFile::copyStream(SystemFile stream, AcceptHeader accept) {
  int error = 0;
  if (!createTemporaryFile(file, error)) {
    readError = error;
    return;
  }
  std::int64_t copied = 0;
  std::int64_t written = 0;  // the copy's length so far
  bool ended = false;
  while (!ended && copied < kMaxCopy) {
    const std::int64_t left = kMaxCopy - copied;
    const std::int32_t room =
        left < kWindowSize ? static_cast<std::int32_t>(left) : kWindowSize;
    const std::int32_t held =
        fillFromStream(stream, room, copied == 0 ? accept : nullptr, ended);
    if (!isZeros(window, held)) {
      if (!writeFileAt(file, copied, window, held, error)) {
        readError = error;
        return;
      }
      written = copied + held;
    }
    copied += held;
  }
  // A stream that goes on past what is copied: one byte more tells.
  if (!ended && readError == 0) {
    unsigned char next = 0;
    cutShort = readStream(stream, &next, 1, error) > 0;
  }
  // A copy that ends in a hole gets its last byte, so that it has its length.
  if (copied > written && readError == 0) {
    const unsigned char zero = 0;
    if (!writeFileAt(file, copied - 1, &zero, 1, error)) readError = error;
  }
}

std::int32_t ImageFile::fillFromStream(SystemFile stream, std::int32_t room,
                                       AcceptHeader accept, bool& ended) {
  std::int32_t held = 0;
  while (held < room) {
    int error = 0;
    const std::int32_t got =
        readStream(stream, window + held, room - held, error);
    if (got <= 0) {
      if (got < 0) readError = error;
      ended = true;
      break;
    }
    const bool headerArrives =
        accept != nullptr && held < kHeaderSize && held + got >= kHeaderSize;
    held += got;
    if (headerArrives && !accept(window)) {
      ended = true;
      break;
    }
  }
  return held;
}

bool ImageFile::fill() {
  if (file == kNoFile || pos < 0 || pos >= fileSize) return false;
  // A read just past a full window is a walk running on: the window slides
  // forward, keeping its last kKeep bytes for the seek back to the walk's
  // first record. Any other miss loads the window from the position on.
  const std::int64_t end = windowStart + windowLength;
  std::int32_t kept = 0;
  if (windowLength == kWindowSize && pos >= end &&
      pos - end < kWindowSize - kKeep) {
    std::memmove(window, window + (kWindowSize - kKeep), kKeep);
    kept = kKeep;
  }
  const std::int64_t from = kept > 0 ? end : pos;
  const std::int64_t room = kWindowSize - kept;
  const std::int64_t left = fileSize - from;
  const auto wanted = static_cast<std::int32_t>(left < room ? left : room);
  const std::int32_t got = readFromFile(from, window + kept, wanted);
  windowStart = from - kept;
  windowLength = kept + got;
  return pos < windowStart + windowLength;
}

// Not through fill(): a window loaded here would hold the few bytes asked for
// and 64 KiB of data that the walk skips.
std::int32_t ImageFile::readAt(std::int64_t offset, unsigned char* dest,
                               std::int32_t count) {
  pos = offset;
  if (count <= 0) return 0;
  if (pos >= windowStart && pos - windowStart <= windowLength - count) {
    return read(dest, count);
  }
  if (file == kNoFile || pos < 0 || pos >= fileSize) return 0;
  const std::int64_t left = fileSize - pos;
  const std::int32_t wanted =
      left < count ? static_cast<std::int32_t>(left) : count;
  const std::int32_t got = readFromFile(pos, dest, wanted);
  pos += got;
  return got;
}

std::int32_t ImageFile::readFromFile(std::int64_t offset, unsigned char* dest,
                                     std::int32_t wanted) {
  int error = 0;
  std::int32_t got = readFileAt(file, offset, dest, wanted, error);
  if (got < 0) {
    if (readError == 0) readError = error;
    got = 0;
  }
  // A file cut short since its length was taken, or one that failed to
  // read, ends here from now on.
  if (got < wanted) fileSize = offset + got;
  return got;
}

std::int32_t ImageFile::readSlow(unsigned char* dest, std::int32_t count) {
  std::int32_t done = 0;
  while (done < count) {
    const bool inWindow =
        pos >= windowStart && pos < windowStart + windowLength;
    if (!inWindow && !fill()) break;
    const std::int64_t available = windowStart + windowLength - pos;
    const std::int32_t wanted = count - done;
    const std::int32_t take =
        available < wanted ? static_cast<std::int32_t>(available) : wanted;
    std::memcpy(dest + done, window + (pos - windowStart),
                static_cast<std::size_t>(take));
    pos += take;
    done += take;
  }
  return done;
}

}  // namespace d88
