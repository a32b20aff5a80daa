#include "app/driver.h"

#include <cstdio>
#include <cstring>

#include "app/messages.h"
#include "d88/d88_reader.h"
#include "d88/system_error.h"
#include "extract/extract.h"

namespace {

// The one reader of the run; its destruction at exit closes the image file.
d88::D88Reader reader;

int reportReadError(const char* imagePath) {
  std::fflush(stdout);
  std::fprintf(stderr, "d88unpack: %s: cannot read: %s\n", imagePath,
               d88::systemErrorText(reader.getReadError()));
  return 1;
}

}  // namespace

int runDriver(int argc, char** argv) {
  // The path, and up to two more arguments that are ignored.
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "Usage: %s [d88file]\n",
                 argc > 0 && argv[0] != nullptr ? argv[0] : "d88unpack");
    return 1;
  }
  const char* imagePath = argv[1];
  if (!reader.open(imagePath, extract::isSupportedHeader)) {
    std::fputs(messages::kOpenFailed, stderr);
    return 1;
  }
  // A failed selection leaves the media at -1, which is refused below; a
  // read that failed is reported as what it is.
  reader.selectImage(0);
  if (reader.getReadError() != 0) return reportReadError(imagePath);
  if (!extract::isSupportedMedia(reader.getMediaType())) {
    std::fputs(messages::kUnsupported, stderr);
    return 1;
  }
  extract::printListing(messages::kRecognised);
  // Out before any file is created.
  std::fflush(stdout);
  reader.setSectorRange(1, extract::kSectorsPerTrack);
  const extract::ExtractStatus status =
      extract::extractFiles(reader, imagePath);
  if (status == extract::ExtractStatus::kImageUnreadable) {
    return reportReadError(imagePath);
  }
  // A listing that could not be written in full is no success either; the
  // files were written all the same.
  if (const int error = extract::finishListing(); error != 0) {
    std::fprintf(stderr, "d88unpack: cannot write the listing: %s\n",
                 std::strerror(error));
    return 1;
  }
  return status == extract::ExtractStatus::kAllWritten ? 0 : 1;
}
