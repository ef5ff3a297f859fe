/*
 * Opens a sealed bundle by decrypting its whole content into one heap buffer, then reads that
 * buffer as a zip bundle. The file is checked with Stat before decryption starts, so an oversized
 * file is refused without decrypting anything.
 */
#include "inspect/sealed_bundle.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "base/strings.h"
#include "inspect/zip_bundle.h"
#include "platform/files.h"
#include "seal/unseal_reader.h"

namespace gleaner::inspect {
namespace {

constexpr size_t kReadBlock = 1 << 20;

}  // namespace

bool IsSealedName(const std::string& path) { return strings::EndsWith(path, ".p7m"); }

Result<std::unique_ptr<Bundle>> OpenSealedBundle(const std::string& path, const std::string& key_path,
                                                 const Limits& limits) {
  // The missing key is reported before the file is even opened.
  if (key_path.empty()) {
    return Status::Error("a sealed bundle needs the private key of one of its recipients: --key <key.pem>");
  }
  Result<platform::File> file = platform::File::OpenRegularForRead(path);
  if (!file.ok()) return file.status();
  Result<platform::FileStat> st = file->Stat();
  if (!st.ok()) return st.status();
  if (static_cast<uint64_t>(st->size) > kMaxSealedBytes) {
    return Status::Errorf(
        "{} is larger than {} GiB, the most that is decrypted in memory: open it with openssl cms -decrypt "
        "first",
        path, kMaxSealedBytes >> 30);
  }
  Result<std::unique_ptr<seal::UnsealReader>> reader = seal::UnsealReader::Open(path, key_path);
  if (!reader.ok()) return reader.status();
  // The content is never longer than the sealed file that holds it.
  const size_t capacity = static_cast<size_t>(st->size) + 1;
  char* data = static_cast<char*>(std::malloc(capacity));
  if (data == nullptr) return Status::Errorf("{}: no memory for {} bytes", path, capacity);
  size_t size = 0;
  for (;;) {
    // Reads at most 1 MiB at a time and never past the buffer's end.
    Result<size_t> n = (*reader)->Read(data + size, std::min(kReadBlock, capacity - size));
    if (!n.ok()) {
      std::free(data);
      return n.status();
    }
    if (*n == 0) break;
    size += *n;
    if (size == capacity) {
      std::free(data);
      return Status::Errorf("read sealed bundle {}: its content is longer than the file", path);
    }
  }
  // On success, the buffer and the count of bytes actually read go to OpenZipBundleInMemory. Only
  // the error paths above free the buffer here.
  return OpenZipBundleInMemory(data, size, path, limits);
}

}  // namespace gleaner::inspect
