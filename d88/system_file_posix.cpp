/*
 * POSIX implementation of system_file.h, built on open, fstat, pread, read and pwrite. Images are
 * opened read-only and sorted by fstat into regular files, directories and streams. A temporary
 * file is made unnamed with O_TMPFILE where the file system allows it, or else is created with a
 * name that is removed at once. Each descriptor is opened close-on-exec, calls interrupted by a
 * signal (EINTR) are retried, and each failure leaves errno in the caller's `error`.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "d88/system_file.h"

namespace d88 {

// Images of 2 GiB and more: the offsets of pread and pwrite and the length
// fstat gives are off_t, which 32-bit systems widen to 64 bits only where
// asked (_FILE_OFFSET_BITS=64, CMakeLists.txt). With 32 bits, open fails on
// such a file (EOVERFLOW).
static_assert(sizeof(off_t) == sizeof(std::int64_t),
              "off_t must be 64 bits: build with _FILE_OFFSET_BITS=64");

namespace {

int descriptor(SystemFile file) { return static_cast<int>(file); }

// A temporary file with a name, removed at once: for file systems that
// cannot make an unnamed one.
int namedThenRemoved(const char* directory) {
  static char path[4096];
  const int length =
      std::snprintf(path, sizeof path, "%s/d88unpack-XXXXXX", directory);
  // snprintf returns the length it would have written, so a result of sizeof path or more means
  // the path was cut short. For example, a 4080-byte directory plus the 17-byte template needs
  // 4097 bytes and is refused.
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const int fd = mkostemp(path, O_CLOEXEC);
  // Once unlinked, the file is reached only through fd and is gone when fd closes.
  if (fd >= 0) unlink(path);
  return fd;
}

}  // namespace

bool openForReading(const char* path, SystemFile& file, FileKind& kind,
                    int& error) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return false;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    error = errno;
    ::close(fd);
    return false;
  }
  // Anything neither regular nor a directory (a pipe, FIFO or device) is read as a stream.
  kind = S_ISREG(info.st_mode)   ? FileKind::kRegular
         : S_ISDIR(info.st_mode) ? FileKind::kDirectory
                                 : FileKind::kStream;
  file = fd;
  return true;
}

bool createTemporaryFile(SystemFile& file, int& error) {
  const char* directory = std::getenv("TMPDIR");
  if (directory == nullptr || *directory == '\0') directory = "/tmp";
#ifdef O_TMPFILE
  int fd = ::open(directory, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
#else
  int fd = -1;
  errno = EOPNOTSUPP;
#endif
  // Only these errors mean O_TMPFILE is not supported here. Other failures, such as a missing
  // directory or no permission, are reported without the fallback.
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    fd = namedThenRemoved(directory);
  }
  if (fd < 0) {
    error = errno;
    return false;
  }
  file = fd;
  return true;
}

bool fileLength(SystemFile file, std::int64_t& length, int& error) {
  struct stat info {};
  if (fstat(descriptor(file), &info) != 0) {
    error = errno;
    return false;
  }
  length = info.st_size;
  return true;
}

std::int32_t readFileAt(SystemFile file, std::int64_t offset,
                        unsigned char* dest, std::int32_t count, int& error) {
  std::int32_t done = 0;
  // pread may return fewer bytes than asked, so it is called again until count is reached or it
  // returns 0 at the end of the file.
  while (done < count) {
    const ssize_t got =
        pread(descriptor(file), dest + done,
              static_cast<std::size_t>(count - done), offset + done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = errno;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::int32_t>(got);
  }
  return done;
}

std::int32_t readStream(SystemFile file, unsigned char* dest,
                        std::int32_t count, int& error) {
  for (;;) {
    const ssize_t got =
        ::read(descriptor(file), dest, static_cast<std::size_t>(count));
    // A short or zero count is returned as it is, since 0 is the stream's end.
    if (got >= 0) return static_cast<std::int32_t>(got);
    if (errno != EINTR) {
      error = errno;
      return -1;
    }
  }
}

bool writeFileAt(SystemFile file, std::int64_t offset,
                 const unsigned char* data, std::int32_t count, int& error) {
  std::int32_t done = 0;
  while (done < count) {
    const ssize_t wrote =
        pwrite(descriptor(file), data + done,
               static_cast<std::size_t>(count - done), offset + done);
    if (wrote < 0 && errno == EINTR) continue;
    // A write of zero bytes would loop forever, so it is reported as EIO.
    if (wrote <= 0) {
      error = wrote < 0 ? errno : EIO;
      return false;
    }
    done += static_cast<std::int32_t>(wrote);
  }
  return true;
}

void closeFile(SystemFile& file) {
  if (file != kNoFile) ::close(descriptor(file));
  // Resetting to kNoFile makes a second call do nothing.
  file = kNoFile;
}

const char* systemErrorText(int error) { return std::strerror(error); }

}  // namespace d88
