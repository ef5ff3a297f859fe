// The sealer and the sealed-bundle reader as a command, for bench/seal_bench.sh:
//   seal_tool seal <file> <certificate.pem>...   seals <file> into <file>.p7m
//   seal_tool unseal <file.p7m> <key.pem>         reads the plain bytes, prints how many
// Exit status 0 on success; the error on standard error otherwise.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "seal/recipients.h"
#include "seal/sealer.h"
#include "seal/unseal_reader.h"

namespace {

int seal(const std::string& file, const std::vector<std::string>& certificates) {
  auto recipients = gleaner::seal::LoadRecipients(certificates, std::chrono::system_clock::now());
  if (!recipients.ok()) {
    std::fprintf(stderr, "%s\n", recipients.status().message().c_str());
    return 1;
  }
  auto sealed = gleaner::seal::SealFile(file, *recipients);
  if (!sealed.ok()) {
    std::fprintf(stderr, "%s\n", sealed.status().message().c_str());
    return 1;
  }
  std::printf("%lld\n", static_cast<long long>(sealed->size));
  return 0;
}

int unseal(const std::string& file, const std::string& key) {
  auto reader = gleaner::seal::UnsealReader::Open(file, key);
  if (!reader.ok()) {
    std::fprintf(stderr, "%s\n", reader.status().message().c_str());
    return 1;
  }
  std::vector<char> buf(1 << 20);
  long long total = 0;
  while (true) {
    auto n = (*reader)->Read(buf.data(), buf.size());
    if (!n.ok()) {
      std::fprintf(stderr, "%s\n", n.status().message().c_str());
      return 1;
    }
    if (*n == 0) break;
    total += static_cast<long long>(*n);
  }
  std::printf("%lld\n", total);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 3 && args[0] == "seal") return seal(args[1], {args.begin() + 2, args.end()});
  if (args.size() == 3 && args[0] == "unseal") return unseal(args[1], args[2]);
  std::fprintf(stderr, "usage: seal_tool seal <file> <certificate.pem>... | unseal <file.p7m> <key.pem>\n");
  return 2;
}
