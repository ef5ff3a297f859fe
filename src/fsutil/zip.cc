#include "fsutil/zip.h"

#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "base/logger.h"
#include "base/text_cleaner.h"
#include "fsutil/copy.h"
#include "fsutil/paths.h"
#include "fsutil/tree_walk.h"
#include "platform/files.h"

namespace gleaner::fsutil {
namespace {

namespace fs = std::filesystem;

// Deflate level of the archive entries; 6 is zlib's balance of speed and size.
constexpr zip_uint32_t kDeflateLevel = 6;
constexpr int kZipMaxDepth = kWorkFolderMaxDepth;

std::string libzipError(zip_t* za) { return zip_error_strerror(zip_get_error(za)); }

std::string libzipOpenError(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// The flags of an entry name: UTF-8 when it is plain UTF-8; otherwise the name's own bytes are
// stored without the UTF-8 flag (libzip would refuse them as UTF-8), as archivers do for names
// in a legacy code page.
zip_flags_t nameEncoding(const std::string& name) {
  return text::IsPlainUtf8(name) ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_GUESS;
}

class ArchiveWriter {
 public:
  explicit ArchiveWriter(zip_t* za) : za_(za) {}
  ~ArchiveWriter() {
    if (za_) zip_discard(za_);
  }

  int64_t files() const { return static_cast<int64_t>(sources_.size()) - dropped_; }

  // Adds the files below `dir` under the entry-name prefix `name`, walking no deeper than
  // kZipMaxDepth. A file or sub-folder that cannot be added is logged and left out; only a `dir`
  // whose entries cannot be read fails.
  Status AddTree(const platform::Dir& dir, const std::string& name) {
    struct Adder : WalkVisitor {
      Adder(ArchiveWriter& writer, const std::string& prefix) : writer(writer), prefix(prefix) {}
      Next Visit(const WalkEntry& entry) override {
        const std::string path = JoinPath({entry.parent.path(), entry.name});
        if (entry.type == platform::FileType::kDirectory) return Next::kEnter;
        if (entry.type == platform::FileType::kSymlink) {
          // The tool's copies hold no links; one found here is not followed out of the folder.
          log::Warning("Zip leaves out the link {}", text::Clean(path, text::Policy::kTerminal));
          return Next::kContinue;
        }
        if (Status s = writer.AddFile(path, prefix + "/" + entry.relative); !s.ok()) {
          writer.leaveOut(prefix + "/" + entry.relative, s);
        }
        return Next::kContinue;
      }
      Next Leave(const platform::Dir&, const std::string& relative, const Status& read) override {
        if (!read.ok() && !relative.empty()) writer.leaveOut(prefix + "/" + relative, read);
        return Next::kContinue;
      }
      Next Unreadable(const WalkEntry& folder, const Status& error) override {
        writer.leaveOut(prefix + "/" + folder.relative, error);
        return Next::kContinue;
      }
      void Cut(const WalkEntry& folder) override {
        writer.leaveOut(prefix + "/" + folder.relative,
                        Status::Errorf("deeper than {} levels", kZipMaxDepth));
      }
      ArchiveWriter& writer;
      const std::string& prefix;
    } adder(*this, name);
    return WalkTree(dir, adder, WalkOptions{.max_depth = kZipMaxDepth, .sorted = true});
  }

  // Writes the archive out. A file that can no longer be read at this point is left out and the
  // archive written again without it; other failures (a full disk) fail, and nothing is left at
  // the archive path by libzip.
  Status Close() {
    if (zip_close(za_) != 0) {
      Status failed = Status::Error(libzipError(za_));
      if (!dropUnreadable()) return failed;
      if (zip_close(za_) != 0) return Status::Error(libzipError(za_));
    }
    za_ = nullptr;
    return Status::Ok();
  }

 private:
  Status AddFile(const std::string& file, const std::string& name) {
    // The archive is written when it is closed; opening each file here names an unreadable one
    // (or one that is not a regular file) now, so that it can be left out.
    auto probe = platform::File::OpenRegularForRead(file);
    if (!probe.ok()) return probe.status();
    zip_source_t* source = zip_source_file(za_, file.c_str(), 0, -1);
    if (!source) return Status::Errorf("add {}: {}", file, libzipError(za_));
    zip_int64_t index = zip_file_add(za_, name.c_str(), source, nameEncoding(name));
    if (index < 0) {
      zip_source_free(source);
      return Status::Errorf("add {}: {}", file, libzipError(za_));
    }
    if (zip_set_file_compression(za_, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, kDeflateLevel) != 0) {
      Status failed = Status::Errorf("compress {}: {}", file, libzipError(za_));
      zip_delete(za_, static_cast<zip_uint64_t>(index));
      return failed;
    }
    sources_.push_back({static_cast<zip_uint64_t>(index), file});
    return Status::Ok();
  }

  void leaveOut(const std::string& name, const Status& cause) {
    log::Error("Zip leaves out {}: {}", text::Clean(name, text::Policy::kTerminal),
               text::Clean(cause.message(), text::Policy::kTerminal));
  }

  // Drops the entries whose files can no longer be opened; false when there were none.
  bool dropUnreadable() {
    bool any = false;
    for (const auto& [index, file] : sources_) {
      auto probe = platform::File::OpenRegularForRead(file);
      if (probe.ok()) continue;
      if (zip_delete(za_, index) == 0) {
        leaveOut(file, probe.status());
        ++dropped_;
        any = true;
      }
    }
    return any;
  }

  zip_t* za_;
  std::vector<std::pair<zip_uint64_t, std::string>> sources_;  // entry index and file of every entry added
  int64_t dropped_ = 0;
};

}  // namespace

std::string ZipPath(const std::string& target_folder, const std::string& base_name) {
  return JoinPath({target_folder, base_name + ".zip"});
}

ZipResult Zip(const std::string& folder, const std::string& target_folder, const std::string& base_name) {
  ZipResult result;
  result.path = ZipPath(target_folder, base_name);
  auto fail = [&](const Status& cause) {
    result.status = Status::Errorf("can't create zip {} (the folder {} is kept): {}", result.path, folder,
                                   cause.message());
    return result;
  };
  const fs::path source = CleanPath(folder);
  std::error_code ec;
  if (!fs::is_directory(source, ec)) return fail(Status::Errorf("{} is not a folder", folder));
  auto dir = platform::Dir::Open(source.string());
  if (!dir.ok()) return fail(dir.status());

  // libzip writes the archive into a new file and gives it the mode of the file it replaces: an
  // empty private file placed first makes the archive private whatever the umask. It is made only
  // where nothing is: an archive never replaces another.
  auto placeholder = platform::File::CreateExclusive(result.path, kPrivateFileMode);
  if (!placeholder.ok()) return fail(placeholder.status());
  // The placeholder only fixes the mode; libzip reports any fault of the archive it writes there.
  (void)placeholder->Close();
  int code = 0;
  zip_t* za = zip_open(result.path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  Status written = za ? Status::Ok() : Status::Error(libzipOpenError(code));
  if (za) {
    ArchiveWriter writer(za);
    written = writer.AddTree(*dir, source.filename().string());
    if (written.ok()) written = writer.Close();
    result.files = writer.files();
  }
  if (!written.ok()) {
    // Only the placeholder made above can be there: libzip leaves nothing at the path on failure.
    fs::remove(result.path, ec);
    result.files = 0;
    return fail(written);
  }

  fs::remove_all(source, ec);
  log::Debug("Zip {} created with {} files.", result.path, result.files);
  return result;
}

}  // namespace gleaner::fsutil
