/*
 * Chooses the certificate paths to seal to, with the --seal-to values taking precedence over the
 * setting, and loads them into recipients, wrapping any load error. It also copies each
 * recipient's subject and digest, in order, into manifest records.
 */
#include "collection/sealing.h"

#include "base/strings.h"

namespace gleaner::collection {

std::vector<std::string> SealPaths(const std::vector<std::string>& flag_paths, std::string_view setting) {
  if (!flag_paths.empty()) return flag_paths;
  return seal::SplitRecipientList(setting);
}

Result<std::vector<seal::Recipient>> LoadSealRecipients(const std::vector<std::string>& paths, bool compress,
                                                        std::chrono::system_clock::time_point now) {
  // Empty paths are checked before `compress`, so a run with no recipients and --compress=false is
  // not refused.
  if (paths.empty()) return std::vector<seal::Recipient>{};
  if (!compress) {
    return Status::Errorf(
        "Nothing to seal: --compress=false keeps the collection as a folder, and only a zip is sealed (to "
        "{}); "
        "drop --compress=false or the recipients (--seal-to, GLEANER_SEAL_TO)",
        strings::Join(paths, ", "));
  }
  Result<std::vector<seal::Recipient>> loaded = seal::LoadRecipients(paths, now);
  if (!loaded.ok()) return loaded.status().Wrap("Can't seal the bundle");
  return loaded;
}

std::vector<SealRecipient> ManifestRecipients(const std::vector<seal::Recipient>& recipients) {
  std::vector<SealRecipient> out;
  out.reserve(recipients.size());
  for (const seal::Recipient& r : recipients) out.push_back({r.subject, r.sha256});
  return out;
}

}  // namespace gleaner::collection
