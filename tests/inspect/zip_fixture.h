// Zips made by a test, hostile ones included: entries with any name, stored or deflated, links,
// folders, and chosen bytes changed afterwards.
#pragma once

#include <zip.h>

#include <filesystem>
#include <string>
#include <vector>

namespace gleaner::inspect::testing_zip {

struct ZipEntry {
  std::string name;
  std::string content;
  bool store = false;  // stored, not deflated (its bytes appear as they are in the zip)
  bool link = false;   // marked as a Unix link
  bool folder = false;
};

// Writes `entries` into a new zip at `path`; false when libzip fails.
inline bool WriteZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!za) return false;
  for (const ZipEntry& e : entries) {
    zip_int64_t index;
    if (e.folder) {
      index = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      // libzip keeps the buffer until the zip is closed: the entries outlive this loop.
      zip_source_t* src = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
      index = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
      if (index < 0) zip_source_free(src);
    }
    if (index < 0) {
      zip_discard(za);
      return false;
    }
    if (e.store) zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    if (e.link) {
      zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       0120777u << 16);
    }
  }
  return zip_close(za) == 0;
}

}  // namespace gleaner::inspect::testing_zip
