// Reading a file to put back, through the reader's own system seam.
#include "d88/system_file.h"
#include "repack/repack.h"
#include "repack/system_reason.h"

namespace repack {

namespace {

// Room for the most a file can hold and one byte more, which tells that a
// stream holds more; the rest of a longer stream is counted through
// `counted`.
unsigned char held[kMaxFileBytes + 1];
unsigned char counted[64 * 1024];

// Reads the stream to its end: the first bytes into `held`, the rest
// counted. -1 when a read fails.
std::int64_t readStreamToEnd(d88::SystemFile file, int& error) {
  std::int64_t length = 0;
  for (;;) {
    const bool holding = length < static_cast<std::int64_t>(sizeof held);
    unsigned char* to = holding ? held + length : counted;
    const auto room = holding
                          ? static_cast<std::int32_t>(
                                static_cast<std::int64_t>(sizeof held) - length)
                          : static_cast<std::int32_t>(sizeof counted);
    const std::int32_t got = d88::readStream(file, to, room, error);
    if (got < 0) return -1;
    if (got == 0) return length;
    length += got;
  }
}

}  // namespace

const char* readContents(const char* path, Contents& contents) {
  contents = Contents{held, 0};
  d88::SystemFile file = d88::kNoFile;
  d88::FileKind kind = d88::FileKind::kRegular;
  int error = 0;
  if (!d88::openForReading(path, file, kind, error)) {
    return withSystemReason("cannot open", error);
  }
  const char* refusal = nullptr;
  if (kind == d88::FileKind::kDirectory) {
    refusal = "is a directory, not put back";
  } else if (kind == d88::FileKind::kStream) {
    contents.length = readStreamToEnd(file, error);
    if (contents.length < 0) refusal = withSystemReason("cannot read", error);
  } else if (!d88::fileLength(file, contents.length, error)) {
    refusal = withSystemReason("cannot read", error);
  } else if (contents.length <= kMaxFileBytes) {
    // A file longer than a disk holds is only counted, by its length.
    const std::int32_t got = d88::readFileAt(
        file, 0, held, static_cast<std::int32_t>(contents.length), error);
    if (got < 0) refusal = withSystemReason("cannot read", error);
    // A file cut short meanwhile is what it now holds.
    contents.length = got < 0 ? 0 : got;
  }
  d88::closeFile(file);
  if (refusal != nullptr) contents.length = 0;
  return refusal;
}

}  // namespace repack
