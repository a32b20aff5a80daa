#include "d88/record_cache.h"

#include <algorithm>

#include "d88/d88_format.h"
#include "d88/little_endian.h"

// Every lookup walks its track from the first record, and only the records'
// own counts end a walk, so an image built to loop would make each of a
// run's lookups walk the whole file. Held, a record costs one read however
// many walks pass over it.
//
// The records are held in the order they were read, so a walk over records
// read before finds each next one in the slot after the one it delivered
// last: one comparison of positions. The table is asked only at a walk's
// start and where the walk leaves that order (it started before records
// read earlier and reaches them, say). It grows with what is held, so that
// a small image touches a few of its pages. When a walk reads a record past
// kCapacity, everything held goes and holding starts again: walks that
// together cover more records than that read some of them again, at worst
// one walk's headers per lookup, as with nothing held.

namespace d88 {

namespace {

// A record header is read through the file's window, which then holds the
// records that follow. A header more than kFar bytes past the one before is
// read alone: through the window each header would cost that many bytes
// copied from the file, alone it costs a system call, about as much as
// copying 4 KiB.
constexpr std::int32_t kFar = 4096;

bool readHeader(ImageFile& file, std::int64_t position, std::int32_t skipped,
                RecordCache::Record& record) {
  unsigned char header[kSectorHeaderSize];
  std::int32_t got = 0;
  if (skipped > kFar) {
    got = file.readAt(position, header, kSectorHeaderSize);
  } else {
    file.seek(position);
    got = file.read(header, kSectorHeaderSize);
  }
  if (got < kSectorHeaderSize) return false;
  record.position = position;
  for (int i = 0; i < 4; ++i) record.id[i] = header[i];
  record.count =
      static_cast<std::uint16_t>(decodeLe16(header + kSectorCountOffset));
  record.size =
      static_cast<std::uint16_t>(decodeLe16(header + kSectorDataSizeOffset));
  return true;
}

}  // namespace

// `held` is left as it is: only records held since drop() are read.
// cppcheck-suppress uninitMemberVar
RecordCache::RecordCache() noexcept { drop(); }

void RecordCache::drop() {
  count = 0;
  tableBits = kMinTableBits;
  std::fill_n(table, 1 << kMinTableBits, 0);
  last = -1;
}

void RecordCache::start(std::int64_t position) {
  at = position;
  last = -1;
  delivered = 0;
}

std::int32_t RecordCache::findOrRead(ImageFile& file) {
  // No offset of the format lies past kMaxFileOffset, so neither does a
  // record: the walk ends there, whatever the file holds beyond, and a file
  // reads as a stream's copy, which holds no more than such records reach.
  // No record held starts past it, so the walk over them needs no test.
  if (at > kMaxFileOffset) return -1;
  const std::int32_t entry = table[slotOf(at)];
  if (entry != 0) return entry - 1;
  Record record{};
  if (!readHeader(file, at, last >= 0 ? held[last].size : 0, record)) {
    return -1;
  }
  if (count == kCapacity) drop();
  held[count] = record;
  ++count;
  if (2 * count > 1 << tableBits) {
    // Twice the slots, and every record put in again.
    ++tableBits;
    std::fill_n(table, 1 << tableBits, 0);
    for (std::int32_t i = 0; i < count - 1; ++i) {
      table[slotOf(held[i].position)] = i + 1;
    }
  }
  table[slotOf(at)] = count;
  return count - 1;
}

std::uint32_t RecordCache::slotOf(std::int64_t position) const {
  // Fibonacci hashing: the top bits of the product spread positions that
  // lie at any fixed distance apart over the whole table.
  constexpr std::uint64_t kGoldenRatio = 0x9E3779B97F4A7C15u;
  std::uint32_t slot = static_cast<std::uint32_t>(
      (static_cast<std::uint64_t>(position) * kGoldenRatio) >>
      (64 - tableBits));
  while (table[slot] != 0 && held[table[slot] - 1].position != position) {
    slot = (slot + 1) & ((1u << tableBits) - 1);
  }
  return slot;
}

}  // namespace d88
