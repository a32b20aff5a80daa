#include "app/repack_driver.h"

#include <cstdio>
#include <cstring>

#include "d88/d88_reader.h"
#include "extract/extract.h"
#include "extract/output_file.h"
#include "repack/repack.h"

namespace {

// The one reader of the run: it reads IMAGE, then the new image back.
d88::D88Reader reader;

// The files put back, in command-line order: at most one per entry, since
// their names differ.
repack::Placed placed[extract::kDirectoryEntries];
std::int32_t placedCount = 0;

// "d88repack: WHAT: REASON", WHAT shown as the listing shows names.
void report(const char* what, const char* reason) {
  std::fputs("d88repack: ", stderr);
  extract::printEscaped(stderr, what);
  std::fprintf(stderr, ": %s\n", reason);
}

// Puts one FILE back into the planned disk; false after reporting why not.
bool putBack(const char* path) {
  const char* component = extract::lastComponent(path);
  char name[repack::kMaxNameLength] = {};
  const std::int32_t length =
      *component == '\0'
          ? 0
          : extract::diskNameOf(path, name, repack::kMaxNameLength);
  const char* refusal = length < 0 ? "invalid Shift_JIS name, not put back"
                                   : repack::takeName(name, length);
  repack::Contents contents;
  if (refusal == nullptr) refusal = repack::readContents(path, contents);
  if (refusal == nullptr && placedCount == extract::kDirectoryEntries) {
    refusal = "directory is full, not added";
  }
  if (refusal == nullptr) {
    refusal = repack::putFile(name, length, contents.data, contents.length,
                              placed[placedCount]);
  }
  if (refusal != nullptr) {
    report(component, refusal);
    return false;
  }
  ++placedCount;
  return true;
}

}  // namespace

int runRepack(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "Usage: %s IMAGE NEW-IMAGE FILE...\n",
                 argc > 0 && argv[0] != nullptr ? argv[0] : "d88repack");
    return 1;
  }
  const char* imagePath = argv[1];
  const char* newPath = argv[2];
  // A run in the same process as an earlier one (the fuzzer's) starts
  // afresh.
  placedCount = 0;
  if (const char* refusal = repack::loadImage(reader, imagePath)) {
    report(imagePath, refusal);
    return 1;
  }
  const extract::ProtectedFiles protect =
      extract::identifyProtectedFiles(imagePath);
  // A NEW-IMAGE that cannot be written is named first, and every FILE is
  // still checked, so that one run names every problem.
  bool allPut = true;
  if (const char* refusal = repack::refuseNewImage(newPath, protect)) {
    report(newPath, refusal);
    allPut = false;
  }
  for (int i = 3; i < argc; ++i) {
    if (!putBack(argv[i])) allPut = false;
  }
  if (!allPut) return 1;

  bool aboutImage = false;
  if (const char* refusal =
          repack::writeImage(reader, newPath, protect, aboutImage)) {
    report(aboutImage ? imagePath : newPath, refusal);
    return 1;
  }
  for (std::int32_t i = 0; i < placedCount; ++i) {
    char line[extract::kListingLineCapacity];
    repack::formatPlacedLine(placed[i], line);
    extract::printListing(line);
  }
  if (const int error = extract::finishListing(); error != 0) {
    std::fprintf(stderr, "d88repack: cannot write the listing: %s\n",
                 std::strerror(error));
    return 1;
  }
  return 0;
}
