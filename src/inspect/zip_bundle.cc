/*
 * Opens a zip file, or a set of chunks read as one stream, through libzip and presents it as a
 * Bundle. OpenZipBundle and OpenChunkedZipBundle each build a zip source. openFrom opens the
 * archive from that source and has ZipBundle::List describe up to limits_.max_entries entries,
 * marking each with its kind and any problem that keeps it from being read. readEntry later
 * inflates one entry in kBlockSize blocks into a sink, up to a byte bound. The ZipBundle owns the
 * zip_t and discards it when destroyed.
 */
#include "inspect/zip_bundle.h"

#include <fmt/format.h>
#include <zip.h>

#include <vector>

#include "inspect/entry_name.h"
#include "platform/files.h"

namespace gleaner::inspect {
namespace {

// Blocks of this size are inflated and handed on: large enough for speed, small for memory.
constexpr size_t kBlockSize = 256 * 1024;
// Unix file types in the high half of an entry's external attributes.
constexpr uint32_t kTypeMask = 0170000;
// Compared against (attributes >> 16) & kTypeMask. For example, a Unix mode of 0120777 gives
// 0120000, a link.
constexpr uint32_t kTypeLink = 0120000;
constexpr uint32_t kTypeFolder = 0040000;
constexpr uint32_t kTypeFile = 0100000;

std::string errorText(zip_error_t* error) { return zip_error_strerror(error); }

class ZipBundle : public Bundle {
 public:
  ZipBundle(std::string origin, const Limits& limits, zip_t* za)
      : Bundle(std::move(origin), limits), za_(za) {}
  ~ZipBundle() override { zip_discard(za_); }

  void List(std::vector<std::string> notes) {
    notes_ = std::move(notes);
    // A negative count, libzip's error value, is taken as an empty archive.
    zip_int64_t count = zip_get_num_entries(za_, 0);
    if (count < 0) count = 0;
    // Entries past max_entries are never described or listed. For example, 70000 entries under a
    // limit of 50000 keeps indices 0 to 49999, and a note records the full count.
    uint64_t looked = std::min<uint64_t>(static_cast<uint64_t>(count), limits_.max_entries);
    if (static_cast<uint64_t>(count) > looked) {
      notes_.push_back(
          fmt::format("the zip holds {} entries; only the first {} were looked at", count, looked));
    }
    entries_.reserve(looked);
    for (uint64_t i = 0; i < looked; ++i) entries_.push_back(describe(i));
    stripTopFolder();
  }

 protected:
  ReadResult readEntry(size_t index, uint64_t max_bytes, const BlockSink& sink) override {
    ReadResult r;
    zip_file_t* file = zip_fopen_index(za_, index, 0);
    if (!file) {
      r.status = Status::Error(zip_error_strerror(zip_get_error(za_)));
      // The archive's error is cleared so that a later failure is not reported with this one's
      // text.
      zip_error_clear(za_);
      return r;
    }
    std::vector<char> buffer(kBlockSize);
    while (true) {
      // want never exceeds what is left of max_bytes, so r.bytes never passes the bound. For
      // example, a bound of 300 KiB reads 256 KiB, then 44 KiB, then want is 0.
      uint64_t want = std::min<uint64_t>(buffer.size(), max_bytes - r.bytes);
      if (want == 0) {
        // A bound was met: the entry is cut unless it ends exactly here.
        char probe;
        // Reading one more byte tells an entry that is cut apart from one exactly max_bytes long.
        // A read error here (-1) also counts as cut.
        zip_int64_t more = zip_fread(file, &probe, 1);
        r.cut = more != 0;
        break;
      }
      zip_int64_t n = zip_fread(file, buffer.data(), want);
      if (n < 0) {
        r.status = Status::Error(zip_error_strerror(zip_file_get_error(file)));
        break;
      }
      if (n == 0) break;
      r.bytes += static_cast<uint64_t>(n);
      // A sink that returns false ends the read early, without marking it cut or failed.
      if (!sink(std::string_view(buffer.data(), static_cast<size_t>(n)))) break;
    }
    zip_fclose(file);
    return r;
  }

 private:
  Entry describe(uint64_t i) {
    Entry e;
    zip_stat_t st;
    zip_stat_init(&st);
    // ZIP_FL_ENC_RAW takes the name's bytes as stored, without conversion. An entry whose header
    // cannot be read is still kept, labelled by its index, so the list holds one entry per index
    // looked at.
    if (zip_stat_index(za_, i, ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
      e.label = fmt::format("entry #{}", i);
      e.problem = "its header cannot be read";
      zip_error_clear(za_);
      return e;
    }
    std::string_view name(st.name);
    e.label = EntryLabel(name);
    // A size libzip does not report becomes 0, and a size of 0 never exceeds bomb_floor, so the
    // bomb check in problemOf is skipped for it.
    e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    e.compressed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    uint32_t type = 0;
    // Only entries made on Unix carry a file type. For any other entry, type stays 0 and only the
    // name's trailing '/' can change its kind.
    if (zip_file_get_external_attributes(za_, i, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX) {
      type = (attributes >> 16) & kTypeMask;
    }
    // A trailing '/' makes a folder whatever the attributes say.
    if (!name.empty() && name.back() == '/') {
      e.kind = EntryKind::kFolder;
    } else if (type == kTypeLink) {
      e.kind = EntryKind::kLink;
    } else if (type == kTypeFolder) {
      e.kind = EntryKind::kFolder;
    } else if (type != 0 && type != kTypeFile) {
      e.kind = EntryKind::kOther;
    }
    std::string name_problem = NameProblem(name);
    // An entry whose name has a problem gets no path: it is listed, but never used as a path.
    if (name_problem.empty()) {
      e.path = std::string(name);
      // A folder known only from its attributes gets a trailing '/', so its path looks like that
      // of a named folder.
      if (e.kind == EntryKind::kFolder && e.path.back() != '/') e.path += '/';
    }
    e.problem = problemOf(e, st, name_problem);
    return e;
  }

  // The checks run in order, and the first one that applies is the entry's only problem; an empty
  // string means the entry can be read.
  std::string problemOf(const Entry& e, const zip_stat_t& st, const std::string& name_problem) const {
    if (!name_problem.empty()) return name_problem + ": shown, never used as a path";
    if (e.kind == EntryKind::kLink) return "a link: never followed";
    if (e.kind == EntryKind::kOther) return "not a regular file";
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) return "encrypted";
    if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0)) {
      return fmt::format("compressed by method {}, which cannot be read", st.comp_method);
    }
    // Only entries larger than bomb_floor are checked, and a compressed size of 0 counts as 1. For
    // example, 1 MiB stored that expands to 2 GiB gives a ratio of 2048, which is skipped when
    // max_ratio is below 2048.
    if (e.size > limits_.bomb_floor && e.size / std::max<uint64_t>(e.compressed, 1) > limits_.max_ratio) {
      return fmt::format("a zip bomb: {} bytes stored expand to {} bytes, more than {} times; skipped",
                         e.compressed, e.size, limits_.max_ratio);
    }
    return "";
  }

  zip_t* za_;
};

// Opens `source` (taken over, also on failure) as a zip.
Result<std::unique_ptr<Bundle>> openFrom(zip_source_t* source, std::string origin, const std::string& path,
                                         const Limits& limits, const std::string& hint,
                                         std::vector<std::string> notes) {
  // The error is finalised on both paths. On failure the source is freed here, because libzip does
  // not take it over when the open fails.
  zip_error_t error;
  zip_error_init(&error);
  zip_t* za = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!za) {
    std::string text = errorText(&error);
    zip_error_fini(&error);
    zip_source_free(source);
    return Status::Errorf("{} is not a zip archive: {}{}", path, text, hint);
  }
  zip_error_fini(&error);
  auto bundle = std::make_unique<ZipBundle>(std::move(origin), limits, za);
  // List runs before the bundle is returned, so callers only ever get a bundle whose entries are
  // already described.
  bundle->List(std::move(notes));
  return std::unique_ptr<Bundle>(std::move(bundle));
}

}  // namespace

Result<std::unique_ptr<Bundle>> OpenZipBundle(const std::string& path, const Limits& limits) {
  // The file is opened as a regular file here, and libzip reads that same open file.
  Result<platform::File> file = platform::File::OpenRegularForRead(path);
  if (!file.ok()) return file.status();
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_file_create(file->DescriptorPath().c_str(), 0, -1, &error);
  if (!source) {
    std::string text = errorText(&error);
    zip_error_fini(&error);
    return Status::Errorf("open {}: {}", path, text);
  }
  zip_error_fini(&error);
  // libzip opens the descriptor's name when the archive is opened, and keeps its own descriptor.
  return openFrom(source, path, path, limits, "", {});
}

Result<std::unique_ptr<Bundle>> OpenChunkedZipBundle(const ChunkSet& chunks, const Limits& limits) {
  std::vector<std::string> notes;
  Result<zip_source_t*> source = OpenChunkSource(chunks, notes);
  if (!source.ok()) return source.status();
  // The bundle is named by its first chunk and the number of chunks, for example "a.zip (3
  // chunks)".
  std::string origin = fmt::format("{} ({} chunks)", chunks.paths.front(), chunks.paths.size());
  // The hint is shown only when the open fails. A missing last chunk loses the zip's central
  // directory, which the format keeps at the end of the archive.
  std::string hint = fmt::format(" (read from {} chunks, the last {}: a chunk after it may be missing)",
                                 chunks.paths.size(), chunks.paths.back());
  for (const std::string& n : notes) hint += "; " + n;
  // The notes go into the hint, for a failed open, and into the bundle's notes, for one that
  // succeeds.
  return openFrom(*source, origin, chunks.paths.front(), limits, hint, std::move(notes));
}

}  // namespace gleaner::inspect
