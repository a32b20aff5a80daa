// What the reader's tests share: a scratch directory of images, a reader
// kept off the stack, and the small helpers that build and cut images.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "d88/d88_reader.h"
#include "testing/d88_builder.h"
#include "testing/tool_runner.h"

namespace d88 {

using d88test::Bytes;
using d88test::Image;
using d88test::Layout;

inline constexpr unsigned char kUntouched = 0xEE;

// A bare image header: no tracks.
inline Bytes header(const std::string& name,
                    std::optional<std::uint32_t> diskSize) {
  Image image;
  image.name = name;
  image.diskSize = diskSize;
  return d88test::build(image);
}

inline Bytes data(int track, int r, std::size_t size) {
  return d88test::pattern(size, static_cast<std::uint32_t>(track * 1000 + r));
}

inline Bytes prefix(const Bytes& bytes, std::size_t length) {
  return Bytes(bytes.begin(),
               bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

inline std::size_t openDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/fd")) {
    ++n;
  }
  return n;
}

class ReaderTest : public ::testing::Test {
 protected:
  // Writes a new file of the scratch directory (rewriting one in place
  // costs a flush on some file systems) and returns its path.
  std::string put(const Bytes& bytes) {
    std::string path = dir.file("image" + std::to_string(files++));
    d88test::writeFile(path, bytes);
    return path;
  }
  bool openFile(const std::string& path) { return reader->open(path.c_str()); }
  void openAndSelect(const Bytes& bytes) {
    ASSERT_TRUE(openFile(put(bytes)));
    ASSERT_TRUE(reader->selectImage(0));
  }

  // Runs all three operations on the track and expects each to find nothing
  // and to leave dest alone.
  void expectTrackUnusable(int track, int c, int h, int r, int n) {
    Bytes dest(64, kUntouched);
    EXPECT_EQ(reader->readSector(track, c, h, r, n, dest.data(), 64), 0);
    EXPECT_EQ(reader->readSectors(track, c, h, r, n, dest.data(), 64), 0);
    EXPECT_EQ(reader->readSectorIds(track, dest.data(), 64), 0);
    EXPECT_EQ(dest, Bytes(64, kUntouched));
  }

  d88test::ScratchDir dir;
  int files = 0;
  // The reader carries its 64 KiB window and 12 MiB of records: kept off
  // the stack.
  std::unique_ptr<D88Reader> reader = std::make_unique<D88Reader>();
};

}  // namespace d88
