/*
 * Checks a freshly sealed file against what sealing should have produced, without opening it.
 * VerifySealed has the EnvelopeReader read the header, then checks the structure type and the
 * content algorithm against the chosen cipher. Next, checkRecipients has OpenSSL parse the
 * recipients' part and matches its recipient infos against the given certificates. The content is
 * then streamed to its end, and its size and the GCM MAC length are checked. The result is the
 * reader's offset, the total bytes consumed.
 */
#include "seal/sealed_check.h"

#include <openssl/objects.h>

#include "seal/envelope_reader.h"
#include "seal/openssl_handles.h"

namespace gleaner::seal {
namespace {

// The GCM tag length that a sealed AuthEnvelopedData must carry.
constexpr size_t kMacBytes = 16;

// Decodes a DER AlgorithmIdentifier and returns its NID; input that does not parse gives
// NID_undef, which never equals the expected cipher and so is reported as a mismatch.
int algorithmNid(const std::string& encoded) {
  const auto* p = reinterpret_cast<const unsigned char*>(encoded.data());
  X509_ALGOR* algorithm = d2i_X509_ALGOR(nullptr, &p, static_cast<long>(encoded.size()));
  if (algorithm == nullptr) return NID_undef;
  const ASN1_OBJECT* oid = nullptr;
  X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
  int nid = OBJ_obj2nid(oid);
  X509_ALGOR_free(algorithm);
  return nid;
}

std::string nidName(int nid) {
  const char* name = OBJ_nid2sn(nid);
  return name != nullptr ? name : "unknown";
}

// Whether the recipient info `ri` is the one for `cert`.
bool addressedTo(CMS_RecipientInfo* ri, X509* cert) {
  // Key transport infos name one recipient; key agreement infos hold a list of encrypted keys, any
  // of which may match; every other kind of info is treated as not addressed to anyone.
  switch (CMS_RecipientInfo_type(ri)) {
    case CMS_RECIPINFO_TRANS:
      return CMS_RecipientInfo_ktri_cert_cmp(ri, cert) == 0;
    case CMS_RECIPINFO_AGREE: {
      STACK_OF(CMS_RecipientEncryptedKey)* keys = CMS_RecipientInfo_kari_get0_reks(ri);
      for (int i = 0; i < sk_CMS_RecipientEncryptedKey_num(keys); ++i) {
        if (CMS_RecipientEncryptedKey_cert_cmp(sk_CMS_RecipientEncryptedKey_value(keys, i), cert) == 0)
          return true;
      }
      return false;
    }
    default:
      return false;
  }
}

// The recipients' part, parsed by OpenSSL as the receiving end will parse it.
Status checkRecipients(const EnvelopeReader& reader, const std::vector<Recipient>& recipients) {
  CmsPtr cms = CmsFromBer(reader.skeleton());
  if (!cms)
    return Status::Errorf("OpenSSL can't parse the recipients' part: {}", OpenSSLError("unknown error"));
  const ASN1_OBJECT* content_type = CMS_get0_eContentType(cms.get());
  if (OBJ_obj2nid(content_type) != NID_pkcs7_data)
    return Status::Errorf("the content type is {}, not data", nidName(OBJ_obj2nid(content_type)));
  STACK_OF(CMS_RecipientInfo)* infos = CMS_get0_RecipientInfos(cms.get());
  int count = sk_CMS_RecipientInfo_num(infos);
  // Equal counts plus a match for each recipient rule out extra infos: two recipients with three
  // infos fail here with "3 recipient infos for 2 recipients".
  if (count != static_cast<int>(recipients.size()))
    return Status::Errorf("{} recipient infos for {} recipients", count, recipients.size());
  for (const Recipient& r : recipients) {
    // The certificate is rebuilt from its DER so that OpenSSL can compare its issuer and serial
    // number with each info.
    X509Ptr cert = CertificateFromDer(r.der);
    if (!cert) return Status::Errorf("the certificate of {} can't be read", r.subject);
    bool found = false;
    for (int i = 0; i < count && !found; ++i)
      found = addressedTo(sk_CMS_RecipientInfo_value(infos, i), cert.get());
    if (!found) return Status::Errorf("no recipient info for {}", r.subject);
  }
  return Status::Ok();
}

}  // namespace

int64_t EncryptedSize(ContentCipher cipher, int64_t plain_size) {
  if (cipher == ContentCipher::kAes256Gcm) return plain_size;
  // CBC padding always adds 1 to 16 bytes, so 32 plain bytes give 48, 33 give 48, and 0 give 16.
  return (plain_size / 16 + 1) * 16;
}

Result<int64_t> VerifySealed(ByteSource& sealed, ContentCipher cipher, int64_t plain_size,
                             const std::vector<Recipient>& recipients) {
  EnvelopeReader reader(sealed);
  if (Status s = reader.ReadHeader(); !s.ok()) return s;
  const bool gcm = cipher == ContentCipher::kAes256Gcm;
  // GCM must arrive as AuthEnvelopedData and CBC as EnvelopedData.
  const EnvelopeType type = gcm ? EnvelopeType::kAuthEnveloped : EnvelopeType::kEnveloped;
  if (reader.type() != type)
    return Status::Errorf(
        "the structure is {}, not {}",
        reader.type() == EnvelopeType::kAuthEnveloped ? "AuthEnvelopedData" : "EnvelopedData",
        gcm ? "AuthEnvelopedData" : "EnvelopedData");
  const int algorithm = algorithmNid(reader.content_algorithm());
  const int expected_algorithm = gcm ? NID_aes_256_gcm : NID_aes_256_cbc;
  if (algorithm != expected_algorithm)
    return Status::Errorf("the content encryption is {}, not {}", nidName(algorithm),
                          nidName(expected_algorithm));
  if (Status s = checkRecipients(reader, recipients); !s.ok()) return s;

  // The content is drained and discarded, so that the content size, the MAC and the offset checked
  // below have all been read.
  std::vector<char> buf(kSealBlockSize);
  while (true) {
    Result<size_t> n = reader.ReadContent(buf.data(), buf.size());
    if (!n.ok()) return n.status();
    if (*n == 0) break;
  }
  const int64_t expected_size = EncryptedSize(cipher, plain_size);
  if (reader.content_size() != expected_size)
    return Status::Errorf("the encrypted content is {} bytes, not {}", reader.content_size(), expected_size);
  if (gcm && reader.mac().size() != kMacBytes)
    return Status::Errorf("the MAC is {} bytes, not {}", reader.mac().size(), kMacBytes);
  // SealFile compares this with the bytes SealStream reported as written.
  return reader.offset();
}

}  // namespace gleaner::seal
