/*
 * Walks a BER stream one element at a time through a 64 KiB window over the source, keeping
 * offset_ as the count of bytes consumed so that each error can name a byte position. ReadHeader
 * opens the four outer containers as Frames on outer_, copies the elements before the encrypted
 * content whole under one byte budget, and rebuilds them into skeleton_ with indefinite lengths.
 * ReadContent then streams the octet-string pieces of the content, tracked by content_ and
 * piece_left_. When they run out it calls readTrailer, which closes the frames in reverse order
 * and requires the source to end there. ReadHeader must succeed before ReadContent is called.
 */
#include "seal/envelope_reader.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include <algorithm>
#include <cstring>

#include "seal/openssl_handles.h"

namespace gleaner::seal {
namespace {

// The window size. fill is only asked for a few bytes at once, at most ten for a header with eight
// length octets, so the window always has room for them.
constexpr size_t kBufferSize = 64 << 10;
// The exclusive cap on definite lengths; readHeader enforces it.
constexpr int64_t kMaxLength = int64_t{1} << 62;
// Bounds the depth of the content_ stack in startPiece. It is separate from kMaxEnvelopeDepth,
// which only copyContents uses.
constexpr size_t kMaxNestedPieces = 8;  // constructed octet strings inside the encrypted content
// A trailer octet string that is empty or longer than this is refused as a MAC.
constexpr size_t kMaxMacBytes = 64;

// Whole identifier octets, compared with the tag byte readHeader returns. High tag numbers are
// refused, so one byte always identifies an element.
constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kSet = 0x31;
constexpr uint8_t kInteger = 0x02;
constexpr uint8_t kOid = 0x06;
constexpr uint8_t kOctetString = 0x04;
constexpr uint8_t kConstructed = 0x20;  // the bit of a constructed encoding
constexpr uint8_t kContext0 = 0x80;     // [0] IMPLICIT, primitive
constexpr uint8_t kContext0Constructed = 0xa0;
constexpr uint8_t kContext1Constructed = 0xa1;
constexpr uint8_t kContext2Constructed = 0xa2;

// An encoded object identifier: its OpenSSL number (NID_undef when unknown or unreadable) and its
// name for messages ("pkcs7-signedData", or the dotted form).
struct Oid {
  int nid = NID_undef;
  std::string name = "unreadable";
};

// Takes the whole element as readElement returns it, tag and length included, which is what
// d2i_ASN1_OBJECT parses. On a parse failure the defaults stay, so ReadHeader's switch refuses it
// with the name "unreadable".
Oid oidOf(const std::string& encoded) {
  Oid oid;
  const auto* p = reinterpret_cast<const unsigned char*>(encoded.data());
  ASN1_OBJECT* obj = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(encoded.size()));
  if (obj == nullptr) return oid;
  char text[128] = "";
  OBJ_obj2txt(text, sizeof text, obj, 0);
  oid.nid = OBJ_obj2nid(obj);
  oid.name = text;
  ASN1_OBJECT_free(obj);
  return oid;
}

// The budget of a part held in memory ran out (readElement names the part).
Status tooLarge() { return Status::Make(Status::Kind::kTooLarge, "too large"); }

}  // namespace

EnvelopeReader::EnvelopeReader(ByteSource& source) : source_(source), buf_(kBufferSize) {}

// Makes at least `want` bytes available after pos_ unless the source has ended. Even on success
// there may be fewer, so callers check len_ - pos_ themselves. Unread bytes are first moved to the
// front so the whole window behind them can be refilled.
Status EnvelopeReader::fill(size_t want) {
  if (len_ - pos_ >= want || eof_) return Status::Ok();
  if (pos_ > 0) {
    std::memmove(buf_.data(), buf_.data() + pos_, len_ - pos_);
    len_ -= pos_;
    pos_ = 0;
  }
  while (len_ < want && !eof_) {
    Result<size_t> n = source_.Read(buf_.data() + len_, buf_.size() - len_);
    if (!n.ok()) return n.status();
    // A read of zero bytes marks the end, and the loop then stops even if fewer than `want` bytes
    // arrived.
    if (*n == 0) eof_ = true;
    len_ += *n;
  }
  return Status::Ok();
}

// Looks `at` bytes ahead without consuming anything. offset_ is unchanged, so a caller can peek at
// a tag and then choose which reader takes the element.
Result<uint8_t> EnvelopeReader::peekByte(size_t at) {
  if (Status s = fill(at + 1); !s.ok()) return s;
  if (len_ - pos_ <= at) return Status::Error("the structure ends early");
  return static_cast<uint8_t>(buf_[pos_ + at]);
}

// Consumes `n` bytes in window-sized steps, so elements longer than the window pass through. The
// bytes are appended to `out` unless it is null, and each step advances offset_.
Status EnvelopeReader::take(size_t n, std::string* out) {
  while (n > 0) {
    if (Status s = fill(1); !s.ok()) return s;
    size_t got = std::min(n, len_ - pos_);
    if (got == 0) return Status::Error("the structure ends early");
    if (out != nullptr) out->append(buf_.data() + pos_, got);
    pos_ += got;
    offset_ += static_cast<int64_t>(got);
    n -= got;
  }
  return Status::Ok();
}

// Peeks first and consumes nothing until the whole header is valid, then keeps the tag and length
// octets in `encoded`. Example: 30 82 01 00 reads as a constructed SEQUENCE of length 256 with a
// 4-byte header, and 30 80 reads as indefinite. 04 80 is refused, because only a constructed
// element may be indefinite.
Result<EnvelopeReader::Header> EnvelopeReader::readHeader() {
  const int64_t at = offset_;
  Result<uint8_t> tag = peekByte(0);
  if (!tag.ok()) return tag.status();
  // When the low five bits are all set, the tag number follows in further octets, which this
  // reader does not parse.
  if ((*tag & 0x1f) == 0x1f) return Status::Errorf("a tag above 30 at byte {} is not supported", at);
  Result<uint8_t> first = peekByte(1);
  if (!first.ok()) return first.status();
  Header h;
  h.tag = *tag;
  size_t header_size = 2;
  if (*first == 0x80) {
    if (!h.constructed()) return Status::Errorf("bad length at byte {}", at);
    h.indefinite = true;
  } else if (*first < 0x80) {
    h.length = *first;
  } else {
    size_t digits = *first & 0x7f;
    // Up to eight length octets are accepted. 0xff and any other count above 8 is refused.
    if (digits > 8) return Status::Errorf("bad length at byte {}", at);
    for (size_t i = 0; i < digits; ++i) {
      Result<uint8_t> d = peekByte(2 + i);
      if (!d.ok()) return d.status();
      // Checked before the shift: a length still below 2^54 stays below 2^62 after it. A longer
      // length is refused rather than wrapped.
      if (h.length >= kMaxLength >> 8) return Status::Errorf("bad length at byte {}", at);
      h.length = (h.length << 8) | *d;
    }
    header_size += digits;
  }
  if (Status s = take(header_size, &h.encoded); !s.ok()) return s;
  return h;
}

// Called right after readHeader, so offset_ is at the first content byte and a definite element
// ends `length` bytes later. An indefinite element ends at its end-of-contents octets instead, and
// its end field goes unused.
Result<EnvelopeReader::Frame> EnvelopeReader::enter(const Header& h) {
  if (!h.constructed())
    return Status::Errorf("a primitive element where a constructed one belongs, before byte {}", offset_);
  return Frame{h.indefinite, offset_ + h.length};
}

// For a definite frame this only compares offsets and consumes nothing; being past the end means a
// child's length crossed its container's. For an indefinite frame it consumes the two zero octets
// when they come next, so a true answer has always moved past the end.
Result<bool> EnvelopeReader::closes(const Frame& frame) {
  if (!frame.indefinite) {
    if (offset_ > frame.end) return Status::Errorf("an element overruns its container at byte {}", frame.end);
    return offset_ == frame.end;
  }
  Result<uint8_t> a = peekByte(0);
  if (!a.ok()) return a.status();
  Result<uint8_t> b = peekByte(1);
  if (!b.ok()) return b.status();
  if (*a != 0 || *b != 0) return false;
  if (Status s = take(2, nullptr); !s.ok()) return s;
  return true;
}

// Appends an element's contents to `out`, charging `budget`. A definite length is taken as raw
// bytes with one charge. An indefinite one is walked child by child: each child's header is
// charged and copied before its contents, and the end-of-contents octets are written back so that
// `out` stays a valid encoding. Only indefinite children recurse further, so only they can reach
// the depth limit.
Status EnvelopeReader::copyContents(const Header& h, std::string* out, size_t* budget, int depth) {
  if (!h.indefinite) {
    if (static_cast<uint64_t>(h.length) > *budget) return tooLarge();
    *budget -= static_cast<size_t>(h.length);
    return take(static_cast<size_t>(h.length), out);
  }
  if (depth >= kMaxEnvelopeDepth)
    return Status::Errorf("nesting deeper than {} at byte {}", kMaxEnvelopeDepth, offset_);
  // An indefinite frame needs no end offset, because closes looks only for the two zero octets.
  Frame frame{true, 0};
  while (true) {
    Result<bool> end = closes(frame);
    if (!end.ok()) return end.status();
    if (*end) {
      out->append(2, '\0');
      return Status::Ok();
    }
    Result<Header> child = readHeader();
    if (!child.ok()) return child.status();
    if (child->encoded.size() > *budget) return tooLarge();
    *budget -= child->encoded.size();
    out->append(child->encoded);
    if (Status s = copyContents(*child, out, budget, depth + 1); !s.ok()) return s;
  }
}

// Returns the element whole, header included, as skeleton_ and oidOf need it. The caller shares
// `budget` across several elements, so a large one can make a later one fail. A budget failure is
// renamed after `what` so the message names the part that was too large.
Result<std::string> EnvelopeReader::readElement(uint8_t tag, size_t* budget, const char* what) {
  const int64_t at = offset_;
  Result<Header> h = readHeader();
  if (!h.ok()) return h.status();
  if (h->tag != tag) return Status::Errorf("not a CMS enveloped structure: no {} at byte {}", what, at);
  std::string out = h->encoded;
  Status copied = copyContents(*h, &out, budget, 0);
  if (copied.Is(Status::Kind::kTooLarge))
    return Status::Make(Status::Kind::kTooLarge, fmt::format("the {} is too large", what));
  if (!copied.ok()) return copied;
  return out;
}

// Opens a container without copying it: only a frame is pushed on outer_, and later calls read its
// contents. By the time the encrypted content begins, outer_ must hold the four frames listed in
// the header, because readTrailer closes them in reverse order.
Status EnvelopeReader::enterOuter(uint8_t tag, const char* what) {
  const int64_t at = offset_;
  Result<Header> h = readHeader();
  if (!h.ok()) return h.status();
  if (h->tag != tag) return Status::Errorf("not a CMS enveloped structure: no {} at byte {}", what, at);
  Result<Frame> frame = enter(*h);
  if (!frame.ok()) return frame.status();
  outer_.push_back(*frame);
  return Status::Ok();
}

// Requires the innermost open container to end here. Anything left in it is an error, not skipped.
Status EnvelopeReader::closeOuter(const char* what) {
  Result<bool> end = closes(outer_.back());
  if (!end.ok()) return end.status();
  if (!*end) return Status::Errorf("unexpected data at the end of {} at byte {}", what, offset_);
  outer_.pop_back();
  return Status::Ok();
}

Status EnvelopeReader::ReadHeader() {
  // One budget covers everything copied before the encrypted content.
  size_t budget = kMaxEnvelopeHeaderBytes;
  if (Status s = enterOuter(kSequence, "ContentInfo sequence"); !s.ok()) return s;
  Result<std::string> type = readElement(kOid, &budget, "content type");
  if (!type.ok()) return type.status();
  const Oid oid = oidOf(*type);
  // Only the two enveloped content types go on. Any other is refused by name, including an
  // unreadable identifier, which has NID_undef.
  switch (oid.nid) {
    case NID_id_smime_ct_authEnvelopedData:
      type_ = EnvelopeType::kAuthEnveloped;
      break;
    case NID_pkcs7_enveloped:
      type_ = EnvelopeType::kEnveloped;
      break;
    default:
      return Status::Errorf("not a CMS enveloped structure: its content type is {}", oid.name);
  }
  if (Status s = enterOuter(kContext0Constructed, "content"); !s.ok()) return s;
  if (Status s = enterOuter(kSequence, "enveloped data sequence"); !s.ok()) return s;
  // Reopens the ContentInfo, its [0] and the enveloped sequence with indefinite lengths (0x80
  // after each tag). The skeleton can then be closed later with end-of-contents octets, without
  // knowing any length.
  skeleton_ = "\x30\x80" + *type + "\xa0\x80\x30\x80";

  Result<std::string> version = readElement(kInteger, &budget, "version");
  if (!version.ok()) return version.status();
  skeleton_ += *version;
  Result<uint8_t> next = peekByte(0);
  if (!next.ok()) return next.status();
  // The optional originator information is the only element whose presence is decided by peeking
  // at its tag. The version, the recipients and the encrypted content information must follow in
  // that order.
  if (*next == kContext0Constructed) {
    Result<std::string> originator = readElement(kContext0Constructed, &budget, "originator information");
    if (!originator.ok()) return originator.status();
    skeleton_ += *originator;
  }
  Result<std::string> recipients = readElement(kSet, &budget, "recipient information");
  if (!recipients.ok()) return recipients.status();
  skeleton_ += *recipients;

  if (Status s = enterOuter(kSequence, "encrypted content information"); !s.ok()) return s;
  Result<std::string> content_type = readElement(kOid, &budget, "encrypted content type");
  if (!content_type.ok()) return content_type.status();
  Result<std::string> algorithm = readElement(kSequence, &budget, "content encryption algorithm");
  if (!algorithm.ok()) return algorithm.status();
  content_algorithm_ = *algorithm;
  // The empty content is encoded constructed: OpenSSL 3.0 does not take an empty primitive one
  // inside an indefinite-length sequence.
  skeleton_ += "\x30\x80" + *content_type + *algorithm + std::string("\xa0\x80\x00\x00\x00\x00", 6);
  if (type_ == EnvelopeType::kAuthEnveloped) skeleton_ += std::string("\x04\x10", 2) + std::string(16, '\0');
  // These six zero octets close, in order, the enveloped sequence, the [0] and the ContentInfo.
  // Any attribute sets the trailer holds are not added to the skeleton.
  skeleton_.append(6, '\0');

  // If the encrypted content information closes right after its algorithm, the content is detached
  // and there is nothing to stream.
  Result<bool> detached = closes(outer_.back());
  if (!detached.ok()) return detached.status();
  if (*detached) return Status::Error("the encrypted content is missing (detached)");
  const int64_t at = offset_;
  Result<Header> content = readHeader();
  if (!content.ok()) return content.status();
  // Masking the constructed bit accepts both [0] primitive (0x80) and [0] constructed (0xa0).
  if ((content->tag & ~kConstructed) != kContext0)
    return Status::Errorf("not a CMS enveloped structure: no encrypted content at byte {}", at);
  return startPiece(*content);
}

// A primitive piece sets how many bytes ReadContent may hand out before the next header. A
// constructed one, either the [0] itself or a nested octet string, is pushed on content_ for
// nextContentPiece to walk. A primitive [0] never touches content_, so once its bytes are out the
// stack is already empty and the content is over.
Status EnvelopeReader::startPiece(const Header& h) {
  if (!h.constructed()) {
    piece_left_ = h.length;
    return Status::Ok();
  }
  if (content_.size() >= kMaxNestedPieces)
    return Status::Errorf("the encrypted content nests deeper than {} at byte {}", kMaxNestedPieces, offset_);
  Result<Frame> frame = enter(h);
  if (!frame.ok()) return frame.status();
  content_.push_back(*frame);
  return Status::Ok();
}

// Moves to the next primitive octet string that has bytes in it, popping each container that has
// ended on the way. Empty pieces are skipped and nested constructed ones are entered. `done` is
// set only when the last container has closed and is left untouched otherwise, so callers start it
// at false.
Status EnvelopeReader::nextContentPiece(bool* done) {
  while (!content_.empty()) {
    Result<bool> end = closes(content_.back());
    if (!end.ok()) return end.status();
    if (*end) {
      content_.pop_back();
      continue;
    }
    const int64_t at = offset_;
    Result<Header> h = readHeader();
    if (!h.ok()) return h.status();
    // The constructed bit is masked, so both 0x04 and 0x24 pass.
    if ((h->tag & ~kConstructed) != kOctetString)
      return Status::Errorf("unexpected element in the encrypted content at byte {}", at);
    if (Status s = startPiece(*h); !s.ok()) return s;
    if (piece_left_ > 0) return Status::Ok();
  }
  *done = true;
  return Status::Ok();
}

// Returns at most what is buffered and left of the current piece, so a call may return fewer than
// `size` bytes while more content follows; only 0 means the end. Example: with 100 bytes left in
// the piece, 40 buffered and a size of 4096, it returns 40. The trailer is read, and its errors
// surface, on the call that finds no piece left. Later calls, and any call with a size of 0,
// return 0 without reading.
Result<size_t> EnvelopeReader::ReadContent(char* buf, size_t size) {
  if (content_done_ || size == 0) return size_t{0};
  while (piece_left_ == 0) {
    bool done = false;
    if (Status s = nextContentPiece(&done); !s.ok()) return s;
    if (done) {
      if (Status s = readTrailer(); !s.ok()) return s;
      content_done_ = true;
      return size_t{0};
    }
  }
  // Refills the window when the piece continues past what is buffered.
  if (Status s = fill(1); !s.ok()) return s;
  size_t n = std::min(len_ - pos_,
                      static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(piece_left_), size)));
  if (n == 0) return Status::Error("the structure ends early");
  std::memcpy(buf, buf_.data() + pos_, n);
  pos_ += n;
  offset_ += static_cast<int64_t>(n);
  piece_left_ -= static_cast<int64_t>(n);
  content_size_ += static_cast<int64_t>(n);
  return n;
}

// Runs once, when the content stack has emptied and outer_ still holds all four frames. It closes
// the encrypted content information, then reads the rest of the enveloped sequence. The attribute
// sets [1] and [2] are read under their own budget and dropped, and for authenticated data one
// octet string is taken as the MAC.
Status EnvelopeReader::readTrailer() {
  if (Status s = closeOuter("the encrypted content information"); !s.ok()) return s;
  size_t budget = kMaxEnvelopeTrailerBytes;
  const bool authenticated = type_ == EnvelopeType::kAuthEnveloped;
  while (true) {
    Result<bool> end = closes(outer_.back());
    if (!end.ok()) return end.status();
    if (*end) break;
    const int64_t at = offset_;
    Result<uint8_t> tag = peekByte(0);
    if (!tag.ok()) return tag.status();
    // In authenticated data, [1] is refused. In plain enveloped data the same tag is accepted and
    // dropped like [2].
    if (*tag == kContext1Constructed && authenticated)
      return Status::Error("authenticated attributes are not supported");
    if (*tag == kContext1Constructed || *tag == kContext2Constructed) {
      Result<std::string> attributes = readElement(*tag, &budget, "attribute set");
      if (!attributes.ok()) return attributes.status();
      continue;
    }
    // An octet string counts as the MAC only in authenticated data and only once. A second one, or
    // one in plain enveloped data, is an error.
    if (*tag != kOctetString || !authenticated || !mac_.empty())
      return Status::Errorf("unexpected element after the encrypted content at byte {}", at);
    Result<Header> h = readHeader();
    if (!h.ok()) return h.status();
    if (h->length == 0 || h->length > static_cast<int64_t>(kMaxMacBytes))
      return Status::Errorf("a MAC of {} bytes at byte {}", h->length, at);
    if (Status s = take(static_cast<size_t>(h->length), &mac_); !s.ok()) return s;
  }
  // Popped directly rather than through closeOuter, because the loop's closes call has already
  // moved past the sequence's end.
  outer_.pop_back();
  if (authenticated && mac_.empty()) return Status::Error("the MAC is missing");
  if (Status s = closeOuter("the content"); !s.ok()) return s;
  if (Status s = closeOuter("the content information"); !s.ok()) return s;
  // The stream must end with the structure. fill(1) reads until a byte arrives or the source ends,
  // and any buffered byte is a leftover.
  if (Status s = fill(1); !s.ok()) return s;
  if (len_ > pos_) return Status::Errorf("bytes follow the structure at byte {}", offset_);
  return Status::Ok();
}

}  // namespace gleaner::seal
