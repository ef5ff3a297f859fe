// What a collection left for the person who asked for it: the bundle's files after packaging (the
// sealed zip or the zip, whole or in chunks, or the work folder itself), the run's closing line,
// and the run's result as one JSON document for scripts (--json). Reads the file system only to
// find and size those files (links are never followed). Pure otherwise; thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "collection/manifest.h"

namespace gleaner::collection {

struct BundleFile {
  std::string path;  // absolute
  uint64_t bytes = 0;
};

struct Bundle {
  std::string work_dir;           // absolute
  bool folder = false;            // the work folder itself is the bundle (kept, not zipped)
  std::vector<BundleFile> files;  // the archive, or its chunks in order; the folder when `folder`
  uint64_t TotalBytes() const;
};

// The bundle that packaging left for the work folder `work_dir` (which must be absolute): the
// first of "<zip>.p7m" and "<zip>" (fsutil::ZipPath beside the folder) found in chunks
// ("_chunk000", ...) or whole, as regular files; otherwise the folder when it is still there;
// otherwise nothing.
Bundle FindBundle(const std::string& work_dir);

// The run's closing line: "Bundle <path> (<size>)" ("Bundle <first chunk> and <n> more chunks
// (<size> in all)", "Bundle folder <path> (<size>)", or "No bundle was written" when there is
// none), then ", made in <duration>: <n> done, <n> failed, <n> skipped; manifest.json has each
// collector's outcome".
std::string ClosingLine(const Bundle& bundle, const Manifest& manifest, std::chrono::milliseconds duration);

// The result document of a collection:
//   {"format": 1, "host": "...", "work_folder": "/abs/dump_...", "bundle": [{"path": "/abs/...",
//    "bytes": 123}], "bundle_is_folder": false, "packaged": true, "error": "", "signal": 0,
//    "duration_ms": 4200, "manifest": {the manifest as manifest.json holds it}}
// "packaged" is false with the packaging's error when the zip could not be written; "signal" is
// the signal that stopped the collection (0: none).
json::ordered CollectionResult(const Bundle& bundle, const Manifest& manifest, const Status& packaged,
                               int signal, std::chrono::milliseconds duration);

}  // namespace gleaner::collection
