// The recipients of a collection run's sealed bundle: the certificates named by --seal-to (or, when
// none is given, by the setting GLEANER_SEAL_TO), loaded and checked before anything is collected,
// so that a run is never sealed to a certificate that is refused only once the bundle is written.
// Pure functions apart from the certificate reads; thread-safe.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "collection/manifest.h"
#include "seal/recipients.h"

namespace gleaner::collection {

// The certificate paths a run seals to: `flag_paths` (each --seal-to value, kept as given, so that
// an empty value is refused rather than taken as "do not seal") when there are any, otherwise the
// paths of `setting` (seal::SplitRecipientList). Empty: the bundle is not sealed.
std::vector<std::string> SealPaths(const std::vector<std::string>& flag_paths, std::string_view setting);

// Loads and checks the certificates of `paths` at `now` (seal::LoadRecipients); no paths: no
// recipients, the bundle is not sealed. A run that keeps its folder (`compress` false) has no zip
// to seal and is refused. Errors: "Nothing to seal: --compress=false keeps the collection as a
// folder, and only a zip is sealed (to <paths>); drop --compress=false or the recipients (--seal-to,
// GLEANER_SEAL_TO)", "Can't seal the bundle: <LoadRecipients' error>".
Result<std::vector<seal::Recipient>> LoadSealRecipients(const std::vector<std::string>& paths, bool compress,
                                                        std::chrono::system_clock::time_point now);

// What the manifest records of `recipients`: subject and SHA-256 of each, in order.
std::vector<SealRecipient> ManifestRecipients(const std::vector<seal::Recipient>& recipients);

}  // namespace gleaner::collection
