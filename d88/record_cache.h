// RecordCache: the walks of the reader over the sector records of an image
// file, and the records it holds so that walks over the same records do not
// read them again.
//
// A walk starts at a position and goes from record to record: the next
// record starts at this one's position + 16 + its data size. It delivers the
// records in that order, each exactly as a read of its header at its
// position would give it, until a header cannot be read in full or the walk
// has delivered kMaxWalk records; when to stop earlier is the caller's.
// What is held never shows in what a walk delivers, as long as the file does
// not change between drop() and drop().
#pragma once

#include <cstdint>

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

  RecordCache() = default;
  RecordCache(const RecordCache&) = delete;
  RecordCache& operator=(const RecordCache&) = delete;
  ~RecordCache() = default;

  // Forgets every record held: the file is another, or may have changed.
  void drop();

  // Begins a walk at position, 0 or more, ending the walk before.
  void start(std::int64_t position);

  // The walk's next record. False when its header cannot be read in full
  // from `file`, or when the walk has delivered kMaxWalk records.
  bool next(ImageFile& file, Record& record);

 private:
  enum class Mode : std::uint8_t {
    // From the stretch's record at `index` on; at its end, reading on from
    // the file and appending.
    kHeld,
    // From the record below the stretch at `index` on; past the last one,
    // reading on from `collectAt` and keeping what is read below.
    kBelow,
  };

  // The stretch's record `place` places from its first; negative places are
  // the records below it.
  Record& at(std::int32_t place) {
    return held[static_cast<std::uint32_t>(first + place) & (kMaxWalk - 1)];
  }
  Record& below(std::int32_t k) { return at(-1 - k); }
  // The place of the record at position in the stretch, count for its end,
  // or -1.
  std::int32_t find(std::int64_t position);
  // The same among the records below: k, collected for collectAt, or -1.
  std::int32_t findBelow(std::int64_t position);
  bool nextHeld(ImageFile& file, Record& record);
  bool collect(ImageFile& file, Record& record);
  bool append(ImageFile& file);
  void putBelowInOrder();
  void join(std::int32_t place);
  void adoptBelow();

  // A ring of records: the stretch, `count` consecutive records of one
  // chain from slot `first` on, ending at `end` (the position after the last
  // one, or where an empty stretch starts; -1 when nothing is held). The
  // tool's one reader is static, so the ring is zero pages until written,
  // and a run touches only the slots it uses.
  Record held[kMaxWalk] = {};
  std::int32_t first = 0;
  std::int32_t count = 0;
  std::int64_t end = -1;
  // The header at `end` could not be read in full.
  bool endUnreadable = false;
  // Below the stretch, in the slots under `first`: `collected` consecutive
  // records of a walk that started outside the stretch and has not landed
  // on it, the first just under `first`, each later one under that; the
  // next one is at collectAt.
  std::int32_t collected = 0;
  std::int64_t collectAt = 0;

  // The walk.
  Mode mode = Mode::kHeld;
  std::int32_t index = 0;
  std::int32_t delivered = 0;
};

}  // namespace d88
