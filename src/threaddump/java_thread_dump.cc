#include "threaddump/java_thread_dump.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "base/json.h"
#include "base/logger.h"
#include "base/sha256.h"
#include "base/strings.h"
#include "threaddump/shared_threads.h"
#include "threaddump/stack_fingerprints.h"

namespace gleaner::threaddump {
namespace {

// The header of the JDK 8 layout. Kept exactly: a line it matches is read by it alone.
constexpr const char* kHeaderPattern =
    R"re("([^"]+)" (#[0-9]+)( daemon)? prio=([0-9]+)? os_prio=([0-9]+) tid=([a-z0-9]+) nid=([a-z0-9]+) ([^$]*))re";
// The headers of JDK 11 and later: an optional carrier id in brackets after the number (JDK 19+)
// and further attributes (cpu=, elapsed=) between os_prio and tid. Same eight groups.
constexpr const char* kModernHeaderPattern =
    R"re("([^"]+)" (#[0-9]+)(?: \[[0-9]+\])?( daemon)? prio=([0-9]+)? os_prio=([0-9]+)(?: [a-z_]+=[^ ]*)* )re"
    R"re(tid=([a-z0-9]+) nid=([a-z0-9]+) ([^$]*))re";
constexpr const char* kStatePattern = "[ ]+java.lang.Thread.State: ([^ ]*)";
constexpr const char* kLockedPattern = "[\t]+- locked <([^>]+)>";
constexpr const char* kWaitingPattern = "[\t]+- waiting to lock <([^>]+)>";

constexpr std::string_view kFullDumpPrefix = "Full thread dump ";
constexpr std::string_view kStatePrefix = "   java.lang.Thread.State:";
constexpr std::string_view kLockedPrefix = "\t- locked ";
constexpr std::string_view kWaitingPrefix = "\t- waiting to lock ";
constexpr int64_t kDeepStack = 20;

// The patterns are plain ASCII, so matching bytes (Latin-1) finds the same spans as matching UTF-8
// characters in valid UTF-8 text, and a name with stray non-UTF-8 bytes still matches instead of
// losing its thread.
RE2::Options byteOptions() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  return o;
}

struct Patterns {
  RE2 header{kHeaderPattern, byteOptions()};
  RE2 modern_header{kModernHeaderPattern, byteOptions()};
  RE2 state{kStatePattern, byteOptions()};
  RE2 locked{kLockedPattern, byteOptions()};
  RE2 waiting{kWaitingPattern, byteOptions()};
};

const Patterns& patterns() {
  static const Patterns compiled;
  static const bool logged = (log::Debug("Parser regex loaded."), true);
  (void)logged;  // the record is written once, when the patterns are first compiled
  return compiled;
}

std::string_view view(const re2::StringPiece& piece) { return {piece.data(), piece.size()}; }

// Applies an unanchored pattern and stores its groups (group 0 is the whole match). Groups that
// take no part in the match are empty.
//
// A match that starts at the line's first byte is the leftmost one, so it is tried first, anchored
// (the cheaper search); only when there is none does the unanchored search look further on.
template <size_t N>
bool match(const RE2& re, std::string_view line, std::array<re2::StringPiece, N>& groups) {
  re2::StringPiece text(line.data(), line.size());
  return re.Match(text, 0, line.size(), RE2::ANCHOR_START, groups.data(), static_cast<int>(N)) ||
         re.Match(text, 0, line.size(), RE2::UNANCHORED, groups.data(), static_cast<int>(N));
}

// The lines of a text, split at every line feed (a carriage return before it stays on its line),
// found with memchr. A text ending in a line feed has a last, empty line.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}

  // Sets `line` to the next line; false when every line has been read.
  bool next(std::string_view& line) {
    if (done_) return false;
    size_t end = text_.size();
    if (at_ < text_.size()) {
      const void* nl = std::memchr(text_.data() + at_, '\n', text_.size() - at_);
      if (nl) end = static_cast<size_t>(static_cast<const char*>(nl) - text_.data());
    }
    line = text_.substr(at_, end - at_);
    done_ = end == text_.size();
    at_ = end + 1;
    return true;
  }
  // Whether there is a next line and it begins with `c`.
  bool nextBeginsWith(char c) const { return !done_ && at_ < text_.size() && text_[at_] == c; }
  // The lines from here up to the next line that begins with a double quote, or to the end: the
  // rest of a thread's block once its header has been read.
  std::string_view restOfBlock() const {
    if (done_ || at_ >= text_.size() || text_[at_] == '"') return {};
    for (size_t from = at_;;) {
      const void* found = std::memchr(text_.data() + from, '"', text_.size() - from);
      if (!found) return text_.substr(at_);
      size_t quote = static_cast<size_t>(static_cast<const char*>(found) - text_.data());
      if (text_[quote - 1] == '\n') return text_.substr(at_, quote - at_);
      from = quote + 1;
    }
  }
  // Passes over the next `bytes` bytes, which end at a line start or at the end.
  void skip(size_t bytes) {
    at_ += bytes;
    if (at_ >= text_.size()) done_ = true;
  }

 private:
  std::string_view text_;
  size_t at_ = 0;
  bool done_ = false;
};

int64_t parseNumberOrZero(std::string_view digits) { return strings::ParseInt(digits).value_or(0); }

// The operating-system thread id: hexadecimal after a "0x" prefix, else decimal; 0 when it does not
// read as a number.
int64_t parseNid(std::string_view nid) {
  if (nid.starts_with("0x")) return strings::ParseInt(nid.substr(2), 16).value_or(0);
  return strings::ParseInt(nid).value_or(0);
}

// Whether the line holds " os_prio=<digits> tid=", which every JDK 8 header does: later JDKs
// print further attributes between the two, and their headers need not meet the JDK 8 pattern.
bool mayBeJdk8Header(std::string_view line) {
  constexpr std::string_view kOSPrio = " os_prio=";
  for (size_t at = line.find(kOSPrio); at != std::string_view::npos; at = line.find(kOSPrio, at + 1)) {
    size_t i = at + kOSPrio.size();
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
    if (line.substr(i).starts_with(" tid=")) return true;
  }
  return false;
}

// The eight groups of a header pattern, in pattern order.
struct HeaderGroups {
  std::string_view name, number, daemon, prio, os_prio, tid, nid, rest;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLowerOrDigit(char c) { return (c >= 'a' && c <= 'z') || isDigit(c); }
bool isAttributeNameChar(char c) { return (c >= 'a' && c <= 'z') || c == '_'; }

// A forward reader over one line for the header layouts, which read without choices: every run is
// bounded by a byte its class cannot hold, and every optional part is followed by a literal that
// the part cannot start with.
class HeaderReader {
 public:
  explicit HeaderReader(std::string_view line, size_t at = 0) : line_(line), at_(at) {}

  size_t at() const { return at_; }
  void seek(size_t at) { at_ = at; }
  bool literal(std::string_view text) {
    if (!line_.substr(at_).starts_with(text)) return false;
    at_ += text.size();
    return true;
  }
  // The longest run of bytes of the class from here on (maybe empty).
  template <typename Class>
  std::string_view run(Class in_class) {
    size_t from = at_;
    while (at_ < line_.size() && in_class(line_[at_])) ++at_;
    return line_.substr(from, at_ - from);
  }
  // " tid=([a-z0-9]+) nid=([a-z0-9]+) ([^$]*)": the part that closes both layouts.
  bool tail(HeaderGroups& g) {
    if (!literal(" tid=")) return false;
    g.tid = run(isLowerOrDigit);
    if (g.tid.empty() || !literal(" nid=")) return false;
    g.nid = run(isLowerOrDigit);
    if (g.nid.empty() || !literal(" ")) return false;
    g.rest = line_.substr(at_, line_.find('$', at_) - at_);
    return true;
  }
  // One " [a-z_]+=[^ ]*" attribute followed by a space (as every attribute the layout can take
  // is, since " tid=" comes after them): moves past it and returns true, else stays.
  bool attribute() {
    size_t from = at_;
    if (literal(" ") && !run(isAttributeNameChar).empty() && literal("=")) {
      size_t space = line_.find(' ', at_);
      if (space != std::string_view::npos) {
        at_ = space;
        return true;
      }
    }
    at_ = from;
    return false;
  }

 private:
  std::string_view line_;
  size_t at_;
};

// Reads a header of `modern` (the JDK 11+ layout) or of the JDK 8 layout whose name runs from the
// line's first byte (a double quote) to the quote at `close`, exactly as the pattern would from
// there: the same groups, or false where it has no such match.
bool readHeaderClosedAt(std::string_view line, size_t close, bool modern, HeaderGroups& g) {
  if (line.empty() || line[0] != '"' || close <= 1 || close >= line.size() || line[close] != '"')
    return false;
  g.name = line.substr(1, close - 1);
  HeaderReader r(line, close + 1);
  if (!r.literal(" ")) return false;
  size_t number = r.at();
  if (!r.literal("#") || r.run(isDigit).empty()) return false;
  g.number = line.substr(number, r.at() - number);
  if (modern) {
    size_t before = r.at();
    if (!(r.literal(" [") && !r.run(isDigit).empty() && r.literal("]"))) r.seek(before);
  }
  g.daemon = r.literal(" daemon") ? line.substr(r.at() - 7, 7) : std::string_view();
  if (!r.literal(" prio=")) return false;
  g.prio = r.run(isDigit);
  if (!r.literal(" os_prio=")) return false;
  g.os_prio = r.run(isDigit);
  if (g.os_prio.empty()) return false;
  if (!modern) return r.tail(g);
  // The attributes repeat greedily: the match takes the most of them after which the tail still
  // reads, so every count is tried and the last that reads is kept.
  bool matched = false;
  HeaderGroups tail;
  for (;;) {
    HeaderReader at_tail = r;
    if (at_tail.tail(tail)) {
      matched = true;
      g.tid = tail.tid;
      g.nid = tail.nid;
      g.rest = tail.rest;
    }
    if (!r.attribute()) break;
  }
  return matched;
}

// Reads a header with a match of `modern` or of the JDK 8 layout that starts at the line's first
// byte and closes the name at its next quote, exactly as the pattern would: the same groups, or
// false where the pattern has no match there.
bool readHeaderAtStart(std::string_view line, bool modern, HeaderGroups& g) {
  return readHeaderClosedAt(line, line.find('"', 1), modern, g);
}

// Reads a header at the line's start whose name may hold double quotes (the JVM prints a name as
// it is): the name ends at the last quote after which the line reads as a header, as a greedy
// pattern anchored at the start would take it; the JDK 8 layout is tried first. A name such as
// =HYPERLINK("http://x","open") is so read whole rather than as the text after its last inner
// quote. False when no quote closes a header there.
bool readQuotedNameHeader(std::string_view line, HeaderGroups& g) {
  if (line.empty() || line[0] != '"') return false;
  constexpr std::string_view kClose = "\" #";
  for (bool modern : {false, true}) {
    for (size_t q = line.rfind(kClose); q != std::string_view::npos && q > 1; q = line.rfind(kClose, q - 1)) {
      if (readHeaderClosedAt(line, q, modern, g)) return true;
    }
  }
  return false;
}

// The header's groups through the patterns: the JDK 8 layout's leftmost match, else the modern
// layout's.
bool matchHeaderByPattern(std::string_view line, HeaderGroups& out) {
  const Patterns& p = patterns();
  std::array<re2::StringPiece, 9> g;
  bool matched = (mayBeJdk8Header(line) && match(p.header, line, g)) || match(p.modern_header, line, g);
  if (!matched) return false;
  out = {view(g[1]), view(g[2]), view(g[3]), view(g[4]), view(g[5]), view(g[6]), view(g[7]), view(g[8])};
  return true;
}

// Fills `t` from a header line; false when no layout matches. The JDK 8 layout is tried first, so a
// line it matches reads exactly as it always has.
//
// A line with exactly two double quotes (every header whose name holds none) can match only from
// its first byte, since the name is the one span between two quotes; there the bytes decide. A
// line with more quotes is first read as a header whose name holds quotes; only a line that does
// not read so is left to the patterns, which find the leftmost match among every quote.
bool parseHeader(std::string_view line, JavaThread& t) {
  HeaderGroups g;
  size_t close = line.find('"', 1);
  bool two_quotes = close != std::string_view::npos && line.find('"', close + 1) == std::string_view::npos;
  bool matched = two_quotes ? readHeaderAtStart(line, false, g) || readHeaderAtStart(line, true, g)
                            : readQuotedNameHeader(line, g) || matchHeaderByPattern(line, g);
  if (!matched) return false;
  t.Name = g.name;
  t.InternalNumber = g.number;
  t.IsDaemon = g.daemon == " daemon";
  t.Prio = parseNumberOrZero(g.prio);
  t.OSPrio = parseNumberOrZero(g.os_prio);
  t.TID = g.tid;
  t.NID = g.nid;
  t.ThreadID = parseNid(t.NID);
  t.Status = g.rest;
  return true;
}

// The text between "<" and the first ">" when the line has them right after `prefix` with text
// between (as every monitor line the JVM prints does), else through `re`, whose leftmost match may
// lie further on. False when there is none.
bool monitorId(std::string_view line, std::string_view prefix, const RE2& re, std::string_view& id) {
  if (line.size() > prefix.size() + 1 && line[prefix.size()] == '<') {
    size_t close = line.find('>', prefix.size() + 1);
    if (close != std::string_view::npos && close > prefix.size() + 1) {
      id = line.substr(prefix.size() + 1, close - prefix.size() - 1);
      return true;
    }
  }
  std::array<re2::StringPiece, 2> g;
  if (!match(re, line, g)) return false;
  id = view(g[1]);
  return true;
}

// The word of a state line: the bytes up to the next space after "State: ", or, where no space
// follows the colon, whatever the pattern finds further on. False when there is no match.
bool stateWord(std::string_view line, std::string_view& word) {
  if (line.size() > kStatePrefix.size() && line[kStatePrefix.size()] == ' ') {
    size_t from = kStatePrefix.size() + 1;
    word = line.substr(from, line.find(' ', from) - from);
    return true;
  }
  std::array<re2::StringPiece, 2> g;
  if (!match(patterns().state, line, g)) return false;
  word = view(g[1]);
  return true;
}

// Appends one field to a memo key: its length, then its bytes.
void appendField(std::string& key, std::string_view field) {
  uint32_t size = static_cast<uint32_t>(field.size());
  key.append(reinterpret_cast<const char*>(&size), sizeof size);
  key.append(field);
}
void appendField(std::string& key, int64_t number) {
  key.append(reinterpret_cast<const char*>(&number), sizeof number);
}

// The fields a header sets, as a memo key.
void headerKey(const JavaThread& t, std::string& key) {
  key.clear();
  for (std::string_view f : {std::string_view(t.Name), std::string_view(t.InternalNumber),
                             std::string_view(t.TID), std::string_view(t.NID), std::string_view(t.Status)}) {
    appendField(key, f);
  }
  for (int64_t n : {int64_t{t.IsDaemon}, t.Prio, t.OSPrio, t.ThreadID}) appendField(key, n);
}

// The problems of a dump's threads: "blocked for" each holder of a monitor a BLOCKED thread waits
// on, and "waiting with stack depth" for deep stacks of threads that are not RUNNABLE; sorted.
// `get` gives the thread of an entry of `threads`.
template <typename Threads, typename Get>
std::vector<std::string> findProblems(const Threads& threads,
                                      const std::map<std::string, std::string>& owners, Get get) {
  std::vector<std::string> problems;
  for (const auto& entry : threads) {
    const JavaThread& t = get(entry);
    if (t.Status == "BLOCKED") {
      for (const auto& lock : t.LocksWaiting) {
        auto owner = owners.find(lock);
        if (owner == owners.end()) continue;
        auto holder = threads.find(owner->second);
        if (holder == threads.end()) continue;
        const JavaThread& h = get(*holder);
        problems.push_back(
            fmt::format("{}[{}] blocked for {}[{}]. lock {}", t.Name, t.TID, h.Name, h.TID, lock));
      }
    }
    if (t.StackDepth > kDeepStack && t.Status != "RUNNABLE") {
      problems.push_back(fmt::format("{}[{}] waiting with stack depth {}.", t.Name, t.TID, t.StackDepth));
    }
  }
  std::sort(problems.begin(), problems.end());
  return problems;
}

// Reads one dump into a JavaThreadDump, or, given a memo, into a SharedThreadDump. The record
// being read gathers its block's lines, from whose frame lines its fingerprint is digested when it
// is finished. Until a header names it the record is `unnamed_`; once named
// it lives in Threads (or in a record of its own, shared once it is finished) and `current_`
// points there, so the lines that follow its header land in the stored thread.
//
// With a memo, a header is looked up with the rest of its block; a thread found there is taken
// as it is and its lines are passed over. A record is stored in the memo when it is finished,
// unless its reading logged an error (so that reading the same lines again logs it again) or it
// holds lines from before its header (the lines of a block whose header did not read stay on the
// unnamed record and pass to the next header that reads).
class DumpReader {
 public:
  explicit DumpReader(std::string_view text, ThreadMemo* memo = nullptr) : lines_(text), memo_(memo) {
    startRecord();
  }
  DumpReader(const DumpReader&) = delete;
  DumpReader& operator=(const DumpReader&) = delete;

  Result<JavaThreadDump> read() {
    if (!readLines()) return Status::Error(kErrNoJStackOutput);
    summarize();
    return std::move(dump_);
  }

  Result<SharedThreadDump> readShared() {
    if (!readLines()) return Status::Error(kErrNoJStackOutput);
    shared_.TotalThreads = static_cast<int64_t>(shared_.Threads.size());
    std::map<std::string, std::string> owners;
    for (const auto& [tid, t] : shared_.Threads) {
      for (const auto& lock : t->LocksOwned) owners[lock] = t->TID;
    }
    shared_.Problems =
        findProblems(shared_.Threads, owners, [](const auto& e) -> const JavaThread& { return *e.second; });
    return std::move(shared_);
  }

 private:
  // Reads every line; false when the text holds no "Full thread dump " line after its first.
  bool readLines() {
    LineReader& lines = lines_;
    std::string_view line;
    if (lines.next(line)) dump_.Date = line;
    while (lines.next(line)) {
      if (line.empty()) continue;
      switch (line.front()) {
        case 'F':
          if (line.starts_with(kFullDumpPrefix)) {
            dump_.VersionString = line.substr(kFullDumpPrefix.size());
            found_ = true;
          }
          break;
        case '"':
          if (found_) header(line);
          break;
        case ' ':
          if (found_ && line.starts_with(kStatePrefix)) {
            std::string_view word;
            if (stateWord(line, word)) current_->Status = word;
          }
          break;
        case '\t':
          if (found_) stackRun(line, lines);
          break;
        default:
          break;
      }
    }
    if (!found_) return false;
    if (!current_->Name.empty()) finishRecord();
    return true;
  }

  // Tab-indented lines gathered at most this many at a time (see stackRun).
  static constexpr size_t kRunLines = 256;

  // Makes the unnamed record current.
  void startRecord() {
    unnamed_ = JavaThread();
    current_ = &unnamed_;
  }
  // Stores the fingerprint and depth of the current record's frame lines, and the record in the
  // memo when it is one to keep there.
  void finishRecord() {
    fingerprints_.Fill(*current_);
    if (pending_ && !logged_) memo_->Add(key_, pending_body_, std::move(pending_));
    pending_.reset();
  }

  void header(std::string_view line) {
    if (!current_->Name.empty()) {
      finishRecord();
      startRecord();
    }
    bool inherits = !unnamed_.Stack.empty() || !unnamed_.LocksOwned.empty() || !unnamed_.LocksWaiting.empty();
    if (!parseHeader(line, unnamed_)) return;
    if (memo_) {
      storeShared(inherits);
      return;
    }
    JavaThread& stored = dump_.Threads.try_emplace(unnamed_.TID).first->second;
    stored = std::move(unnamed_);
    unnamed_ = JavaThread();
    current_ = &stored;
  }

  // Takes the thread whose header `unnamed_` holds from the memo, passing over its lines, or else
  // makes it a record of its own to be read and then offered to the memo.
  void storeShared(bool inherits) {
    std::string_view body;
    if (!inherits) {
      body = lines_.restOfBlock();
      headerKey(unnamed_, key_);
      if (SharedThread known = memo_->Find(key_, body)) {
        shared_.Threads.insert_or_assign(known->TID, std::move(known));
        lines_.skip(body.size());
        unnamed_ = JavaThread();
        return;
      }
    }
    auto record = std::make_shared<JavaThread>(std::move(unnamed_));
    unnamed_ = JavaThread();
    current_ = record.get();
    if (!inherits) {
      pending_ = record;
      pending_body_ = body;
      logged_ = false;
    }
    // A later record of the same TID replaces this one only once this one is finished.
    shared_.Threads.insert_or_assign(record->TID, std::move(record));
  }

  // The tab-indented lines of a block come in runs; gathering a run before storing it lets the
  // stack grow once for the run rather than line by line.
  void stackRun(std::string_view first, LineReader& lines) {
    run_.assign(1, first);
    std::string_view line;
    while (run_.size() < kRunLines && lines.nextBeginsWith('\t') && lines.next(line)) run_.push_back(line);
    size_t bytes = 0;
    for (std::string_view l : run_) bytes += l.size();
    current_->Stack.reserve(run_.size(), bytes);
    for (std::string_view l : run_) stackLine(l);
  }

  void stackLine(std::string_view line) {
    JavaThread& t = *current_;
    t.Stack.push_back(line);
    if (IsFrameLine(line)) return;
    std::string_view id;
    if (line.starts_with(kLockedPrefix)) {
      if (monitorId(line, kLockedPrefix, patterns().locked, id)) {
        t.LocksOwned.emplace_back(id);
      } else {
        log::Error("Failed to find lock ID. {}", line);
        logged_ = true;
      }
    } else if (line.starts_with(kWaitingPrefix)) {
      if (monitorId(line, kWaitingPrefix, patterns().waiting, id)) {
        t.LocksWaiting.emplace_back(id);
      } else {
        log::Error("Failed to find wait lock ID. {}", line);
        logged_ = true;
      }
    }
  }

  // The counts by stack and by state, the monitor owners and the problems.
  void summarize() {
    dump_.TotalThreads = static_cast<int64_t>(dump_.Threads.size());
    for (auto& [tid, t] : dump_.Threads) {
      ++dump_.ByStack[t.StackHash];
      ++dump_.ByStatus[t.Status];
      for (const auto& lock : t.LocksOwned) dump_.LockOwners[lock] = t.TID;
    }
    dump_.analyze();
  }

  LineReader lines_;
  ThreadMemo* memo_;
  JavaThreadDump dump_;
  SharedThreadDump shared_;
  std::string key_;                // the memo key of the last header looked up
  SharedThread pending_;           // the record to offer to the memo when finished
  std::string_view pending_body_;  // its lines after the header
  bool logged_ = false;            // whether reading the pending record logged an error
  JavaThread unnamed_;
  JavaThread* current_ = nullptr;
  StackFingerprints fingerprints_;
  std::vector<std::string_view> run_;
  bool found_ = false;
};

}  // namespace

void JavaThread::analyze() {
  std::string scratch;
  StackHash = Sha256::Hex(FrameText(Stack, scratch, StackDepth));
}

std::string JavaThread::ToJSON() {
  analyze();
  json::ordered j;
  j["name"] = Name;
  j["internalNumber"] = InternalNumber;
  j["isDaemon"] = IsDaemon;
  j["status"] = Status;
  j["prio"] = Prio;
  j["osPrio"] = OSPrio;
  j["threadId"] = ThreadID;
  j["tid"] = TID;
  j["nid"] = NID;
  j["stack"] = Stack.ToStrings();
  j["stackHash"] = StackHash;
  j["stackDepth"] = StackDepth;
  j["locksOwned"] = LocksOwned;
  j["locksWaiting"] = LocksWaiting;
  return json::Indented(j);
}

int64_t JavaThreadDump::analyze() {
  Problems = findProblems(Threads, LockOwners, [](const auto& e) -> const JavaThread& { return e.second; });
  return static_cast<int64_t>(Problems.size());
}

Result<JavaThreadDump> ParseJStack(std::string_view text) {
  patterns();
  Result<JavaThreadDump> dump = DumpReader(text).read();
  if (dump.ok()) log::Debug("Finished parsing.");
  return dump;
}

Result<SharedThreadDump> ParseJStackShared(std::string_view text, ThreadMemo& memo) {
  patterns();
  Result<SharedThreadDump> dump = DumpReader(text, &memo).readShared();
  if (dump.ok()) log::Debug("Finished parsing.");
  return dump;
}

}  // namespace gleaner::threaddump
