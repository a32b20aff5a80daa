// Pins the builder's output to literal bytes, so that the builder and the
// reader cannot share a mistake in byte order or layout; and checks that the
// chain images it writes for the benchmark are walked as they claim.
#include "testing/d88_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/plain_reader.h"
#include "testing/tool_runner.h"

namespace d88test {
namespace {

TEST(D88Builder, TinyImageIsLaidOutByteForByte) {
  Image image;
  image.name = "AB";
  image.media = 0x20;
  image.addSector(1, 0, 1, 7, 3, {0xDE, 0xAD});

  Layout layout;
  const Bytes bytes = build(image, &layout);

  ASSERT_EQ(bytes.size(), 0x2B0u + 16 + 2);
  // clang-format off
  const Bytes start = {
      'A',  'B',  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // name
      0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0,                 // not read
      0x20,                                                  // media
      0xC2, 0x02, 0, 0,                                      // disk size 706
      0,    0,    0, 0,                                      // track 0 absent
      0xB0, 0x02, 0, 0,                                      // track 1 at 0x2B0
  };
  // clang-format on
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 0x28), start);
  EXPECT_EQ(Bytes(bytes.begin() + 0x28, bytes.begin() + 0x2B0),
            Bytes(0x2B0 - 0x28, 0));
  // clang-format off
  const Bytes record = {0, 1, 7, 3,               // C H R N
                        1, 0,                     // one record in the track
                        0, 0, 0, 0, 0, 0, 0, 0,   // not read
                        2, 0,                     // data size
                        0xDE, 0xAD};
  // clang-format on
  EXPECT_EQ(Bytes(bytes.begin() + 0x2B0, bytes.end()), record);

  EXPECT_EQ(layout.size, bytes.size());
  EXPECT_EQ(layout.records.at(1).at(0).header, 0x2B0u);
  EXPECT_EQ(layout.countField(1, 0), 0x2B4u);
  EXPECT_EQ(layout.dataSizeField(1, 0), 0x2BEu);
}

TEST(D88Builder, OverridesReplaceComputedFields) {
  Image image;
  image.diskSize = 0;
  image.trackOffsets[5] = 0x80000000u;
  Record& record = image.addSector(0, 0, 0, 1, 3, {1, 2, 3});
  record.count = 0;
  record.dataSize = 0xFFFF;

  Layout layout;
  const Bytes bytes = build(image, &layout);
  const auto at = [&](std::size_t i) { return bytes.at(i); };
  EXPECT_EQ(at(Layout::kDiskSizeField), 0);
  EXPECT_EQ(at(Layout::trackTableField(5) + 3), 0x80);
  EXPECT_EQ(at(layout.countField(0, 0)), 0);
  EXPECT_EQ(at(layout.dataSizeField(0, 0)), 0xFF);
  EXPECT_EQ(at(layout.dataSizeField(0, 0) + 1), 0xFF);
}

TEST(D88Builder, ChainImageWalksRunToTheFilesEndFromItsEntries) {
  // Entries at records 0 to 163, past which the counts of 65,535 would end
  // the walks from them: the counts there are changed.
  std::vector<std::int64_t> spread(164);
  for (std::size_t t = 0; t < spread.size(); ++t) {
    spread[t] = static_cast<std::int64_t>(t);
  }
  struct Row {
    const char* name;
    std::size_t dataBytes;
    std::int64_t records;  // records whose header is in the file
    std::int64_t last;     // bytes of the last one
    std::vector<std::int64_t> starts;
  };
  const Row rows[] = {
      {"1-byte records, every entry at the first", 1, 70000, 17, {}},
      {"1-byte records, entries spread", 1, 70000, 17, spread},
      {"65,000-byte records, the file cut in a hole", 65000, 300, 1000, spread},
  };
  ScratchDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto step = static_cast<std::int64_t>(16 + row.dataBytes);
    const std::int64_t size = 0x2B0 + (row.records - 1) * step + row.last;
    const std::string path = dir.file("chain.d88");
    writeChainImage(path, row.dataBytes, size, row.starts);
    ASSERT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(path)),
              size);
    Bytes bytes(static_cast<std::size_t>(size));
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(bytes.data()),
                        static_cast<std::streamsize>(bytes.size())));

    PlainReader plain;
    plain.open(bytes.data(), bytes.size());
    ASSERT_TRUE(plain.selectImage(0));
    EXPECT_EQ(plain.getMediaType(), 0x20);
    Bytes ids(4 * 65536);
    // The first tracks, one in the middle and the last.
    for (const int t : {0, 1, 2, 81, 162, 163}) {
      const std::int64_t start =
          row.starts.empty() ? 0 : row.starts[static_cast<std::size_t>(t)];
      const std::int64_t walk =
          std::min<std::int64_t>(PlainReader::kMaxWalk, row.records - start);
      ASSERT_EQ(plain.readSectorIds(t, ids.data(), 4 * 65536), 4 * walk)
          << "track " << t;
      ASSERT_EQ(ids[4 * static_cast<std::size_t>(walk) - 1], 3)
          << "track " << t;
    }
  }
}

}  // namespace
}  // namespace d88test
