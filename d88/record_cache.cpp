#include "d88/record_cache.h"

#include "d88/d88_format.h"
#include "d88/little_endian.h"

// Every lookup walks its track from the first record, and only the records'
// own counts end a walk, so an image built to loop would make each of a
// run's lookups walk the whole file. What is held makes a record cost one
// read of the file however many walks pass over it, as long as those walks
// overlap the latest one:
//
// Positions along a chain strictly increase, so a stretch of one chain is
// held as a ring of records in position order, and a binary search finds a
// start in it. A walk that starts on a held record delivers held records
// and, at the stretch's end, reads on from the file and appends, dropping
// records from the stretch's start when the ring is full: they lie before
// this walk's start, as a walk is no longer than the ring. A walk that
// starts before the stretch, or inside a held record's bytes, may land on a
// held record later (the track before, along the same chain; or chains that
// merge): it keeps what it reads in the free slots below the stretch, and
// on landing, those records and the held ones from there on become the
// stretch. Until it lands, a walk from one of those records carries it on,
// so the lookups of one track share it; a walk from anywhere else forgets
// it. Walks that take turns between places more than a walk apart read
// their records again each time: at worst one walk's headers per lookup.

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

std::int64_t after(const RecordCache::Record& record) {
  return record.position + kSectorHeaderSize + record.size;
}

// The index of the record at `position` among n records in position order,
// record(i) giving the ith, or -1.
template <typename RecordAt>
std::int32_t search(std::int32_t n, std::int64_t position, RecordAt record) {
  std::int32_t low = 0;
  std::int32_t high = n;
  while (low < high) {
    const std::int32_t middle = low + (high - low) / 2;
    const std::int64_t middlePosition = record(middle)->position;
    if (middlePosition == position) return middle;
    if (middlePosition < position) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return -1;
}

std::int32_t ringSlot(std::int32_t slot) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(slot) &
                                   (RecordCache::kMaxWalk - 1));
}

}  // namespace

void RecordCache::drop() {
  first = 0;
  count = 0;
  end = -1;
  endUnreadable = false;
  collected = 0;
  mode = Mode::kHeld;
  index = 0;
  delivered = 0;
}

void RecordCache::start(std::int64_t position) {
  delivered = 0;
  if (collected > 0) {
    const std::int32_t k = findBelow(position);
    if (k >= 0) {
      mode = Mode::kBelow;
      index = k;
      return;
    }
    collected = 0;
  }
  mode = Mode::kHeld;
  if (count > 0 && position < end) {
    index = find(position);
    if (index < 0) {
      mode = Mode::kBelow;
      index = 0;
      collectAt = position;
    }
    return;
  }
  if (position != end) {
    // Past everything held, or nothing held: a new stretch, from slot 0.
    first = 0;
    count = 0;
    end = position;
    endUnreadable = false;
  }
  index = count;
}

bool RecordCache::next(ImageFile& file, Record& record) {
  if (delivered == kMaxWalk) return false;
  bool got = false;
  if (mode == Mode::kHeld) {
    got = nextHeld(file, record);
  } else if (index < collected) {
    record = below(index++);
    got = true;
  } else {
    got = collect(file, record);
  }
  if (got) ++delivered;
  return got;
}

std::int32_t RecordCache::find(std::int64_t position) {
  if (position == end) return count;
  return search(count, position, [this](std::int32_t i) { return &at(i); });
}

std::int32_t RecordCache::findBelow(std::int64_t position) {
  if (position == collectAt) return collected;
  return search(collected, position,
                [this](std::int32_t k) { return &below(k); });
}

bool RecordCache::nextHeld(ImageFile& file, Record& record) {
  if (index == count && (endUnreadable || !append(file))) return false;
  record = at(index++);
  return true;
}

bool RecordCache::append(ImageFile& file) {
  Record record;
  if (!readHeader(file, end, count > 0 ? at(count - 1).size : 0, record)) {
    endUnreadable = true;
    return false;
  }
  if (count == kMaxWalk) {
    first = ringSlot(first + 1);
    --count;
    --index;
  }
  at(count) = record;
  ++count;
  end = after(record);
  return true;
}

bool RecordCache::collect(ImageFile& file, Record& record) {
  if (collected + count == kMaxWalk) {
    if (count == 0) {
      // The records below fill the ring: they become the stretch, and this
      // walk, which started after the first of them, appends to it.
      adoptBelow();
      return nextHeld(file, record);
    }
    // The stretch gives way from its far end, which this walk reaches last
    // if at all.
    --count;
    end = at(count).position;
    endUnreadable = false;
  }
  if (!readHeader(file, collectAt,
                  collected > 0 ? below(collected - 1).size : 0, record)) {
    adoptBelow();
    endUnreadable = true;
    return false;
  }
  below(collected) = record;
  ++collected;
  index = collected;
  collectAt = after(record);
  const std::int64_t front = count > 0 ? at(0).position : end;
  if (collectAt >= front && collectAt <= end) {
    const std::int32_t place = find(collectAt);
    if (place >= 0) join(place);
  }
  return true;
}

void RecordCache::putBelowInOrder() {
  for (std::int32_t i = 0, j = collected - 1; i < j; ++i, --j) {
    const Record swapped = below(i);
    below(i) = below(j);
    below(j) = swapped;
  }
}

// The records below and the held ones from `place` on become the stretch;
// the walk goes on at `place`.
void RecordCache::join(std::int32_t place) {
  putBelowInOrder();
  // Moves the records below up against `place`, over the held ones before
  // it; from the top down, as the two ranges may overlap.
  if (place > 0) {
    for (std::int32_t i = -1; i >= -collected; --i) at(place + i) = at(i);
  }
  first = ringSlot(first + place - collected);
  count += collected - place;
  mode = Mode::kHeld;
  index = collected;
  collected = 0;
}

// The records below become the stretch, in place of the held ones.
void RecordCache::adoptBelow() {
  putBelowInOrder();
  first = ringSlot(first - collected);
  count = collected;
  end = collectAt;
  endUnreadable = false;
  mode = Mode::kHeld;
  index = count;
  collected = 0;
}

}  // namespace d88
