// A one-pass reader of a CMS EnvelopedData or AuthEnvelopedData (RFC 5652, RFC 5083) in BER or
// DER, as the sealer and `openssl cms -encrypt` (with or without -stream) write it. Everything
// before the encrypted content is read into memory (at most kMaxEnvelopeHeaderBytes); the
// encrypted content is then handed out piece by piece without being held; last, what follows it
// (the MAC of authenticated data) is read and the structure must end where the stream ends.
// Nothing is decrypted here. Tags above 30, nesting deeper than kMaxEnvelopeDepth and a length
// beyond what a file can hold are refused. One object belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "seal/byte_stream.h"

namespace gleaner::seal {

enum class EnvelopeType { kEnveloped, kAuthEnveloped };

inline constexpr size_t kMaxEnvelopeHeaderBytes = 1 << 20;  // the recipients and the rest
inline constexpr size_t kMaxEnvelopeTrailerBytes = 64 << 10;
inline constexpr int kMaxEnvelopeDepth = 32;

class EnvelopeReader {
 public:
  // Reads from `source`, which must outlive the reader.
  explicit EnvelopeReader(ByteSource& source);

  // Reads the structure up to its encrypted content. Errors: "not a CMS enveloped structure:
  // <what was found>", "the structure ends early", "<part> is larger than <n> bytes", a malformed
  // encoding ("bad length at byte <n>", ...), "the <part> is too large" (beyond
  // kMaxEnvelopeHeaderBytes), "the encrypted content is missing (detached)", or the source's read
  // error.
  Status ReadHeader();

  // Valid after ReadHeader succeeded:
  EnvelopeType type() const { return type_; }
  // The structure as BER with an empty encrypted content and, for authenticated data, a MAC of
  // sixteen zero bytes in place of the real one: what OpenSSL parses to find the recipients, the
  // content type and the algorithm.
  const std::string& skeleton() const { return skeleton_; }
  // The content-encryption AlgorithmIdentifier as it was encoded.
  const std::string& content_algorithm() const { return content_algorithm_; }

  // Hands out the next encrypted bytes (up to `size`). 0 once the content is over: the rest of the
  // structure has then been read and checked, and the stream ended with it. Errors: as
  // ReadHeader, and "authenticated attributes are not supported", "the MAC is missing", "<n>
  // bytes follow the structure".
  Result<size_t> ReadContent(char* buf, size_t size);

  const std::string& mac() const { return mac_; }         // after the end of the content
  int64_t content_size() const { return content_size_; }  // encrypted bytes handed out so far
  int64_t offset() const { return offset_; }              // bytes consumed from the source

 private:
  struct Header {
    uint8_t tag = 0;  // the identifier octet
    bool indefinite = false;
    int64_t length = 0;  // of the contents, when definite
    std::string encoded;
    bool constructed() const { return (tag & 0x20) != 0; }  // else primitive
  };
  struct Frame {  // an open constructed element
    bool indefinite = false;
    int64_t end = 0;  // the offset just after it, when definite
  };

  Status fill(size_t want);
  Result<uint8_t> peekByte(size_t at);
  Status take(size_t n, std::string* out);
  Result<Header> readHeader();
  Result<Frame> enter(const Header& h);
  Result<bool> closes(const Frame& frame);
  Status copyContents(const Header& h, std::string* out, size_t* budget, int depth);
  Result<std::string> readElement(uint8_t tag, size_t* budget, const char* what);
  Status enterOuter(uint8_t tag, const char* what);
  Status closeOuter(const char* what);
  Status startPiece(const Header& h);
  Status nextContentPiece(bool* done);
  Status readTrailer();

  ByteSource& source_;
  std::vector<char> buf_;
  size_t pos_ = 0;  // next unread byte of buf_
  size_t len_ = 0;  // bytes held in buf_
  bool eof_ = false;
  int64_t offset_ = 0;

  EnvelopeType type_ = EnvelopeType::kEnveloped;
  std::string skeleton_;
  std::string content_algorithm_;
  std::vector<Frame> outer_;    // content info, [0], the enveloped sequence, encrypted content info
  std::vector<Frame> content_;  // the constructed encrypted content and nested octet strings
  int64_t piece_left_ = 0;      // bytes of the current primitive piece not yet handed out
  bool content_done_ = false;
  std::string mac_;
  int64_t content_size_ = 0;
};

}  // namespace gleaner::seal
