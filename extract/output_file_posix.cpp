#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "extract/output_file.h"

namespace extract {

// stat and fstat fail (EOVERFLOW) on a file of 2 GiB or more, such as the
// image, unless off_t, st_size's type, is 64 bits, which 32-bit systems give
// only where asked (_FILE_OFFSET_BITS=64, CMakeLists.txt).
static_assert(sizeof(off_t) == sizeof(std::int64_t),
              "off_t must be 64 bits: build with _FILE_OFFSET_BITS=64");

namespace {

FileIdentity identityOf(const struct stat& info) {
  return {true, static_cast<std::uint64_t>(info.st_dev),
          static_cast<std::uint64_t>(info.st_ino)};
}

FileIdentity identifyStream(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return {};
  return identityOf(info);
}

bool fail(SaveFailure& failure, const char* reason, int error) {
  failure.reason = reason;
  failure.error = error;
  return false;
}

bool writeAll(int fd, const unsigned char* data, std::int32_t size) {
  std::int32_t done = 0;
  while (done < size) {
    const ssize_t wrote =
        write(fd, data + done, static_cast<std::size_t>(size - done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      if (wrote == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::int32_t>(wrote);
  }
  return true;
}

// Creates the file `path`, which must not exist, writes data to it and
// closes it; removes it again when that fails.
bool writeNew(const char* path, const unsigned char* data, std::int32_t size,
              SaveFailure& failure) {
  // Created as any new file is, so the permissions are the umask's.
  const int fd =
      ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(failure, kCannotCreate, errno);
  if (!writeAll(fd, data, size)) {
    const int error = errno;
    ::close(fd);
    unlink(path);
    return fail(failure, kCannotWrite, error);
  }
  if (::close(fd) != 0) {
    const int error = errno;
    unlink(path);
    return fail(failure, kCannotClose, error);
  }
  return true;
}

// The temporary file's name: in the directory of `path`, and longer than the
// six bytes of an entry's name, so that it can never be one. The counter
// keeps the names of one run apart; O_EXCL keeps them from anyone else's.
class TemporaryName {
 public:
  bool placeBeside(const char* path) {
    const char* slash = std::strrchr(path, '/');
    const std::size_t directory =
        slash == nullptr ? 0 : static_cast<std::size_t>(slash - path) + 1;
    const int length = std::snprintf(name, sizeof name, "%.*s.d88unpack-%ld-%u",
                                     static_cast<int>(directory), path,
                                     static_cast<long>(getpid()), ++counter);
    return length > 0 && static_cast<std::size_t>(length) < sizeof name;
  }
  const char* path() const { return name; }

 private:
  static inline unsigned counter = 0;
  char name[4096] = {};
};

// Holds back the signals that end a run from the terminal or a supervisor
// while a temporary file exists, so that a run stopped that way leaves none
// behind: they take effect once it is renamed or removed.
class HeldSignals {
 public:
  HeldSignals() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
      sigaddset(&held, signal);
    }
    sigprocmask(SIG_BLOCK, &held, &previous);
  }
  ~HeldSignals() { sigprocmask(SIG_SETMASK, &previous, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t previous{};
};

}  // namespace

ProtectedFiles identifyProtectedFiles(const char* imagePath) {
  ProtectedFiles files;
  struct stat info {};
  if (imagePath != nullptr && stat(imagePath, &info) == 0) {
    files.image = identityOf(info);
  }
  files.output = identifyStream(STDOUT_FILENO);
  files.error = identifyStream(STDERR_FILENO);
  return files;
}

const char* refuseName(const char* name) {
  // "." and ".." name directories; a slash would leave this one.
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
      std::strchr(name, '/') != nullptr) {
    return kUnsafeName;
  }
  return nullptr;
}

bool saveFile(const char* path, const unsigned char* data, std::int32_t size,
              const ProtectedFiles& protect, SaveFailure& failure) {
  failure = SaveFailure{};
  // Every refusal is decided before anything is written. Nothing after this
  // look can send the data elsewhere: a new file is created only where no
  // name was (O_EXCL), and rename() replaces a name without following it.
  struct stat info {};
  const bool exists = lstat(path, &info) == 0;
  if (exists) {
    if (S_ISLNK(info.st_mode)) return fail(failure, kSymbolicLink, 0);
    if (const char* reason = protectionOf(protect, identityOf(info))) {
      return fail(failure, reason, 0);
    }
    if (S_ISDIR(info.st_mode)) return fail(failure, kCannotCreate, EISDIR);
    if (!S_ISREG(info.st_mode)) return fail(failure, kNotRegular, 0);
  }

  const HeldSignals held;
  // Where nothing had the name, the file is written under it: if that
  // fails, it is removed, and nothing stood there. A file that had the name
  // is replaced only by a complete one, written beside it first.
  if (!exists) return writeNew(path, data, size, failure);
  TemporaryName temporary;
  bool created = false;
  for (int attempt = 0; attempt < 100 && !created; ++attempt) {
    if (!temporary.placeBeside(path)) {
      return fail(failure, kCannotCreate, ENAMETOOLONG);
    }
    created = writeNew(temporary.path(), data, size, failure);
    if (!created && failure.error != EEXIST) return false;
  }
  if (!created) return false;
  if (rename(temporary.path(), path) != 0) {
    const int error = errno;
    unlink(temporary.path());
    return fail(failure, kCannotCreate, error);
  }
  return true;
}

}  // namespace extract
