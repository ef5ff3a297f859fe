#include "jfr/chunk_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "jfr/byte_cursor.h"
#include "jfr/chunk_header.h"
#include "jfr/constant_pools.h"
#include "jfr/event_decoder.h"
#include "jfr/metadata.h"

namespace gleaner::jfr {
namespace {

constexpr uint64_t kMetadataType = 0;
constexpr uint64_t kCheckpointType = 1;
// Enough bytes for an event's size and type id, however they are written.
constexpr size_t kMaxHeadBytes = 18;
// Enough bytes for a checkpoint's size, type, start time, duration and delta.
constexpr size_t kMaxCheckpointHeadBytes = 5 + 4 * 9;
constexpr size_t kMinWindow = 64;

struct EventHead {
  uint64_t size = 0;
  uint64_t type = 0;
  size_t head_bytes = 0;
};

// The size and type id at the start of `bytes`; false when they cannot be read or the size does not
// even cover them (a size of 0 would never move on).
inline bool readEventHead(std::string_view bytes, bool compressed, EventHead* out) {
  ByteCursor in(bytes, compressed);
  out->size = in.ReadInt();
  out->type = in.ReadLong();
  out->head_bytes = in.Offset();
  return !in.Failed() && out->size >= out->head_bytes;
}

// A whole event (metadata or checkpoint) somewhere in a chunk.
struct EventPlace {
  uint64_t offset = 0;  // in the file
  uint64_t size = 0;
};

// Walks the events of [begin, end) of the source in file order through a window of bounded size.
class EventWalker {
 public:
  EventWalker(ByteSource& source, uint64_t begin, uint64_t end, bool compressed, size_t window,
              std::string& scratch)
      : source_(source),
        next_(begin),
        end_(end),
        compressed_(compressed),
        window_(std::max(window, kMinWindow)),
        scratch_(scratch) {}

  // Moves to the next event. False at the end, or when the event there does not fit in what remains
  // or cannot be read (Problem() then says why, and Stop() where).
  bool Next() {
    pos_ = next_;
    if (pos_ >= end_) return false;
    size_t want = static_cast<size_t>(std::min<uint64_t>(kMaxHeadBytes, end_ - pos_));
    if (!ensure(pos_, want)) return false;
    if (!readEventHead(std::string_view(view_.data() + (pos_ - view_start_), want), compressed_, &head_)) {
      problem_ = fmt::format("event at offset {}: its size cannot be read", pos_);
      return false;
    }
    if (head_.size > end_ - pos_) {
      problem_ = fmt::format("event at offset {}: its size {} runs past the end at offset {}", pos_,
                             head_.size, end_);
      return false;
    }
    next_ = pos_ + head_.size;
    return true;
  }

  const EventHead& Head() const { return head_; }
  uint64_t Offset() const { return pos_; }
  // Where walking stopped: the end, or the event that could not be read.
  uint64_t Stop() const { return pos_; }
  const std::string& Problem() const { return problem_; }

  // The current event's bytes after its size and type id; false when it is larger than the window.
  bool Payload(std::string_view* out) {
    if (head_.size > window_ || !ensure(pos_, static_cast<size_t>(head_.size))) return false;
    *out = std::string_view(view_.data() + (pos_ - view_start_) + head_.head_bytes,
                            head_.size - head_.head_bytes);
    return true;
  }

 private:
  // Makes [pos, pos + want) readable in the window; want is at most the window.
  bool ensure(uint64_t pos, size_t want) {
    if (pos >= view_start_ && pos + want <= view_start_ + view_.size()) return true;
    size_t length = static_cast<size_t>(std::min<uint64_t>(window_, end_ - pos));
    Result<std::string_view> bytes = source_.Read(pos, length, scratch_);
    if (!bytes.ok()) {
      problem_ = fmt::format("read error at offset {}: {}", pos, bytes.status().message());
      view_ = {};
      return false;
    }
    view_ = *bytes;
    view_start_ = pos;
    return true;
  }

  ByteSource& source_;
  uint64_t pos_ = 0;
  uint64_t next_;
  uint64_t end_;
  bool compressed_;
  size_t window_;
  std::string& scratch_;
  std::string_view view_;
  uint64_t view_start_ = 0;
  EventHead head_;
  std::string problem_;
};

// Reads one whole event at `at` that must end by `end`, of at most `max_bytes`.
Result<std::string_view> readEventAt(ByteSource& source, uint64_t at, uint64_t end, bool compressed,
                                     uint64_t max_bytes, std::string& scratch, EventHead* head) {
  size_t want = static_cast<size_t>(std::min<uint64_t>(kMaxHeadBytes, end - at));
  Result<std::string_view> prefix = source.Read(at, want, scratch);
  if (!prefix.ok()) return prefix.status();
  if (!readEventHead(*prefix, compressed, head)) return Status::Error("its size cannot be read");
  if (head->size > end - at)
    return Status::Errorf("its size {} runs past the end at offset {}", head->size, end);
  if (head->size > max_bytes)
    return Status::Errorf("{} bytes, beyond the {} bytes allowed for one chunk's metadata and pools",
                          head->size, max_bytes);
  return source.Read(at, static_cast<size_t>(head->size), scratch);
}

// Where a chunk's metadata, checkpoints and events lie.
struct ChunkLayout {
  std::optional<EventPlace> metadata;
  std::vector<EventPlace> checkpoints;
  uint64_t events_end = 0;  // in the file: the events to read end here
};

// Follows the header: the metadata event it names, and the chain of checkpoint events from the one
// it names (each gives the distance to the next; 0 ends the chain). Checkpoints must not overlap
// and the chain must keep one direction, so it ends within the chunk.
Status layoutFromHeader(ByteSource& source, uint64_t chunk, uint64_t end, const ChunkHeader& h,
                        std::string& scratch, ChunkLayout* layout) {
  bool compressed = h.CompressedIntegers();
  auto inside = [&](uint64_t relative) { return relative >= kChunkHeaderSize && relative < end - chunk; };
  if (h.metadata_offset == 0) return Status::Error("its header names no metadata event yet");
  if (!inside(h.metadata_offset))
    return Status::Errorf("its header puts the metadata at offset {}, outside the chunk",
                          chunk + h.metadata_offset);
  size_t want = static_cast<size_t>(std::min<uint64_t>(kMaxHeadBytes, end - chunk - h.metadata_offset));
  Result<std::string_view> prefix = source.Read(chunk + h.metadata_offset, want, scratch);
  if (!prefix.ok()) return prefix.status();
  EventHead head;
  if (!readEventHead(*prefix, compressed, &head) || head.type != kMetadataType ||
      head.size > end - chunk - h.metadata_offset)
    return Status::Errorf("no readable metadata event at offset {}", chunk + h.metadata_offset);
  layout->metadata = EventPlace{chunk + h.metadata_offset, head.size};

  uint64_t at = h.checkpoint_offset;
  int direction = 0;
  while (at != 0) {
    if (!inside(at)) return Status::Errorf("a checkpoint at offset {}, outside the chunk", chunk + at);
    want = static_cast<size_t>(std::min<uint64_t>(kMaxCheckpointHeadBytes, end - chunk - at));
    prefix = source.Read(chunk + at, want, scratch);
    if (!prefix.ok()) return prefix.status();
    ByteCursor in(*prefix, compressed);
    uint64_t size = in.ReadInt();
    uint64_t type = in.ReadLong();
    in.ReadLong();  // start time
    in.ReadLong();  // duration
    auto delta = static_cast<int64_t>(in.ReadLong());
    if (in.Failed() || size < in.Offset() || size > end - chunk - at || type != kCheckpointType)
      return Status::Errorf("no readable checkpoint event at offset {}", chunk + at);
    if (!layout->checkpoints.empty()) {
      const EventPlace& later = layout->checkpoints.back();
      bool overlaps =
          direction < 0 ? chunk + at + size > later.offset : later.offset + later.size > chunk + at;
      if (overlaps)
        return Status::Errorf("the checkpoints at offsets {} and {} overlap", later.offset, chunk + at);
    }
    layout->checkpoints.push_back(EventPlace{chunk + at, size});
    if (delta == 0) break;
    int step = delta < 0 ? -1 : 1;
    if (direction != 0 && step != direction)
      return Status::Errorf("the checkpoint at offset {} turns the chain back", chunk + at);
    direction = step;
    if (delta < 0 && static_cast<uint64_t>(-(delta + 1)) + 1 > at)
      return Status::Errorf("the checkpoint at offset {} points before the chunk", chunk + at);
    at = delta < 0 ? at - (static_cast<uint64_t>(-(delta + 1)) + 1) : at + static_cast<uint64_t>(delta);
    if (at == 0) return Status::Errorf("the checkpoint chain leads to the chunk's start");
  }
  std::sort(layout->checkpoints.begin(), layout->checkpoints.end(),
            [](const EventPlace& a, const EventPlace& b) { return a.offset < b.offset; });
  layout->events_end = end;
  return Status::Ok();
}

// Finds the metadata and checkpoint events by walking every event from the chunk's start, for a
// chunk whose header cannot be followed. Stops at the first event that does not fit; returns why,
// or "" when the walk reached `end`.
std::string layoutByWalking(ByteSource& source, uint64_t chunk, uint64_t end, bool compressed, size_t window,
                            std::string& scratch, ChunkLayout* layout) {
  EventWalker walker(source, chunk + kChunkHeaderSize, end, compressed, window, scratch);
  while (walker.Next()) {
    EventPlace place{walker.Offset(), walker.Head().size};
    if (walker.Head().type == kMetadataType) layout->metadata = place;
    if (walker.Head().type == kCheckpointType) layout->checkpoints.push_back(place);
  }
  layout->events_end = walker.Stop();
  // A metadata event describes the events before it too; one that was cut off does not count.
  return walker.Problem();
}

class ChunkReading {
 public:
  ChunkReading(ByteSource& source, uint64_t offset, Dictionary& dictionary, EventVisitor& visitor,
               EventCounts& counts, const ReadOptions& options, ReadState& state)
      : source_(source),
        offset_(offset),
        dictionary_(dictionary),
        visitor_(visitor),
        counts_(counts),
        options_(options),
        state_(state),
        scratch_(state.scratch) {
    out_.summary.offset = offset;
  }

  ChunkOutcome Run() {
    Result<std::string_view> bytes = source_.Read(offset_, kChunkHeaderSize, scratch_);
    if (!bytes.ok()) return fail("read error: " + bytes.status().message());
    Result<ChunkHeader> header = ParseChunkHeader(*bytes);
    if (!header.ok()) return fail(header.status().message());
    const ChunkHeader& h = *header;
    out_.summary.start_ns = h.start_nanos;
    out_.summary.end_ns = static_cast<int64_t>(static_cast<uint64_t>(h.start_nanos) +
                                               static_cast<uint64_t>(std::max<int64_t>(h.duration_nanos, 0)));
    out_.summary.finished = h.Finished();

    uint64_t available = source_.Size() - offset_;
    uint64_t end = offset_ + available;
    std::string walk_reason;
    if (h.size > available) {
      walk_reason = fmt::format("cut short: its header gives {} bytes, the file holds {}", h.size, available);
    } else if (h.size < kChunkHeaderSize) {
      walk_reason = fmt::format("its header gives {} bytes, fewer than the header itself", h.size);
    } else {
      end = offset_ + h.size;
      out_.next_offset = end;
    }
    ChunkLayout layout;
    if (walk_reason.empty()) {
      Status s = layoutFromHeader(source_, offset_, end, h, scratch_, &layout);
      if (!s.ok()) {
        walk_reason = s.message();
        layout = ChunkLayout{};
      }
    }
    std::string walk_problem;
    if (!walk_reason.empty())
      walk_problem = layoutByWalking(source_, offset_, end, h.CompressedIntegers(), options_.window_bytes,
                                     state_.window, &layout);

    readEvents(h, layout);
    out_.summary.bytes = layout.events_end - offset_;
    if (!walk_reason.empty()) {
      out_.summary.whole = false;
      std::string read = fmt::format("read up to offset {}", layout.events_end);
      if (!walk_problem.empty()) read += " (" + walk_problem + ")";
      problem(walk_reason + "; " + read);
    }
    if (!h.Finished() && out_.next_offset != 0) checkAfterUnfinished();
    return std::move(out_);
  }

 private:
  ChunkOutcome fail(const std::string& what) {
    state_.pools.reset();
    out_.summary.whole = false;
    problem(what);
    return std::move(out_);
  }

  void problem(const std::string& what) {
    out_.problems.push_back(fmt::format("chunk at offset {}: {}", offset_, what));
  }

  // Reads the metadata, the pools and the events; leaves the metadata and the pools in state_ for
  // the next chunk (no pools when they could not be read).
  void readEvents(const ChunkHeader& h, ChunkLayout& layout) {
    // The previous chunk's pools refer to its metadata: both stay until this chunk is read.
    std::shared_ptr<const Metadata> previous_metadata = state_.metadata;
    std::unique_ptr<ConstantPools> previous = std::move(state_.pools);
    bool compressed = h.CompressedIntegers();
    if (!layout.metadata) {
      problem("no metadata event to read its events by; they are left unread");
      out_.summary.whole = false;
      return;
    }
    uint64_t pool_bytes = layout.metadata->size;
    for (const EventPlace& c : layout.checkpoints) pool_bytes += c.size;
    if (pool_bytes > options_.max_pool_bytes) {
      problem(fmt::format(
          "metadata and constant pools of {} bytes, beyond the {} allowed; its events are left unread",
          pool_bytes, options_.max_pool_bytes));
      out_.summary.whole = false;
      return;
    }
    EventHead head;
    Result<std::string_view> bytes =
        readEventAt(source_, layout.metadata->offset, layout.metadata->offset + layout.metadata->size,
                    compressed, UINT64_MAX, scratch_, &head);
    Status parsed = bytes.ok() ? useMetadata(*bytes, compressed) : bytes.status();
    if (!parsed.ok()) {
      problem(fmt::format("metadata at offset {}: {}; its events are left unread", layout.metadata->offset,
                          parsed.message()));
      out_.summary.whole = false;
      return;
    }
    std::shared_ptr<const Metadata> metadata = state_.metadata;
    auto pools = std::make_unique<ConstantPools>(*metadata, compressed);
    for (const EventPlace& c : layout.checkpoints) {
      Result<std::string_view> event =
          readEventAt(source_, c.offset, c.offset + c.size, compressed, UINT64_MAX, scratch_, &head);
      Status s = event.ok() ? pools->AddCheckpoint(*event) : event.status();
      if (!s.ok()) {
        problem(fmt::format("checkpoint at offset {}: {}", c.offset, s.message()));
        out_.summary.whole = false;
      }
    }
    uint64_t malformed_before = counts_.malformed;
    pools->SetFallback(previous.get());
    EventDecoder decoder(*metadata, h, *pools, dictionary_, visitor_, counts_);
    EventWalker walker(source_, offset_ + kChunkHeaderSize, layout.events_end, compressed,
                       options_.window_bytes, state_.window);
    std::string_view payload;
    while (walker.Next()) {
      ++out_.summary.events;
      uint64_t type = walker.Head().type;
      if (type == kMetadataType || type == kCheckpointType) continue;
      const EventDecoder::Plan* plan = decoder.Find(type);
      if (plan == nullptr) {
        ++counts_.other;
      } else if (!walker.Payload(&payload)) {
        ++counts_.malformed;
      } else {
        decoder.Decode(*plan, ByteCursor(payload, compressed));
      }
    }
    if (!walker.Problem().empty()) {
      // Walking by the header's layout cannot pass an event that does not fit.
      problem(walker.Problem() + "; the rest of the chunk is left unread");
      out_.summary.whole = false;
      layout.events_end = walker.Stop();
    }
    if (uint64_t malformed = counts_.malformed - malformed_before; malformed > 0) {
      problem(fmt::format("{} events whose fields do not fit them were passed over", malformed));
      out_.summary.whole = false;
    }
    out_.unresolved_references = pools->Unresolved();
    pools->SetFallback(nullptr);
    state_.pools = std::move(pools);
  }

  // Parses the metadata event `bytes` into state_, unless it is the one parsed last (the chunks of
  // one JVM mostly share it).
  Status useMetadata(std::string_view bytes, bool compressed) {
    if (state_.metadata && state_.compressed_integers == compressed && state_.metadata_event == bytes)
      return Status::Ok();
    state_.metadata.reset();
    Result<Metadata> metadata = ParseMetadataEvent(bytes, compressed);
    if (!metadata.ok()) return metadata.status();
    state_.metadata = std::make_shared<const Metadata>(std::move(*metadata));
    state_.metadata_event.assign(bytes);
    state_.compressed_integers = compressed;
    return Status::Ok();
  }

  // A chunk still being written is followed by what the writer wrote after its last flush, not by
  // another chunk: that is left unread and ends the file.
  void checkAfterUnfinished() {
    uint64_t after = source_.Size() - out_.next_offset;
    if (after == 0) return;
    Result<std::string_view> magic = source_.Read(out_.next_offset, std::min<uint64_t>(after, 4), scratch_);
    if (magic.ok() && HasChunkMagic(*magic)) return;
    problem(fmt::format("still being written: the {} bytes after its last flush are left unread", after));
    out_.next_offset = 0;
  }

  ByteSource& source_;
  uint64_t offset_;
  Dictionary& dictionary_;
  EventVisitor& visitor_;
  EventCounts& counts_;
  const ReadOptions& options_;
  ReadState& state_;
  std::string& scratch_;
  ChunkOutcome out_;
};

}  // namespace

ChunkOutcome ReadChunk(ByteSource& source, uint64_t offset, Dictionary& dictionary, EventVisitor& visitor,
                       EventCounts& counts, const ReadOptions& options, ReadState& state) {
  return ChunkReading(source, offset, dictionary, visitor, counts, options, state).Run();
}

}  // namespace gleaner::jfr
