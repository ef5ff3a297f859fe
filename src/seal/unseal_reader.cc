#include "seal/unseal_reader.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <climits>
#include <optional>

#include "platform/files.h"
#include "seal/envelope_reader.h"
#include "seal/openssl_handles.h"

namespace gleaner::seal {

struct UnsealReader::State {
  std::string path;
  std::optional<platform::File> file;
  std::optional<FileSource> source;
  std::optional<EnvelopeReader> envelope;
  CmsPtr cms;
  BIO* chain = nullptr;              // the decrypting BIO on top of the content BIO; owns both
  EVP_CIPHER_CTX* cipher = nullptr;  // inside the chain
  BIO* cipher_bio = nullptr;
  Status content_error;  // the content BIO's failure, which OpenSSL reduces to an end
  Status error;          // the first failure, kept for every later Read
  bool done = false;

  ~State() {
    if (chain != nullptr) BIO_free_all(chain);
  }
};

namespace {

using State = UnsealReader::State;

// The content BIO hands OpenSSL the encrypted content as the envelope reader finds it; at its end,
// with the MAC that follows the content now read, it gives the decrypting cipher the real tag
// (the structure OpenSSL parsed held a placeholder) before the cipher checks it.
int readContent(BIO* bio, char* buf, size_t size, size_t* read) {
  auto* state = static_cast<State*>(BIO_get_data(bio));
  Result<size_t> n = state->envelope->ReadContent(buf, size);
  if (!n.ok()) {
    state->content_error = n.status();
    return 0;
  }
  if (*n > 0) {
    *read = *n;
    return 1;
  }
  const std::string& mac = state->envelope->mac();
  if (state->envelope->type() == EnvelopeType::kAuthEnveloped &&
      EVP_CIPHER_CTX_ctrl(state->cipher, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(mac.size()),
                          const_cast<char*>(mac.data())) <= 0) {
    state->content_error = Status::Errorf("the MAC can't be used: {}", OpenSSLError("refused"));
  }
  return 0;
}

long controlContent(BIO*, int, long, void*) { return 0; }

const BIO_METHOD* contentMethod() {
  static const BIO_METHOD* kMethod =
      NewEndpointBioMethod("gleaner sealed content", readContent, nullptr, controlContent);
  return kMethod;
}

// A key protected by a passphrase is refused rather than asked for on the terminal.
int noPassphrase(char*, int, int, void*) { return -1; }

Result<PkeyPtr> loadKey(const std::string& path) {
  Result<std::string> text = platform::ReadSmallRegularFile(path, kMaxKeyFileBytes);
  if (!text.ok()) return text.status();
  BioPtr bio = ReadingBio(*text);
  PkeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr) : nullptr);
  OPENSSL_cleanse(text->data(), text->size());
  if (!key)
    return Status::Errorf("the private key {} can't be read (PEM without a passphrase): {}", path,
                          OpenSSLError("no key"));
  return key;
}

Result<X509Ptr> loadCertificate(const std::string& path) {
  Result<std::string> text = platform::ReadSmallRegularFile(path, kMaxKeyFileBytes);
  if (!text.ok()) return text.status();
  BioPtr bio = ReadingBio(*text);
  X509Ptr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, noPassphrase, nullptr) : nullptr);
  if (!cert)
    return Status::Errorf("the certificate {} can't be read: {}", path, OpenSSLError("no certificate"));
  return cert;
}

// Gives the parsed structure the content key that `key` opens.
Status openContentKey(CMS_ContentInfo* cms, EVP_PKEY* key, X509* cert) {
  // The structure OpenSSL parsed holds an empty content, so that this call, which only sets the
  // flags, accepts it. Reporting decryption failures is safe here: nobody else sees them.
  if (CMS_decrypt(cms, nullptr, nullptr, nullptr, nullptr, CMS_DEBUG_DECRYPT) != 1)
    return Status::Errorf("the bundle can't be opened: {}", OpenSSLError("unknown error"));
  if (CMS_decrypt_set1_pkey_and_peer(cms, key, cert, nullptr) != 1)
    return Status::Errorf("the key opens none of the bundle's recipient infos: {}", OpenSSLError("no match"));
  return Status::Ok();
}

Status startDecryption(State& state) {
  const BIO_METHOD* method = contentMethod();
  BIO* content = method ? BIO_new(method) : nullptr;
  if (content == nullptr) return Status::Errorf("can't read the content: {}", OpenSSLError("out of memory"));
  BIO_set_data(content, &state);
  state.chain = CMS_dataInit(state.cms.get(), content);
  if (state.chain == nullptr) {
    BIO_free(content);
    return Status::Errorf("can't start the decryption: {}", OpenSSLError("unknown error"));
  }
  state.cipher_bio = BIO_find_type(state.chain, BIO_TYPE_CIPHER);
  if (state.cipher_bio == nullptr || BIO_get_cipher_ctx(state.cipher_bio, &state.cipher) != 1 ||
      state.cipher == nullptr)
    return Status::Error("can't start the decryption: no cipher");
  return Status::Ok();
}

Status open(State& state, const std::string& key_path, const std::string& certificate_path) {
  Result<platform::File> file = platform::File::OpenRegularForRead(state.path);
  if (!file.ok()) return file.status();
  state.file.emplace(std::move(*file));
  state.source.emplace(*state.file);
  state.envelope.emplace(*state.source);
  if (Status s = state.envelope->ReadHeader(); !s.ok()) return s;
  state.cms = CmsFromBer(state.envelope->skeleton());
  if (!state.cms)
    return Status::Errorf("OpenSSL can't parse the recipients' part: {}", OpenSSLError("unknown error"));

  Result<PkeyPtr> key = loadKey(key_path);
  if (!key.ok()) return key.status();
  X509Ptr cert;
  if (!certificate_path.empty()) {
    Result<X509Ptr> loaded = loadCertificate(certificate_path);
    if (!loaded.ok()) return loaded.status();
    cert = std::move(*loaded);
  }
  if (Status s = openContentKey(state.cms.get(), key->get(), cert.get()); !s.ok()) return s;
  return startDecryption(state);
}

}  // namespace

UnsealReader::UnsealReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
UnsealReader::~UnsealReader() = default;

Result<std::unique_ptr<UnsealReader>> UnsealReader::Open(const std::string& sealed_path,
                                                         const std::string& key_path,
                                                         const std::string& certificate_path) {
  ERR_clear_error();
  auto state = std::make_unique<State>();
  state->path = sealed_path;
  if (Status s = open(*state, key_path, certificate_path); !s.ok())
    return s.Wrap("open sealed bundle " + sealed_path);
  return std::unique_ptr<UnsealReader>(new UnsealReader(std::move(state)));
}

Result<size_t> UnsealReader::Read(char* buf, size_t size) {
  State& state = *state_;
  if (!state.error.ok()) return state.error;
  if (state.done || size == 0) return size_t{0};
  int n = BIO_read(state.chain, buf, static_cast<int>(std::min<size_t>(size, INT_MAX)));
  if (n > 0 && state.content_error.ok()) return static_cast<size_t>(n);
  const std::string context = "read sealed bundle " + state.path;
  if (!state.content_error.ok()) {
    state.error = state.content_error.Wrap(context);
  } else if (BIO_get_cipher_status(state.cipher_bio) != 1 || n < 0) {
    state.error =
        state.envelope->type() == EnvelopeType::kAuthEnveloped
            ? Status::Errorf("{}: the content does not authenticate (altered or damaged)", context)
            : Status::Errorf("{}: the content does not decrypt: {}", context, OpenSSLError("bad padding"));
  }
  ERR_clear_error();
  if (!state.error.ok()) return state.error;
  state.done = true;
  return size_t{0};
}

}  // namespace gleaner::seal
