#include "fsutil/zip.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/logger.h"
#include "fsutil/paths.h"

namespace gleaner::fsutil {
namespace {

namespace fs = std::filesystem;

// Deflate level of the archive entries; 6 is zlib's balance of speed and size.
constexpr zip_uint32_t kDeflateLevel = 6;

std::string libzipError(zip_t* za) { return zip_error_strerror(zip_get_error(za)); }

std::string libzipOpenError(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

class ArchiveWriter {
 public:
  explicit ArchiveWriter(zip_t* za) : za_(za) {}
  ~ArchiveWriter() {
    if (za_) zip_discard(za_);
  }

  int64_t files() const { return files_; }

  // Adds the files below `dir` (a real folder) under the entry-name prefix `name`.
  Status AddTree(const fs::path& dir, const std::string& name) {
    std::error_code ec;
    std::vector<fs::path> children;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      children.push_back(it->path());
    }
    if (ec) return Status::Errorf("read folder {}: {}", dir.string(), ec.message());
    std::sort(children.begin(), children.end(), [](const fs::path& a, const fs::path& b) {
      return a.filename().native() < b.filename().native();
    });
    for (const fs::path& child : children) {
      std::string child_name = name + "/" + child.filename().string();
      fs::file_status own = fs::symlink_status(child, ec);
      if (ec) return Status::Errorf("stat {}: {}", child.string(), ec.message());
      if (fs::is_directory(own)) {
        if (Status s = AddTree(child, child_name); !s.ok()) return s;
        continue;
      }
      if (fs::is_symlink(own) && fs::is_directory(fs::status(child, ec))) {
        // Following a link to a folder could walk in circles; the folder's own files are packed
        // where they really are.
        log::Warning("Zip skips the link to a folder {}", child.string());
        continue;
      }
      if (Status s = AddFile(child, child_name); !s.ok()) return s;
    }
    return Status::Ok();
  }

  // Writes the archive out; on failure nothing is left at the archive path.
  Status Close() {
    if (zip_close(za_) != 0) return Status::Error(libzipError(za_));
    za_ = nullptr;
    return Status::Ok();
  }

 private:
  Status AddFile(const fs::path& file, const std::string& name) {
    // The archive is written when it is closed; opening each file here names an unreadable one
    // in the error instead of a bare read failure at the end.
    std::FILE* probe = std::fopen(file.c_str(), "rb");
    if (!probe) return Status::Errorf("open {}: {}", file.string(), std::strerror(errno));
    std::fclose(probe);
    zip_source_t* source = zip_source_file(za_, file.c_str(), 0, -1);
    if (!source) return Status::Errorf("add {}: {}", file.string(), libzipError(za_));
    zip_int64_t index = zip_file_add(za_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      return Status::Errorf("add {}: {}", file.string(), libzipError(za_));
    }
    if (zip_set_file_compression(za_, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, kDeflateLevel) != 0) {
      return Status::Errorf("compress {}: {}", file.string(), libzipError(za_));
    }
    ++files_;
    return Status::Ok();
  }

  zip_t* za_;
  int64_t files_ = 0;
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

  int code = 0;
  zip_t* za = zip_open(result.path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!za) return fail(Status::Error(libzipOpenError(code)));
  ArchiveWriter writer(za);
  if (Status s = writer.AddTree(source, source.filename().string()); !s.ok()) return fail(s);
  if (Status s = writer.Close(); !s.ok()) return fail(s);
  result.files = writer.files();

  fs::remove_all(source, ec);
  log::Debug("Zip {} created with {} files.", result.path, result.files);
  return result;
}

}  // namespace gleaner::fsutil
