// A bundle opened for reading in place: a zip the tool made, the first chunk of a cut zip (the
// others are read from beside it, see chunk_source.h), or a work folder. It lists the entries with
// their names as labels and reads an entry's bytes in blocks, never writing anything. Outside
// input sizes everything: the number of entries looked at, the bytes read from one entry and from
// all, and the expansion of a compressed entry are bounded, and an entry that breaks a bound, has
// a name that is no plain relative name, is a link, or is encrypted is listed with the reason and
// never read. One Bundle belongs to one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace gleaner::inspect {

struct Limits {
  size_t max_entries = 200000;                   // entries looked at; the rest are counted
  uint64_t max_entry_bytes = uint64_t{1} << 30;  // bytes read from one entry
  uint64_t max_total_bytes = uint64_t{8} << 30;  // bytes read from all entries
  // An entry that claims more than `bomb_floor` bytes and expands more than `max_ratio` times
  // its compressed size is a zip bomb: reported, never read.
  uint64_t bomb_floor = uint64_t{64} << 20;
  uint64_t max_ratio = 200;
};

enum class EntryKind { kFile, kFolder, kLink, kOther };

struct Entry {
  std::string label;  // the name as shown (see entry_name.h)
  // The plain name below the bundle's top folder ("logs/vorn.log"; a folder's ends in "/"), used
  // to tell what the entry holds; empty when the name is no plain relative name.
  std::string path;
  EntryKind kind = EntryKind::kFile;
  uint64_t size = 0;        // bytes as the zip or the file system claims
  uint64_t compressed = 0;  // bytes stored in the zip (the size for a folder's files)
  std::string problem;      // why the entry is never read; empty when it may be read
};

// How reading an entry ended.
struct ReadResult {
  uint64_t bytes = 0;  // bytes handed to the sink
  bool cut = false;    // a bound ended the reading before the entry's end
  Status status;       // a failure of the read: a CRC error, a broken or cut entry
};

// Receives the bytes of an entry in order, one block at a time; returns false to stop reading.
using BlockSink = std::function<bool(std::string_view block)>;

class Bundle {
 public:
  virtual ~Bundle() = default;

  // What was opened, as shown ("/x/dump_..._pid7.zip (2 chunks)").
  const std::string& origin() const { return origin_; }
  // The entries in stored order (a folder's: depth first, names in byte order).
  const std::vector<Entry>& entries() const { return entries_; }
  // What was noticed about the bundle as a whole: missing or short chunks, entries not looked at.
  const std::vector<std::string>& notes() const { return notes_; }
  // The bytes read so far from every entry.
  uint64_t total_read() const { return total_read_; }

  // Hands the bytes of entry `index` to `sink`, at most `max_bytes` (and never more than the
  // limits allow: past them `cut` is set). An entry with a problem is not read (status: its
  // problem). A CRC error, a broken or cut entry ends the reading with an error naming the entry.
  ReadResult Read(size_t index, uint64_t max_bytes, const BlockSink& sink);

 protected:
  Bundle(std::string origin, const Limits& limits) : origin_(std::move(origin)), limits_(limits) {}
  // Reads entry `index` (which has no problem) from its start, at most `max_bytes`.
  virtual ReadResult readEntry(size_t index, uint64_t max_bytes, const BlockSink& sink) = 0;
  // Gives every entry its path below the top folder that all plain names share, when they do.
  void stripTopFolder();

  std::string origin_;
  Limits limits_;
  std::vector<Entry> entries_;
  std::vector<std::string> notes_;
  uint64_t total_read_ = 0;
};

// Opens `path`: a folder, a file named like a chunk ("..._chunk000"), or a zip. Errors: the path
// cannot be read ("open <path>: <reason>"), "<path> is not a zip archive: <reason>" (with a note
// on missing chunks for a cut zip), or a chunk that does not belong.
Result<std::unique_ptr<Bundle>> OpenBundle(const std::string& path, const Limits& limits = {});

}  // namespace gleaner::inspect
