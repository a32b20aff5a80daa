// RecordCache: the walks of the reader over the sector records of an image
// file, and the record headers it holds so that walks over the same records
// do not read them again.
//
// A walk starts at a position and goes from record to record: the next
// record starts at this one's position + 16 + its data size. It delivers the
// records in that order, each exactly as a read of its header at its
// position would give it, until a header cannot be read in full, the next
// record would start past kMaxFileOffset (2^31 - 1), or the walk has
// delivered kMaxWalk records; when to stop earlier is the caller's.
//
// What is held: record headers, each as it was read from the file at its
// position since the last drop(), at most one per position. A walk that
// needs the record at a position delivers the one held there, or reads it
// from the file and holds it. So what is held never shows in what a walk
// delivers, as long as the file does not change between drop() and drop().
#pragma once

#include <cstdint>

#include "d88/d88_format.h"
#include "d88/image_file.h"

namespace d88 {

class RecordCache {
 public:
  // A record header as a walk delivers it.
  struct Record {
    std::int64_t position;  // of the 16-byte header; the data follows
    unsigned char id[4];    // C, H, R, N
    std::uint16_t count;    // records in the track, as this one says
    std::uint16_t size;     // data bytes
  };
  static_assert(sizeof(Record) == 16);

  // The records one walk delivers at most. A walk ends at index count - 1,
  // and a count is 16 bits: from index 65,535 on no count can end a walk, so
  // only images built to loop have longer ones.
  static constexpr std::int32_t kMaxWalk = 65536;
  // The records held at most, eight walks' worth; when a record more is
  // read, everything held is dropped first.
  static constexpr std::int32_t kCapacity = 8 * kMaxWalk;

  // Holds nothing. Defined apart, and leaving the arrays as they are: the
  // tool's one reader is then static storage that starts as zeros, whose
  // pages the system gives only as they are written.
  RecordCache() noexcept;
  RecordCache(const RecordCache&) = delete;
  RecordCache& operator=(const RecordCache&) = delete;
  ~RecordCache() = default;

  // Forgets every record held: the file is another, or may have changed.
  void drop();

  // Begins a walk at position, 0 or more, ending the walk before.
  void start(std::int64_t position);

  // The walk's next record. False when its header cannot be read in full
  // from `file`, when it would start past kMaxFileOffset, or when the walk
  // has delivered kMaxWalk records.
  bool next(ImageFile& file, Record& record) {
    // Inline, as walks over records held take the slot after the last one
    // delivered, and so cost a comparison a record.
    if (delivered == kMaxWalk) return false;
    std::int32_t index = last + 1;
    if (index >= count || held[index].position != at) {
      index = findOrRead(file);
      if (index < 0) return false;
    }
    record = held[index];
    last = index;
    at = record.position + kSectorHeaderSize + record.size;
    ++delivered;
    return true;
  }

 private:
  // The table's slots: 2^12 to 2^20, at least twice the records held.
  static constexpr int kMinTableBits = 12;
  static constexpr int kMaxTableBits = 20;
  static_assert(kCapacity <= (1 << kMaxTableBits) / 2);

  // The index in `held` of the record at `at`, read and held if need be;
  // -1 when its header cannot be read in full or `at` is past
  // kMaxFileOffset.
  std::int32_t findOrRead(ImageFile& file);
  // The slot of the table that holds the record at position, or the empty
  // slot where it would go.
  std::uint32_t slotOf(std::int64_t position) const;

  // The records held, `count` of them, in the order they were read.
  Record held[kCapacity];
  std::int32_t count = 0;
  // Open addressing over the first 2^tableBits slots: 1 + the index in
  // `held` of a record, or 0 for none.
  std::int32_t table[1 << kMaxTableBits];
  int tableBits = kMinTableBits;

  // The walk: the position of its next record, the index in `held` of the
  // record it delivered last (-1 for none), and how many it delivered.
  std::int64_t at = 0;
  std::int32_t last = -1;
  std::int32_t delivered = 0;
};

}  // namespace d88
