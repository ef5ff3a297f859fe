/*
 * Holds what every bundle kind shares. Read refuses entries that have a problem or are not files,
 * then bounds the read by the caller's max, the per-entry limit and what is left of the total
 * budget. It hands the read to the subclass's readEntry and adds the bytes given to total_read_.
 * OpenBundle picks the bundle kind by what the path is.
 */
#include "inspect/bundle.h"

#include <fmt/format.h>

#include <algorithm>

#include "inspect/chunk_source.h"
#include "inspect/entry_name.h"
#include "inspect/folder_bundle.h"
#include "inspect/zip_bundle.h"
#include "platform/files.h"

namespace gleaner::inspect {

ReadResult Bundle::Read(size_t index, uint64_t max_bytes, const BlockSink& sink) {
  const Entry& e = entries_.at(index);
  if (!e.problem.empty()) return {0, false, Status::Errorf("{}: not read: {}", e.label, e.problem)};
  if (e.kind != EntryKind::kFile) return {0, false, Status::Errorf("{}: not read: not a file", e.label)};
  // What is left of the total budget; it is 0 once the budget is used up, never an underflow.
  uint64_t left = limits_.max_total_bytes > total_read_ ? limits_.max_total_bytes - total_read_ : 0;
  uint64_t bound = std::min({max_bytes, limits_.max_entry_bytes, left});
  // An empty entry still goes to readEntry when nothing is left, as it has nothing to cut.
  if (bound == 0 && e.size > 0) {
    return {0, true,
            Status::Errorf("{}: not read: the {} bytes that all entries together may give were read", e.label,
                           limits_.max_total_bytes)};
  }
  ReadResult r = readEntry(index, bound, sink);
  total_read_ += r.bytes;
  if (!r.status.ok()) r.status = r.status.Wrap(e.label);
  return r;
}

void Bundle::stripTopFolder() {
  std::string top;
  bool shared = true;
  for (const Entry& e : entries_) {
    if (e.path.empty()) continue;
    size_t slash = e.path.find('/');
    // first keeps its slash ('logs/a' gives 'logs/'); a plain name with no slash means there is no
    // shared top folder.
    std::string first = slash == std::string::npos ? e.path : e.path.substr(0, slash + 1);
    if (slash == std::string::npos || (!top.empty() && first != top)) {
      shared = false;
      break;
    }
    top = first;
  }
  if (!shared || top.empty()) return;
  for (Entry& e : entries_) {
    if (!e.path.empty()) e.path = e.path.substr(top.size());
  }
}

Result<std::unique_ptr<Bundle>> OpenBundle(const std::string& path, const Limits& limits) {
  Result<platform::FileStat> st = platform::Stat(path);
  if (!st.ok()) return st.status();
  if (st->IsDir()) return OpenFolderBundle(path, limits);
  if (!st->IsRegular()) return Status::Errorf("open {}: not a regular file or a folder", path);
  if (IsChunkName(path)) {
    Result<ChunkSet> chunks = FindChunks(path);
    if (!chunks.ok()) return chunks.status();
    return OpenChunkedZipBundle(*chunks, limits);
  }
  return OpenZipBundle(path, limits);
}

}  // namespace gleaner::inspect
