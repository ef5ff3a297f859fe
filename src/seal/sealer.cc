#include "seal/sealer.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/files.h"
#include "seal/openssl_handles.h"
#include "seal/sealed_check.h"

namespace gleaner::seal {
namespace {

constexpr uint32_t kSealedFileMode = 0600;

// The end of the BIO chain that OpenSSL writes the sealed structure into: it gathers the small
// writes of the streaming encoder (a chunk header, then up to 4 KiB of content) into blocks for
// the sink, and keeps the sink's first error, which OpenSSL would otherwise reduce to a failure.
struct SinkState {
  ByteSink* sink = nullptr;
  std::string pending;
  Status error;
  int64_t written = 0;

  bool Flush() {
    if (!error.ok()) return false;
    if (pending.empty()) return true;
    error = sink->Write(pending);
    written += static_cast<int64_t>(pending.size());
    pending.clear();
    return error.ok();
  }
};

int writeSink(BIO* bio, const char* data, size_t len, size_t* written) {
  auto* state = static_cast<SinkState*>(BIO_get_data(bio));
  if (state->pending.size() + len > kSealBlockSize && !state->Flush()) return 0;
  state->pending.append(data, len);
  *written = len;
  return 1;
}

long controlSink(BIO* bio, int cmd, long, void*) {
  if (cmd != BIO_CTRL_FLUSH) return 0;
  return static_cast<SinkState*>(BIO_get_data(bio))->Flush() ? 1 : 0;
}

// The method table of sink BIOs; built once and never changed.
const BIO_METHOD* sinkMethod() {
  static const BIO_METHOD* kMethod =
      NewEndpointBioMethod("gleaner sealed output", nullptr, writeSink, controlSink);
  return kMethod;
}

// The streaming encoder's BIOs above the sink, freed down to (not including) the sink.
class EncoderChain {
 public:
  EncoderChain(BIO* top, BIO* sink) : top_(top), sink_(sink) {}
  EncoderChain(const EncoderChain&) = delete;
  EncoderChain& operator=(const EncoderChain&) = delete;
  ~EncoderChain() {
    BIO* bio = top_;
    while (bio != nullptr && bio != sink_) {
      BIO* next = BIO_pop(bio);
      BIO_free(bio);
      bio = next;
    }
  }
  BIO* get() const { return top_; }

 private:
  BIO* top_;
  BIO* sink_;
};

// Adds the recipient info for `cert` with the key transport or agreement parameters above
// OpenSSL's defaults (PKCS #1 v1.5 and a SHA-1 KDF).
Status addRecipient(CMS_ContentInfo* cms, const Recipient& recipient) {
  X509Ptr cert = CertificateFromDer(recipient.der);
  CMS_RecipientInfo* info = cert ? CMS_add1_recipient_cert(cms, cert.get(), CMS_KEY_PARAM) : nullptr;
  EVP_PKEY_CTX* ctx = info ? CMS_RecipientInfo_get0_pkey_ctx(info) : nullptr;
  if (ctx == nullptr) return Status::Errorf("recipient {}: {}", recipient.subject, OpenSSLError("refused"));
  bool ok = true;
  if (CMS_RecipientInfo_type(info) == CMS_RECIPINFO_TRANS) {
    ok = EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) > 0 &&
         EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) > 0 &&
         EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) > 0;
  } else if (CMS_RecipientInfo_type(info) == CMS_RECIPINFO_AGREE) {
    ok = EVP_PKEY_CTX_set_ecdh_kdf_md(ctx, EVP_sha256()) > 0;
  }
  if (!ok) return Status::Errorf("recipient {}: {}", recipient.subject, OpenSSLError("parameters refused"));
  return Status::Ok();
}

Result<CmsPtr> envelopeFor(const std::vector<Recipient>& recipients, ContentCipher cipher) {
  const EVP_CIPHER* evp = cipher == ContentCipher::kAes256Gcm ? EVP_aes_256_gcm() : EVP_aes_256_cbc();
  CmsPtr cms(CMS_encrypt(nullptr, nullptr, evp, CMS_BINARY | CMS_STREAM | CMS_PARTIAL));
  if (!cms) return Status::Errorf("can't start the CMS structure: {}", OpenSSLError("unknown error"));
  for (const Recipient& r : recipients) {
    if (Status s = addRecipient(cms.get(), r); !s.ok()) return s;
  }
  return cms;
}

// The first error of the encoder: the sink's own when it failed, else OpenSSL's.
Status encoderError(const SinkState& state, std::string_view what) {
  if (!state.error.ok()) return state.error;
  return Status::Errorf("{}: {}", what, OpenSSLError("unknown error"));
}

// Feeds `plain` through the encoder; returns the bytes read.
Result<int64_t> feed(ByteSource& plain, BIO* encoder, const SinkState& state, const SealOptions& options,
                     int64_t limit) {
  std::vector<char> block(kSealBlockSize);
  int64_t total = 0;
  while (true) {
    if (options.stop.stop_requested()) return Status::Make(Status::Kind::kInterrupted, "sealing interrupted");
    Result<size_t> n = plain.Read(block.data(), block.size());
    if (!n.ok()) return n.status();
    if (*n == 0) return total;
    total += static_cast<int64_t>(*n);
    if (total > limit) return Status::Errorf("the input gave more than {} bytes", limit);
    size_t written = 0;
    if (BIO_write_ex(encoder, block.data(), *n, &written) != 1 || written != *n)
      return encoderError(state, "encryption failed");
  }
}

// The temporary file of the sealed file as a sink.
class AtomicFileSink : public ByteSink {
 public:
  explicit AtomicFileSink(platform::AtomicFile& file) : file_(file) {}
  Status Write(std::string_view data) override { return file_.Write(data); }

 private:
  platform::AtomicFile& file_;
};

}  // namespace

Result<int64_t> SealStream(ByteSource& plain, int64_t plain_size, ByteSink& out,
                           const std::vector<Recipient>& recipients, const SealOptions& options) {
  ERR_clear_error();
  if (recipients.empty()) return Status::Error("no recipient");
  // The streaming encoder writes nothing at all for empty content under GCM (nor does
  // `openssl cms -stream`); a bundle is never empty, so an empty file is refused.
  if (plain_size == 0) return Status::Error("the file is empty: nothing to seal");
  if (options.cipher == ContentCipher::kAes256Gcm && plain_size > kMaxGcmPlainBytes)
    return Status::Errorf("the bundle of {} bytes is larger than AES-GCM can seal ({} bytes)", plain_size,
                          kMaxGcmPlainBytes);
  Result<CmsPtr> cms = envelopeFor(recipients, options.cipher);
  if (!cms.ok()) return cms.status();

  SinkState state;
  state.sink = &out;
  const BIO_METHOD* method = sinkMethod();
  BioPtr sink(method ? BIO_new(method) : nullptr);
  if (!sink) return Status::Errorf("can't make the output: {}", OpenSSLError("out of memory"));
  BIO_set_data(sink.get(), &state);
  // The encoder writes the structure's start (with the recipient infos) at once, then one chunk
  // per piece of content, and its end (the MAC) when flushed.
  EncoderChain encoder(
      BIO_new_NDEF(sink.get(), reinterpret_cast<ASN1_VALUE*>(cms->get()), ASN1_ITEM_rptr(CMS_ContentInfo)),
      sink.get());
  if (encoder.get() == nullptr) return encoderError(state, "can't start the encryption");

  Result<int64_t> fed = feed(plain, encoder.get(), state, options, plain_size);
  if (!fed.ok()) return fed.status();
  if (*fed != plain_size) return Status::Errorf("the input gave {} bytes, not {}", *fed, plain_size);
  if (BIO_flush(encoder.get()) != 1 || !state.error.ok())
    return encoderError(state, "can't end the encryption");
  if (!state.Flush()) return state.error;
  return state.written;
}

Result<SealedFile> SealFile(const std::string& plain_path, const std::vector<Recipient>& recipients,
                            const SealOptions& options) {
  const std::string context = "seal " + plain_path;
  Result<platform::File> plain = platform::File::OpenRegularForRead(plain_path);
  if (!plain.ok()) return plain.status().Wrap(context);
  Result<platform::FileStat> stat = plain->Stat();
  if (!stat.ok()) return stat.status().Wrap(context);

  const std::string target = plain_path + std::string(kSealedSuffix);
  Result<platform::AtomicFile> file = platform::AtomicFile::Create(target, kSealedFileMode);
  if (!file.ok()) return file.status().Wrap(context);
  AtomicFileSink file_sink(*file);
  std::unique_ptr<ByteSink> wrapped = options.wrap_output ? options.wrap_output(file_sink) : nullptr;
  FileSource source(*plain);
  Result<int64_t> written =
      SealStream(source, stat->size, wrapped ? *wrapped : file_sink, recipients, options);
  if (!written.ok()) return written.status().Wrap(context);

  Result<platform::File> back = platform::File::OpenRegularForRead(file->temp_path());
  if (!back.ok()) return back.status().Wrap(context);
  FileSource sealed(*back);
  Result<int64_t> verified = VerifySealed(sealed, options.cipher, stat->size, recipients);
  if (!verified.ok()) return verified.status().Wrap(context + ": the sealed file does not verify");
  if (*verified != *written)
    return Status::Errorf("{}: the sealed file holds {} bytes, {} were written", context, *verified,
                          *written);
  if (Status committed = file->Commit(); !committed.ok()) return committed.Wrap(context);
  return SealedFile{target, stat->size, *verified};
}

}  // namespace gleaner::seal
