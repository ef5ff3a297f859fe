/*
 * Finds the numbered chunk files of a cut zip and joins them into one libzip source, so the zip is
 * read as if whole. FindChunks lists the folder once and makes a slot for every index up to the
 * highest found, marking gaps. OpenChunkSource opens each present chunk, takes the first one's
 * size as the chunk size, checks the rest against it and hands them to a Joined state that libzip
 * drives through its callback. Joined maps each position of the whole onto a chunk and an offset,
 * and reads missing or short parts as zeros; each such gap is noted.
 */
#include "inspect/chunk_source.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "base/strings.h"
#include "fsutil/paths.h"
#include "fsutil/split.h"
#include "platform/files.h"

namespace gleaner::inspect {
namespace {

constexpr std::string_view kChunkMark = "_chunk";
// Chunk numbers beyond this are not looked for (a folder of a million chunk names costs nothing).
constexpr int64_t kMaxChunks = 100000;

// The index that ends `name` after "_chunk" ("" -> nothing).
std::optional<int64_t> chunkIndex(std::string_view name, std::string_view base) {
  if (!strings::StartsWith(name, base)) return std::nullopt;
  std::string_view rest = name.substr(base.size());
  if (!strings::StartsWith(rest, kChunkMark)) return std::nullopt;
  rest.remove_prefix(kChunkMark.size());
  // Needs at least three digits, as ChunkName writes them, and at most nine, so an index stays
  // below one billion; 'x_chunk7' is refused.
  if (rest.size() < 3 || rest.size() > 9) return std::nullopt;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return strings::ParseInt(rest);
}

// One chunk: its file kept open (libzip reopens it by the descriptor's name) and its source.
struct SourceFree {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};
// Members are destroyed in reverse order, so the source is freed before the file it reads through
// is closed.
struct Piece {
  std::unique_ptr<platform::File> file;
  std::unique_ptr<zip_source_t, SourceFree> source;
  uint64_t size = 0;
};

// The state of the joined source.
class Joined {
 public:
  // Owns the pieces and their sources; once handed to zip_source_function_create, libzip owns the
  // Joined and ends it with ZIP_SOURCE_FREE.
  Joined(std::vector<Piece> pieces, uint64_t chunk_size, uint64_t total)
      : pieces_(std::move(pieces)), chunk_size_(chunk_size), total_(total) {
    zip_error_init(&error_);
  }
  ~Joined() { zip_error_fini(&error_); }

  static zip_int64_t Callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<Joined*>(state)->handle(data, len, cmd);
  }

 private:
  zip_int64_t handle(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_OPEN:
        return open();
      case ZIP_SOURCE_READ:
        return read(static_cast<char*>(data), len);
      case ZIP_SOURCE_CLOSE:
        close();
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = total_;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(*st);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, len);
      case ZIP_SOURCE_FREE:
        delete this;
        return 0;
      case ZIP_SOURCE_SEEK: {
        zip_int64_t to =
            zip_source_seek_compute_offset(static_cast<zip_uint64_t>(pos_), total_, data, len, &error_);
        if (to < 0) return -1;
        pos_ = static_cast<uint64_t>(to);
        return 0;
      }
      case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(pos_);
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_SEEKABLE;
      default:
        zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  zip_int64_t open() {
    for (size_t i = 0; i < pieces_.size(); ++i) {
      // Pieces without a source (missing or unreadable chunks) need no opening; on a failure, the
      // pieces opened before it are closed again.
      if (!pieces_[i].source || zip_source_open(pieces_[i].source.get()) >= 0) continue;
      for (size_t j = 0; j < i; ++j) {
        if (pieces_[j].source) zip_source_close(pieces_[j].source.get());
      }
      zip_error_set(&error_, ZIP_ER_OPEN, 0);
      return -1;
    }
    opened_ = true;
    pos_ = 0;
    return 0;
  }

  void close() {
    if (!opened_) return;
    for (Piece& p : pieces_) {
      if (p.source) zip_source_close(p.source.get());
    }
    opened_ = false;
  }

  zip_int64_t read(char* out, uint64_t len) {
    uint64_t done = 0;
    while (done < len && pos_ < total_) {
      // With chunk size 1000 and a last chunk of 500 (total 2500), position 1200 maps to chunk 1
      // at offset 200 with 800 bytes of room; position 2100 maps to the last chunk with 500 - 100
      // = 400.
      size_t index = std::min<uint64_t>(pos_ / chunk_size_, pieces_.size() - 1);
      uint64_t offset = pos_ - index * chunk_size_;
      bool last = index + 1 == pieces_.size();
      uint64_t room = (last ? total_ - index * chunk_size_ : chunk_size_) - offset;
      uint64_t want = std::min(len - done, room);
      Piece& p = pieces_[index];
      // A short chunk gives its own bytes up to p.size and zeros after: a chunk of 600 read from
      // offset 200 gives 400 bytes, then the next turn, at offset 600, gives zeros.
      if (p.source && offset < p.size) {
        want = std::min(want, p.size - offset);
        if (zip_source_seek(p.source.get(), static_cast<zip_int64_t>(offset), SEEK_SET) < 0) {
          zip_error_set(&error_, ZIP_ER_SEEK, 0);
          return -1;
        }
        zip_int64_t n = zip_source_read(p.source.get(), out + done, want);
        // A zero count fails too, since it would let the loop spin without progress.
        if (n <= 0) {
          zip_error_set(&error_, ZIP_ER_READ, 0);
          return -1;
        }
        want = static_cast<uint64_t>(n);
      } else {
        std::memset(out + done, 0, want);  // a missing or short chunk reads as zeros
      }
      done += want;
      pos_ += want;
    }
    return static_cast<zip_int64_t>(done);
  }

  std::vector<Piece> pieces_;
  uint64_t chunk_size_;
  uint64_t total_;
  uint64_t pos_ = 0;
  bool opened_ = false;
  zip_error_t error_;
};

}  // namespace

bool IsChunkName(const std::string& path) {
  // The last '_chunk' splits base from index: 'a_chunk000_chunk001' gives base 'a_chunk000' and
  // index 1.
  size_t at = path.rfind(kChunkMark);
  if (at == std::string::npos) return false;
  return chunkIndex(path, path.substr(0, at)).has_value();
}

Result<ChunkSet> FindChunks(const std::string& first_chunk) {
  size_t at = first_chunk.rfind(kChunkMark);
  ChunkSet set;
  set.base = first_chunk.substr(0, at);
  size_t slash = set.base.rfind('/');
  // '/x_chunk000' gives folder '/' and stem 'x'; a name with no slash is looked for in '.'.
  std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : set.base.substr(0, slash));
  std::string stem = slash == std::string::npos ? set.base : set.base.substr(slash + 1);
  platform::DirListing listing = platform::ReadDir(folder);
  if (!listing.status.ok()) return listing.status.Wrap("read folder " + folder);
  std::map<int64_t, std::string> found;
  for (const platform::DirEntry& e : listing.entries) {
    std::optional<int64_t> index = chunkIndex(e.name, stem);
    // Any chunk name of the same stem counts, not only the one given; of two names with the same
    // index ('007' and '0007'), the first one listed is kept.
    if (index && *index < kMaxChunks) found.emplace(*index, e.name);
  }
  if (found.empty()) return Status::Make(Status::Kind::kNotFound, "no chunk of " + set.base + " found");
  int64_t highest = found.rbegin()->first;
  // Finding 0 and 2 gives three slots, with slot 1 absent and named as ChunkName would name it.
  for (int64_t i = 0; i <= highest; ++i) {
    auto it = found.find(i);
    set.present.push_back(it != found.end());
    set.paths.push_back(it != found.end() ? fsutil::JoinPath({folder, it->second})
                                          : fsutil::ChunkName(set.base, i));
  }
  return set;
}

Result<zip_source_t*> OpenChunkSource(const ChunkSet& set, std::vector<std::string>& notes) {
  if (set.paths.empty() || !set.present[0]) {
    return Status::Make(Status::Kind::kNotFound,
                        fmt::format("the first chunk {} is missing", fsutil::ChunkName(set.base, 0)));
  }
  std::vector<Piece> pieces(set.paths.size());
  for (size_t i = 0; i < set.paths.size(); ++i) {
    if (!set.present[i]) continue;
    Result<platform::File> file = platform::File::OpenRegularForRead(set.paths[i]);
    if (!file.ok()) {
      // The first chunk must open, as its size fixes the chunk size; a later unreadable chunk only
      // reads as zeros.
      if (i == 0) return file.status();
      notes.push_back(fmt::format("chunk {:03} cannot be read ({}): its bytes read as zeros", i,
                                  file.status().message()));
      continue;
    }
    Result<platform::FileStat> st = file->Stat();
    if (!st.ok()) return st.status();
    pieces[i].file = std::make_unique<platform::File>(std::move(file).value());
    pieces[i].size = static_cast<uint64_t>(st->size);
  }
  const uint64_t chunk_size = pieces[0].size;
  if (chunk_size == 0) return Status::Errorf("the first chunk {} is empty", set.paths[0]);
  for (size_t i = 0; i < pieces.size(); ++i) {
    bool last = i + 1 == pieces.size();
    // No chunk may hold more than the first, whose size every chunk's range is computed from.
    if (pieces[i].size > chunk_size) {
      return Status::Errorf(
          "chunk {:03} ({}) holds {} bytes, more than the first chunk's {}: not a chunk of the same zip", i,
          set.paths[i], pieces[i].size, chunk_size);
    }
    // The last slot always comes from the listing, since the highest index ends the set; when it
    // could not be opened, its note is already there and it counts as 0 bytes.
    if (!pieces[i].file && !last) {
      notes.push_back(fmt::format("chunk {:03} ({}) is missing: its {} bytes read as zeros", i, set.paths[i],
                                  chunk_size));
    } else if (!last && pieces[i].size < chunk_size) {
      notes.push_back(fmt::format("chunk {:03} ({}) is cut short ({} of {} bytes): the rest reads as zeros",
                                  i, set.paths[i], pieces[i].size, chunk_size));
    }
  }
  uint64_t total = (pieces.size() - 1) * chunk_size + pieces.back().size;
  for (Piece& p : pieces) {
    if (!p.file) continue;
    zip_error_t error;
    zip_error_init(&error);
    // libzip opens the chunk by the path of the descriptor held in file, so file must stay open as
    // long as the source.
    p.source.reset(zip_source_file_create(p.file->DescriptorPath().c_str(), 0, -1, &error));
    if (!p.source) {
      std::string text = zip_error_strerror(&error);
      zip_error_fini(&error);
      return Status::Errorf("open {}: {}", p.file->path(), text);
    }
    zip_error_fini(&error);
  }
  zip_error_t error;
  zip_error_init(&error);
  auto* joined = new Joined(std::move(pieces), chunk_size, total);
  zip_source_t* source = zip_source_function_create(&Joined::Callback, joined, &error);
  if (!source) {
    delete joined;
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return Status::Errorf("join the chunks of {}: {}", set.base, text);
  }
  zip_error_fini(&error);
  return source;
}

}  // namespace gleaner::inspect
