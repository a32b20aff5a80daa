// The whole run of d88repack, through the driver's own code, on arbitrary
// bytes as the image and FILEs whose names and contents the input gives:
//
//    0  1 byte   FILEs: (byte & 7) + 1; NEW-IMAGE is the image itself when
//                the other five bits are all set
//   then for each FILE
//       1 byte   length of its name: (byte & 7)
//       name     its bytes, the path given (cut at a 0x00, as a C string)
//       3 bytes  its size, little-endian, modulo the most a disk holds and
//                two blocks more
//       1 byte   m
//       m bytes  its contents, repeated up to its size (zeros when m is 0)
//   the rest     the image file
//
// A FILE whose name is a file name here is written into the working
// directory, unless it is the image's (which it then reads) or NEW-IMAGE's;
// any other is given as it is and cannot be opened. After each run:
//
// - a refused run (status 1) leaves no new image and nothing else;
// - a run that succeeds (status 0) leaves the new image, which must be the
//   image's bytes with only the data of its sectors changed, each block
//   5..769 found whole on the image holding the bytes the core planned
//   (repack::plannedDisk()), where an independent plain walk over the
//   image's bytes (testing/plain_reader.h) finds it; read back by that walk
//   each such block is the one planned; and each FILE is in the planned
//   directory under its name, its blocks holding its contents padded with
//   zeros;
// - the image is unchanged and nothing is written outside the working
//   directory.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/repack_driver.h"
#include "extract/extract.h"
#include "fuzz/fuzz_workdir.h"
#include "repack/repack.h"
#include "testing/plain_reader.h"

namespace {

namespace fs = std::filesystem;

constexpr char kNewName[] = "NEWIMG";
constexpr std::int32_t kBlockSize = extract::kBlockSize;
constexpr std::int32_t kDirectoryBlock =
    extract::kDirectoryTrack * extract::kSectorsPerTrack;

struct FileArg {
  std::string path;
  std::vector<std::uint8_t> contents;
  bool written = false;
};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_repack: %s\n", what);
  std::abort();
}

// Takes the next count bytes of the input, or as many as are left.
const std::uint8_t* take(const std::uint8_t*& at, const std::uint8_t* end,
                         std::size_t& count) {
  const auto left = static_cast<std::size_t>(end - at);
  count = std::min(count, left);
  const std::uint8_t* taken = at;
  at += count;
  return taken;
}

// Decodes the FILEs and leaves `at` at the image.
std::vector<FileArg> decodeFiles(const std::uint8_t*& at,
                                 const std::uint8_t* end, bool& newIsImage) {
  std::vector<FileArg> files;
  std::size_t one = 1;
  const std::uint8_t* header = take(at, end, one);
  if (one == 0) return files;
  newIsImage = (header[0] & 0xF8) == 0xF8;
  const std::size_t count = (header[0] & 7u) + 1;
  for (std::size_t i = 0; i < count && at < end; ++i) {
    FileArg file;
    std::size_t length = *at++ & 7u;
    const std::uint8_t* name = take(at, end, length);
    file.path.assign(name, name + length);
    file.path.resize(std::strlen(file.path.c_str()));
    std::size_t sizeBytes = 3;
    const std::uint8_t* sizeField = take(at, end, sizeBytes);
    std::uint32_t size = 0;
    for (std::size_t b = 0; b < sizeBytes; ++b) {
      size |= static_cast<std::uint32_t>(sizeField[b]) << (8 * b);
    }
    size %= static_cast<std::uint32_t>(repack::kMaxFileBytes + 2 * kBlockSize);
    std::size_t m = 1;
    const std::uint8_t* mField = take(at, end, m);
    m = m == 0 ? 0 : mField[0];
    const std::uint8_t* pattern = take(at, end, m);
    file.contents.assign(size, 0);
    for (std::size_t b = 0; m > 0 && b < size; ++b) {
      file.contents[b] = pattern[b % m];
    }
    files.push_back(file);
  }
  return files;
}

bool isPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string::npos && name != fuzzing::kImageName &&
         name != kNewName;
}

void writeFile(const char* path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) fail("cannot create a FILE");
  if (!bytes.empty() &&
      std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    fail("cannot write a FILE");
  }
  if (std::fclose(f) != 0) fail("cannot close a FILE");
}

std::vector<std::uint8_t> readFile(const char* path) {
  std::vector<std::uint8_t> bytes;
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) fail("the new image is gone");
  std::uint8_t buffer[65536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  std::fclose(f);
  return bytes;
}

// The working directory holds the image, the FILEs written and, after a
// run that succeeded, the new image: nothing else.
void checkWorkDir(const std::vector<FileArg>& files, bool succeeded) {
  bool newFound = false;
  for (const fs::directory_entry& entry : fs::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    if (name == kNewName) {
      newFound = true;
      continue;
    }
    bool known = name == fuzzing::kImageName;
    for (const FileArg& file : files) {
      known = known || (file.written && file.path == name);
    }
    if (!known) fail("a file left behind");
  }
  if (newFound != succeeded) {
    fail(succeeded ? "no new image after a run that succeeded"
                   : "a new image after a refusal");
  }
}

// Where the image's first image has each block whole (its data position),
// or -1.
void findBlocks(const std::uint8_t* image, std::size_t size,
                std::int64_t (&positions)[extract::kBlockCount]) {
  d88test::PlainReader plain;
  plain.open(image, size);
  plain.selectImage(0);
  for (std::int32_t b = 0; b < extract::kBlockCount; ++b) {
    const std::int32_t t = b / extract::kSectorsPerTrack;
    const std::int32_t r = b % extract::kSectorsPerTrack + 1;
    const std::int64_t at =
        t == 0 ? -1
               : plain.dataPosition(t, t / 2, t % 2, r, extract::kSizeCode);
    // Whole: a data size of 1024 or more, all in the file.
    unsigned char sector[kBlockSize];
    const bool whole = at >= 0 &&
                       plain.readSector(t, t / 2, t % 2, r, extract::kSizeCode,
                                        sector, kBlockSize) == kBlockSize &&
                       at <= static_cast<std::int64_t>(size) - kBlockSize;
    positions[b] = whole ? at : -1;
  }
}

// The new image is the image with the planned blocks' bytes where the
// plain walk finds them, and reads back so.
void checkNewImage(const std::uint8_t* image, std::size_t size) {
  const std::vector<std::uint8_t> written = readFile(kNewName);
  if (written.size() != size) fail("the new image has another length");
  std::int64_t positions[extract::kBlockCount];
  findBlocks(image, size, positions);
  const unsigned char* planned = repack::plannedDisk();
  std::vector<std::uint8_t> meant(image, image + size);
  for (std::int32_t b = kDirectoryBlock; b < extract::kBlockCount; ++b) {
    if (positions[b] < 0) continue;
    std::memcpy(meant.data() + positions[b], planned + b * kBlockSize,
                kBlockSize);
  }
  if (written != meant) fail("the new image is not the one planned");

  std::int64_t readBack[extract::kBlockCount];
  findBlocks(written.data(), written.size(), readBack);
  for (std::int32_t b = kDirectoryBlock; b < extract::kBlockCount; ++b) {
    if ((readBack[b] < 0) != (positions[b] < 0)) {
      fail("a block whole on one image and not on the other");
    }
    if (positions[b] >= 0 &&
        std::memcmp(written.data() + readBack[b], planned + b * kBlockSize,
                    kBlockSize) != 0) {
      fail("a block reads back other than planned");
    }
  }
}

// Each FILE is in the planned directory under its name, its blocks its
// contents padded with zeros.
void checkFilesPlanned(const std::vector<FileArg>& files) {
  const unsigned char* planned = repack::plannedDisk();
  for (const FileArg& file : files) {
    extract::Entry entry;
    bool found = false;
    for (std::int32_t j = 0;
         !found && j < extract::kDirectoryEntries &&
         extract::readEntry(planned + kDirectoryBlock * kBlockSize, j, entry);
         ++j) {
      found = file.path == entry.name;
    }
    if (!found) fail("a FILE put back is not in the directory");
    const std::size_t blocks =
        (file.contents.size() + kBlockSize - 1) / kBlockSize;
    if (entry.end - entry.start + 1 != static_cast<std::int32_t>(blocks)) {
      fail("a FILE put back has other blocks than it needs");
    }
    const unsigned char* at = planned + entry.start * kBlockSize;
    for (std::size_t i = 0; i < blocks * kBlockSize; ++i) {
      const std::uint8_t meant =
          i < file.contents.size() ? file.contents[i] : 0;
      if (at[i] != meant) fail("a FILE's blocks are not its contents");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzzing::quietTargetOutput(argc, argv);
  fuzzing::createWorkDir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::uint8_t* at = data;
  bool newIsImage = false;
  std::vector<FileArg> files = decodeFiles(at, data + size, newIsImage);
  if (files.empty()) return -1;  // not added to the corpus
  const std::uint8_t* image = at;
  const auto imageSize = static_cast<std::size_t>(data + size - at);

  fuzzing::enterWorkDir();
  fuzzing::writeImage(image, imageSize);
  // The driver takes the argument vector a process gets: writable strings.
  std::vector<std::string> args = {"d88repack", fuzzing::kImageName,
                                   newIsImage ? fuzzing::kImageName : kNewName};
  for (FileArg& file : files) {
    bool first = true;
    for (const FileArg& other : files) {
      if (&other == &file) break;
      first = first && other.path != file.path;
    }
    if (isPlainName(file.path) && first) {
      writeFile(file.path.c_str(), file.contents);
      file.written = true;
    }
    if (file.path == fuzzing::kImageName) {
      file.contents.assign(image, image + imageSize);
    }
    args.push_back(file.path);
  }
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int status = runRepack(static_cast<int>(args.size()), argv.data());
  if (status != 0 && status != 1) std::abort();

  const bool succeeded = status == 0;
  checkWorkDir(files, succeeded && !newIsImage);
  if (succeeded) {
    if (newIsImage) fail("the image was written over");
    checkNewImage(image, imageSize);
    checkFilesPlanned(files);
  }
  fuzzing::checkAndClean(image, imageSize);
  fuzzing::leaveWorkDir();
  return 0;
}
