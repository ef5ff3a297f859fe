/*
 * Tests for SealFile and SealStream. A plain file in a temporary folder is sealed into
 * `<path>.p7m` for certificate recipients; the result is then opened both by `openssl cms
 * -decrypt` and by UnsealReader, its algorithms are read back with `openssl cms -print`, and it is
 * split into chunks and joined again with cat. Failures come from an injected sink that runs out
 * of room, refused inputs, a stop request and a file over the GCM size limit. After each failure
 * the folder must hold only what was there before.
 */
#include "seal/sealer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/strings.h"
#include "fsutil/split.h"
#include "seal/seal_test_support.h"
#include "seal/unseal_reader.h"
#include "testing/temp_dir.h"

namespace gleaner::seal {
namespace {

using testing::Certificates;
namespace fs = std::filesystem;

std::vector<Recipient> recipientsOf(const std::vector<std::string>& names) {
  // An empty list is returned without loading anything, so that SealFile itself receives no
  // recipients and reports it.
  if (names.empty()) return {};
  std::vector<std::string> paths;
  for (const std::string& n : names) paths.push_back(Certificates::Get().Cert(n));
  Result<std::vector<Recipient>> r = LoadRecipients(paths, std::chrono::system_clock::now());
  EXPECT_TRUE(r.ok()) << r.status().message();
  // After a failed load the list is empty, so the sealing that follows fails too.
  return r.ok() ? *r : std::vector<Recipient>{};
}

// The plain bytes of `sealed` as UnsealReader gives them with the key of `name`, read in pieces
// of an odd size.
std::string unseal(const std::string& sealed, const std::string& name) {
  // Only the key is given, no certificate.
  auto reader = UnsealReader::Open(sealed, Certificates::Get().Key(name));
  EXPECT_TRUE(reader.ok()) << reader.status().message();
  if (!reader.ok()) return "";
  std::string out;
  char buf[7777];
  while (true) {
    Result<size_t> n = (*reader)->Read(buf, sizeof buf);
    EXPECT_TRUE(n.ok()) << n.status().message();
    // An error ends the loop with what was read so far, which then fails the comparison with the
    // plain bytes.
    if (!n.ok() || *n == 0) return out;
    out.append(buf, *n);
  }
}

class SealFileTest : public ::testing::Test {
 protected:
  std::string writePlain(size_t size) {
    // The bytes are kept in plain_ so that tests can compare the plain file with them after
    // sealing.
    plain_ = testing::RandomBytes(size);
    return dir_.Write("dump_20260102T030405_pid42.zip", plain_).string();
  }
  std::vector<std::string> entries() const { return gleaner::testing::EntryNames(dir_.path()); }

  gleaner::testing::TempDir dir_;
  std::string plain_;
};

TEST_F(SealFileTest, SealsForEveryRecipientAndOpensslOpensIt) {
  struct Case {
    ContentCipher cipher;
    std::vector<std::string> recipients;
    size_t size;
  };
  // The sizes cover a partial last block, an exact multiple of kSealBlockSize, a single byte, a
  // small EC-only input and CBC to two recipients.
  const Case kCases[] = {
      {ContentCipher::kAes256Gcm, {"rsa"}, 3 * kSealBlockSize + 5},
      {ContentCipher::kAes256Gcm, {"ec"}, 1000},
      {ContentCipher::kAes256Gcm, {"rsa", "ec"}, 2 * kSealBlockSize},
      {ContentCipher::kAes256Gcm, {"rsa"}, 1},
      {ContentCipher::kAes256Cbc, {"rsa", "ec"}, kSealBlockSize + 77},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << (c.cipher == ContentCipher::kAes256Gcm ? "GCM" : "CBC") << " to "
                                      << c.recipients.size() << ", " << c.size << " bytes");
    gleaner::testing::TempDir dir;
    // The size is used as the seed, so each case seals different bytes.
    const std::string plain = testing::RandomBytes(c.size, static_cast<unsigned>(c.size));
    const std::string path = dir.Write("dump.zip", plain).string();
    SealOptions options;
    options.cipher = c.cipher;
    Result<SealedFile> sealed = SealFile(path, recipientsOf(c.recipients), options);
    ASSERT_TRUE(sealed.ok()) << sealed.status().message();
    EXPECT_EQ(sealed->path, path + ".p7m");
    EXPECT_EQ(sealed->plain_size, static_cast<int64_t>(c.size));
    EXPECT_EQ(sealed->size, static_cast<int64_t>(fs::file_size(sealed->path)));
    // Only the plain file and the sealed file remain, and the plain file is kept.
    EXPECT_EQ(gleaner::testing::EntryNames(dir.path()),
              (std::vector<std::string>{"dump.zip", "dump.zip.p7m"}));
    // The sealed file is readable and writable by its owner alone.
    EXPECT_EQ(fs::status(sealed->path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    for (const std::string& name : c.recipients) {
      SCOPED_TRACE(name);
      const std::string out = (dir.path() / ("opened_by_" + name)).string();
      std::string error;
      ASSERT_TRUE(testing::OpensslDecrypt(sealed->path, name, out, &error)) << error;
      EXPECT_TRUE(gleaner::testing::ReadFile(out) == plain);
      // The same sealed file must open both with the openssl tool and with UnsealReader.
      EXPECT_TRUE(unseal(sealed->path, name) == plain);
    }
  }
}

TEST_F(SealFileTest, TransportsTheKeyWithOaepAndSha256) {
  const std::string path = writePlain(100);
  // No options are given, so the printed algorithms below are those of the defaults: GCM content,
  // OAEP for the RSA recipient, ECDH with a SHA-256 KDF for the EC one and AES-256 key wrap.
  Result<SealedFile> sealed = SealFile(path, recipientsOf({"rsa", "ec"}));
  ASSERT_TRUE(sealed.ok()) << sealed.status().message();
  const std::string printed =
      testing::Output({"openssl", "cms", "-cmsout", "-print", "-inform", "DER", "-in", sealed->path});
  EXPECT_TRUE(strings::Contains(printed, "id-smime-ct-authEnvelopedData")) << printed;
  EXPECT_TRUE(strings::Contains(printed, "aes-256-gcm")) << printed;
  EXPECT_TRUE(strings::Contains(printed, "rsaesOaep")) << printed;
  EXPECT_TRUE(strings::Contains(printed, "dhSinglePass-stdDH-sha256kdf-scheme")) << printed;
  EXPECT_TRUE(strings::Contains(printed, "id-aes256-wrap")) << printed;
}

// A sink that takes `room` bytes, then fails every write as a full disk does.
class FullDisk : public ByteSink {
 public:
  FullDisk(ByteSink& file, int64_t room) : file_(file), room_(room) {}
  Status Write(std::string_view data) override {
    // A write that does not fit fails as a whole and nothing of it reaches the file, so `room`
    // counts only complete writes.
    if (static_cast<int64_t>(data.size()) > room_)
      return Status::Error("write sealed: No space left on device");
    room_ -= static_cast<int64_t>(data.size());
    return file_.Write(data);
  }

 private:
  ByteSink& file_;
  int64_t room_;
};

TEST_F(SealFileTest, AFullDiskLeavesThePlainFileAndNoSealedFile) {
  const std::string path = writePlain(3 * kSealBlockSize);
  // A first, normal sealing gives the size used for the last room value; it is then removed so
  // that the folder holds only the plain file.
  Result<SealedFile> whole = SealFile(path, recipientsOf({"rsa"}));
  ASSERT_TRUE(whole.ok()) << whole.status().message();
  fs::remove(whole->path);
  // The disk fills at the first write, in the middle, and at the last write (the MAC and the
  // structure's end, written when the encoder is flushed).
  for (int64_t room : {int64_t{0}, int64_t{kSealBlockSize + 3}, whole->size - 10}) {
    SCOPED_TRACE(room);
    SealOptions options;
    // The wrapper is placed over the sink of the file that SealFile opens, so every write to the
    // sealed file passes through FullDisk.
    options.wrap_output = [room](ByteSink& file) { return std::make_unique<FullDisk>(file, room); };
    Result<SealedFile> sealed = SealFile(path, recipientsOf({"rsa"}), options);
    ASSERT_FALSE(sealed.ok());
    // The sink's error comes back with the prefix "seal <path>: ".
    EXPECT_EQ(sealed.status().message(), "seal " + path + ": write sealed: No space left on device");
    // The partly written sealed file must be removed, whichever write failed.
    EXPECT_EQ(entries(), std::vector<std::string>{"dump_20260102T030405_pid42.zip"});
    EXPECT_TRUE(gleaner::testing::ReadFile(path) == plain_);
  }
}

TEST_F(SealFileTest, ChunksOfTheSealedFileJoinedWithCatOpen) {
  const std::string path = writePlain(3 * kSealBlockSize + 1234);
  Result<SealedFile> sealed = SealFile(path, recipientsOf({"ec", "rsa"}));
  ASSERT_TRUE(sealed.ok()) << sealed.status().message();
  // The sealed file is a little more than three blocks of plain bytes plus the envelope, so it
  // splits into four chunks of at most kSealBlockSize bytes.
  fsutil::SplitResult split = fsutil::splitFile(sealed->path, kSealBlockSize);
  ASSERT_TRUE(split.status.ok()) << split.status.message();
  ASSERT_EQ(split.chunks.size(), 4u);
  fs::remove(sealed->path);
  std::vector<std::string> cat = {"cat"};
  cat.insert(cat.end(), split.chunks.begin(), split.chunks.end());
  // cat joins the chunks in the order splitFile returned them; the joined bytes must again form a
  // sealed file that opens.
  const std::string joined = dir_.Write("joined.zip.p7m", testing::Output(cat)).string();
  for (const char* name : {"ec", "rsa"}) {
    std::string error;
    const std::string out = (dir_.path() / "opened.zip").string();
    ASSERT_TRUE(testing::OpensslDecrypt(joined, name, out, &error)) << error;
    EXPECT_TRUE(gleaner::testing::ReadFile(out) == plain_);
  }
}

TEST_F(SealFileTest, RefusesWithoutLeavingAnything) {
  const std::string path = writePlain(1000);
  fs::create_symlink(path, dir_.path() / "link.zip");
  const std::string empty = dir_.Write("empty.zip", "").string();
  std::stop_source stopped;
  // The stop is requested before SealFile runs, so sealing is stopped as soon as it checks the
  // token.
  stopped.request_stop();
  struct Case {
    const char* what;
    std::string plain;
    std::vector<std::string> recipients;
    std::stop_token stop;
    std::string error;
  };
  // The link and missing-file cases are matched on the system message alone. After every case the
  // folder is unchanged: no sealed file, and the link and the empty file are still there.
  const Case kCases[] = {
      {"no recipient", path, {}, {}, "seal " + path + ": no recipient"},
      {"interrupted", path, {"rsa"}, stopped.get_token(), "seal " + path + ": sealing interrupted"},
      {"a link", (dir_.path() / "link.zip").string(), {"rsa"}, {}, "not a regular file"},
      {"a missing file", (dir_.path() / "missing.zip").string(), {"rsa"}, {}, "No such file or directory"},
      {"an empty file", empty, {"rsa"}, {}, "seal " + empty + ": the file is empty: nothing to seal"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    SealOptions options;
    // A default-constructed token, as in the other cases, never reports a stop.
    options.stop = c.stop;
    Result<SealedFile> sealed = SealFile(c.plain, recipientsOf(c.recipients), options);
    ASSERT_FALSE(sealed.ok());
    EXPECT_TRUE(strings::Contains(sealed.status().message(), c.error)) << sealed.status().message();
    EXPECT_EQ(entries(),
              (std::vector<std::string>{"dump_20260102T030405_pid42.zip", "empty.zip", "link.zip"}));
  }
}

TEST_F(SealFileTest, RefusesABundleLargerThanGcmCanSeal) {
  // A sparse file: its size is what counts, and it is refused before anything is read.
  const std::string path = writePlain(0);
  // One byte over kMaxGcmPlainBytes is enough to be refused.
  fs::resize_file(path, static_cast<uintmax_t>(kMaxGcmPlainBytes) + 1);
  Result<SealedFile> sealed = SealFile(path, recipientsOf({"rsa"}));
  ASSERT_FALSE(sealed.ok());
  EXPECT_TRUE(strings::Contains(sealed.status().message(), "is larger than AES-GCM can seal"))
      << sealed.status().message();
  EXPECT_EQ(entries(), std::vector<std::string>{"dump_20260102T030405_pid42.zip"});
}

TEST(SealStreamTest, RefusesAnInputOfAnotherSizeThanStated) {
  // One stated size is below the real 1000 and one is above it, so both a longer and a shorter
  // input are caught.
  for (int64_t stated : {int64_t{999}, int64_t{1001}}) {
    testing::StringSource source(std::string(1000, 'x'));
    testing::StringSink sink;
    Result<int64_t> written = SealStream(source, stated, sink, recipientsOf({"rsa"}), {});
    ASSERT_FALSE(written.ok());
    EXPECT_TRUE(strings::StartsWith(written.status().message(), "the input gave "))
        << written.status().message();
  }
}

}  // namespace
}  // namespace gleaner::seal
