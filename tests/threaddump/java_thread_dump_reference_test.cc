// ParseJStack reads most lines by their bytes and leaves only the rest to its patterns. These tests
// hold it to a reading by the patterns alone (the parser as it was before the byte reading, with
// names that hold double quotes read whole by a pattern anchored at the line's start), on the
// recorded dumps, on generated dumps of both layouts, and on hostile ones: quotes and Latin-1 bytes
// in names, "$" in header tails, attribute look-alikes, odd state and monitor lines, CRLF, cuts and
// lines past 64 KiB.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "base/logger.h"
#include "base/strings.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "threaddump/java_thread_dump.h"
#include "threaddump/shared_threads.h"

namespace gleaner::threaddump {
namespace {

// The reading by patterns alone: every header, state and monitor line goes through its pattern,
// and the fingerprints come from JavaThread::analyze.
namespace by_patterns {

// Latin-1 makes every byte one character, so names and tails holding bytes that are not valid
// UTF-8, such as "\xe9" or "\xff\x80", still match "." and "[^\"]" one byte at a time.
RE2::Options byteOptions() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  return o;
}

// All four header patterns fill the same eight groups in the same order (name, number, daemon,
// prio, os_prio, tid, nid, tail), because the carrier and attribute parts do not capture, so
// parseHeader reads any of them from one array. The tail "([^$]*)" stops at the first "$": the
// tail "in Object.wait() $x" leaves Status as "in Object.wait() ".
struct Patterns {
  RE2 header{
      R"re("([^"]+)" (#[0-9]+)( daemon)? prio=([0-9]+)? os_prio=([0-9]+) tid=([a-z0-9]+) nid=([a-z0-9]+) ([^$]*))re",
      byteOptions()};
  // Adds an optional bracketed carrier id and any run of " key=value" attributes between os_prio
  // and tid. With neither present it reads the same lines as header.
  RE2 modern_header{
      R"re("([^"]+)" (#[0-9]+)(?: \[[0-9]+\])?( daemon)? prio=([0-9]+)? os_prio=([0-9]+)(?: [a-z_]+=[^ ]*)* )re"
      R"re(tid=([a-z0-9]+) nid=([a-z0-9]+) ([^$]*))re",
      byteOptions()};
  // A name that holds quotes: the whole text up to the last quote that closes a header, from the
  // line's start.
  RE2 quoted_header{
      R"re("(.+)" (#[0-9]+)( daemon)? prio=([0-9]+)? os_prio=([0-9]+) tid=([a-z0-9]+) nid=([a-z0-9]+) ([^$]*))re",
      byteOptions()};
  // "(.+)" is greedy, so the name runs to the last "\" #" that still leaves a valid header behind
  // it. In "\"a\" #1 prio=5 ... x\" #8 prio=5 ..." the name is everything from a through x.
  RE2 quoted_modern_header{
      R"re("(.+)" (#[0-9]+)(?: \[[0-9]+\])?( daemon)? prio=([0-9]+)? os_prio=([0-9]+)(?: [a-z_]+=[^ ]*)* )re"
      R"re(tid=([a-z0-9]+) nid=([a-z0-9]+) ([^$]*))re",
      byteOptions()};
  // The search is unanchored, so in "   java.lang.Thread.State:x java.lang.Thread.State: LATER" it
  // finds the second copy and reads LATER. "State:  RUNNABLE", with two spaces, reads an empty
  // word.
  RE2 state{"[ ]+java.lang.Thread.State: ([^ ]*)", byteOptions()};
  // "[^>]+" needs at least one character, so "<> (a X)" and "<>> x" fail and the caller logs them.
  // Because the search is unanchored, "\t- locked x \t- locked <later>" reads "later".
  RE2 locked{"[\t]+- locked <([^>]+)>", byteOptions()};
  RE2 waiting{"[\t]+- waiting to lock <([^>]+)>", byteOptions()};
};

// A function-local static is built once on first use, and the language initializes it only once
// even when the first calls are concurrent. The object is never freed, so it stays valid through
// static destruction.
const Patterns& patterns() {
  static const Patterns* p = new Patterns();
  return *p;
}

// An optional group that took no part in the match gives an empty view, so a missing prio reads as
// "".
std::string_view view(const re2::StringPiece& piece) { return {piece.data(), piece.size()}; }

// Searches anywhere in the line and fills N groups, where group 0 is the whole match.
template <size_t N>
bool match(const RE2& re, std::string_view line, std::array<re2::StringPiece, N>& groups) {
  return re.Match(re2::StringPiece(line.data(), line.size()), 0, line.size(), RE2::UNANCHORED, groups.data(),
                  static_cast<int>(N));
}

// "0x1a2b" is read as hex, giving 6699, and "3134" as decimal. Text that does not parse, such as
// "0xzz" or a bare "0x", becomes 0 through value_or.
int64_t parseNid(std::string_view nid) {
  if (nid.starts_with("0x")) return strings::ParseInt(nid.substr(2), 16).value_or(0);
  return strings::ParseInt(nid).value_or(0);
}

// Anchoring at the line's first byte keeps a greedy "(.+)" from starting at some later quote
// inside the name or the tail.
bool matchAtStart(const RE2& re, std::string_view line, std::array<re2::StringPiece, 9>& groups) {
  return re.Match(re2::StringPiece(line.data(), line.size()), 0, line.size(), RE2::ANCHOR_START,
                  groups.data(), static_cast<int>(groups.size()));
}

// The quoted patterns are tried first, from the line's start. Only when neither matches are the
// "[^\"]+" patterns searched anywhere in the line. Fields are written only after a match, so a
// line that fails leaves t untouched. An empty prio group, as in "prio= os_prio=0", gives Prio 0.
bool parseHeader(std::string_view line, JavaThread& t) {
  std::array<re2::StringPiece, 9> g;
  bool quoted = matchAtStart(patterns().quoted_header, line, g) ||
                matchAtStart(patterns().quoted_modern_header, line, g);
  if (!quoted && !match(patterns().header, line, g) && !match(patterns().modern_header, line, g))
    return false;
  t.Name = view(g[1]);
  t.InternalNumber = view(g[2]);
  t.IsDaemon = view(g[3]) == " daemon";
  t.Prio = strings::ParseInt(view(g[4])).value_or(0);
  t.OSPrio = strings::ParseInt(view(g[5])).value_or(0);
  t.TID = view(g[6]);
  t.NID = view(g[7]);
  t.ThreadID = parseNid(t.NID);
  t.Status = view(g[8]);
  return true;
}

// Every line goes into Stack, monitor lines included, and analyze later decides what counts as a
// frame. Only lines that start with exactly one tab and the monitor words are checked. "\t\t-
// locked <double tab>" stays a plain stack line and is neither recorded as a lock nor logged.
void addStackLine(std::string_view line, JavaThread& t) {
  t.Stack.push_back(line);
  std::array<re2::StringPiece, 2> g;
  if (line.starts_with("\t- locked ")) {
    if (match(patterns().locked, line, g)) {
      t.LocksOwned.emplace_back(view(g[1]));
    } else {
      log::Error("Failed to find lock ID. {}", line);
    }
  } else if (line.starts_with("\t- waiting to lock ")) {
    if (match(patterns().waiting, line, g)) {
      t.LocksWaiting.emplace_back(view(g[1]));
    } else {
      log::Error("Failed to find wait lock ID. {}", line);
    }
  }
}

// Reads line by line through one pointer, current, which points either at the scratch thread
// unnamed or at the map entry of the last header read. Lines that come before the first header, or
// after a header that fails, collect in unnamed. They pass with it to the next header that
// matches. Any still there at the end are dropped.
Result<JavaThreadDump> Parse(std::string_view text) {
  JavaThreadDump dump;
  JavaThread unnamed;
  JavaThread* current = &unnamed;
  bool found = false;
  // Splitting on "\n" alone keeps each "\r" on its line, so CRLF input gives a Date, tails and
  // stack lines that end in "\r".
  std::vector<std::string> lines = strings::Split(text, "\n");
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    // The first line is always taken as the date, even when it is the "Full thread dump " line.
    // Such text therefore never sets found and is rejected.
    if (i == 0) {
      dump.Date = line;
    } else if (line.starts_with("Full thread dump ")) {
      // 17 is the length of "Full thread dump ". A later marker line replaces the version.
      dump.VersionString = line.substr(17);
      found = true;
    } else if (found && line.starts_with("\"")) {
      // Both name patterns need at least one character, so a header that matched always leaves a
      // non-empty name. A non-empty name therefore means current is a stored thread, and the new
      // header must start from a fresh scratch thread.
      if (!current->Name.empty()) {
        unnamed = JavaThread();
        current = &unnamed;
      }
      if (parseHeader(line, *current)) {
        // operator[] on a TID already present overwrites that thread whole. A later thread with
        // the same TID replaces the earlier one and keeps none of its lines.
        JavaThread& stored = dump.Threads[current->TID];
        stored = std::move(*current);
        // unnamed is reset after the move because a moved-from thread's fields are in an
        // unspecified state.
        unnamed = JavaThread();
        current = &stored;
      }
    } else if (found && line.starts_with("   java.lang.Thread.State:")) {
      std::array<re2::StringPiece, 2> g;
      if (match(patterns().state, line, g)) current->Status = view(g[1]);
    } else if (found && line.starts_with("\t")) {
      addStackLine(line, *current);
    }
  }
  // A cut or empty dump that still has the marker after its first line gets past this check and
  // returns zero threads rather than an error.
  if (!found) return Status::Error(kErrNoJStackOutput);
  dump.TotalThreads = static_cast<int64_t>(dump.Threads.size());
  // Fingerprints are taken only now, after every line is in. A lock that two threads claim maps to
  // whichever comes last in the map's order.
  for (auto& [tid, t] : dump.Threads) {
    t.analyze();
    ++dump.ByStack[t.StackHash];
    ++dump.ByStatus[t.Status];
    for (const auto& lock : t.LocksOwned) dump.LockOwners[lock] = t.TID;
  }
  dump.analyze();
  return dump;
}

}  // namespace by_patterns

// The messages of the logged records that the parser writes for unreadable monitor lines.
std::vector<std::string> monitorMessages(const gleaner::testing::LogCapture& logs) {
  std::vector<std::string> out;
  for (const auto& l : logs.lines()) {
    // Keeps each message from "Failed to find" on and drops whatever the log line carries before
    // it, so the two readings compare by message text alone.
    size_t at = l.find("Failed to find");
    if (at != std::string::npos) out.push_back(l.substr(at));
  }
  return out;
}

// Expects two readings of a thread to agree in every field.
void expectSameThread(const JavaThread& ft, const JavaThread& rt) {
  EXPECT_EQ(ft.Name, rt.Name);
  EXPECT_EQ(ft.InternalNumber, rt.InternalNumber);
  EXPECT_EQ(ft.IsDaemon, rt.IsDaemon);
  EXPECT_EQ(ft.Status, rt.Status);
  EXPECT_EQ(ft.Prio, rt.Prio);
  EXPECT_EQ(ft.OSPrio, rt.OSPrio);
  EXPECT_EQ(ft.ThreadID, rt.ThreadID);
  EXPECT_EQ(ft.TID, rt.TID);
  EXPECT_EQ(ft.NID, rt.NID);
  // Stack holds monitor lines and other tab lines too, so this also checks that both readings hand
  // every line to the same thread.
  EXPECT_EQ(ft.Stack, rt.Stack);
  EXPECT_EQ(ft.StackHash, rt.StackHash);
  EXPECT_EQ(ft.StackDepth, rt.StackDepth);
  EXPECT_EQ(ft.LocksOwned, rt.LocksOwned);
  EXPECT_EQ(ft.LocksWaiting, rt.LocksWaiting);
}

// Runs `parse` with the log captured: its result, with the monitor messages it logged in `messages`.
template <typename Parse>
auto withMonitorMessages(Parse parse, std::vector<std::string>* messages) {
  // The capture is made before the call and read after it, so it holds what parse logged.
  gleaner::testing::LogCapture logs;
  auto result = parse();
  *messages = monitorMessages(logs);
  return result;
}

// Parses `text` both ways and expects the same result, field by field, and the same logged
// monitor messages. Returns the number of threads read.
int64_t expectSameReading(std::string_view text) {
  std::vector<std::string> fast_logs, reference_logs;
  Result<JavaThreadDump> fast = withMonitorMessages([&] { return ParseJStack(text); }, &fast_logs);
  Result<JavaThreadDump> reference =
      withMonitorMessages([&] { return by_patterns::Parse(text); }, &reference_logs);
  // The messages are compared as ordered lists, so both readings must log the same lines in the
  // same order.
  EXPECT_EQ(fast_logs, reference_logs);
  EXPECT_EQ(fast.ok(), reference.ok());
  // When either reading fails only the status messages are compared. The ok() check above has
  // already recorded a failure if just one of them failed.
  if (!fast.ok() || !reference.ok()) {
    EXPECT_EQ(fast.status().message(), reference.status().message());
    return 0;
  }
  const JavaThreadDump& f = *fast;
  const JavaThreadDump& r = *reference;
  EXPECT_EQ(f.Date, r.Date);
  EXPECT_EQ(f.VersionString, r.VersionString);
  EXPECT_EQ(f.ByStack, r.ByStack);
  EXPECT_EQ(f.ByStatus, r.ByStatus);
  EXPECT_EQ(f.LockOwners, r.LockOwners);
  EXPECT_EQ(f.TotalThreads, r.TotalThreads);
  EXPECT_EQ(f.Problems, r.Problems);
  // Each reference thread is looked up by TID below. This size check is what catches threads that
  // only ParseJStack found.
  EXPECT_EQ(f.Threads.size(), r.Threads.size());
  for (const auto& [tid, rt] : r.Threads) {
    SCOPED_TRACE("thread " + tid);
    auto it = f.Threads.find(tid);
    if (it == f.Threads.end()) {
      ADD_FAILURE() << "thread missing";
      continue;
    }
    expectSameThread(it->second, rt);
  }
  return f.TotalThreads;
}

// Reads a recorded dump from the fixtures directory fixed at build time.
std::string fixture(const std::string& name) {
  return gleaner::testing::ReadFile(std::string(GLEANER_FIXTURES_DIR) + "/threaddump/" + name);
}

TEST(ParseJStackReferenceTest, RecordedDumpsWholeCutAndWithCrlf) {
  for (const char* name : {"jdk17_sample_runtime.txt", "jdk25_sample_runtime.txt"}) {
    SCOPED_TRACE(name);
    std::string recorded = fixture(name);
    ASSERT_GT(expectSameReading(recorded), 20);
    std::string crlf = strings::ReplaceAll(recorded, "\n", "\r\n");
    EXPECT_GT(expectSameReading(crlf), 20);
    // Every 61-byte prefix of both texts is read. The CRLF prefixes stop at the LF text's length,
    // so the CRLF text's tail is covered only by the whole reading above.
    for (size_t cut = 0; cut < recorded.size(); cut += 61) {
      SCOPED_TRACE(cut);
      expectSameReading(std::string_view(recorded).substr(0, cut));
      expectSameReading(std::string_view(crlf).substr(0, cut));
    }
  }
}

// Picks among the pieces a hostile generator puts together.
class Dice {
 public:
  explicit Dice(uint32_t seed) : rng_(seed) {}
  // The bound is inclusive: upTo(2) gives 0, 1 or 2.
  size_t upTo(size_t n) { return std::uniform_int_distribution<size_t>(0, n)(rng_); }
  // upTo(99) spans 100 values, so chance(80) holds for 80 of them.
  bool chance(int percent) { return upTo(99) < static_cast<size_t>(percent); }
  template <size_t N>
  const char* pick(const char* const (&options)[N]) {
    return options[upTo(N - 1)];
  }

 private:
  // A fixed seed gives the same sequence every run, so a failing seed reproduces its dump.
  std::mt19937 rng_;
};

// A header line that is right most of the time and off by a piece otherwise.
std::string header(Dice& d, int i, bool modern) {
  // The names hold quotes, non-UTF-8 bytes, "$", carriage returns, tabs and header text. Each one
  // aims at how the two name patterns split a line.
  static const char* const kNames[] = {"main",
                                       "[VornRuntime].uber.01: [orders-api].flow.CPU_LITE @7a8b9c",
                                       "caf\xe9 \xff\x80",
                                       "with \"quotes\" inside",
                                       "a\"b",
                                       "$dollar$",
                                       "x\r",
                                       "\t",
                                       "a=b c=d",
                                       "#1 prio=5",
                                       "\" #9 prio=1 "};
  static const char* const kNumbers[] = {"#1", "#20", "#", "1", "#12a", "#99999999999999999999"};
  static const char* const kCarriers[] = {"", "", " [3134]", " []", " [x]", " [12"};
  static const char* const kPrios[] = {
      " prio=5", " prio=10", " prio=", " prio=x", "", " prio=99999999999999999999"};
  static const char* const kOSPrios[] = {" os_prio=0", " os_prio=31", " os_prio=", " os_prio=-1"};
  static const char* const kAttributes[] = {
      " cpu=77.51ms", " elapsed=2.45s", " allocated=1K", " defined_classes=3", " x=",
      " A=b",         " cpu",           " =1",           " tid=0x1 nid=0x2",   " tid=0xff",
      " nid=0x9",     " cpu=a$b\"c",    " a=\xe9"};
  static const char* const kTids[] = {"0x00007f8370018030", "0xab", "0x1", "0XAB", "", "0x1$", "0x_1"};
  static const char* const kNids[] = {"0x3cce", "3134", "0xzz", "7", "", "0x1A", "0x"};
  static const char* const kTails[] = {"waiting on condition  [0x00007f837471e000]",
                                       "runnable  ",
                                       "",
                                       "in Object.wait() $x",
                                       "a \"quote\" tid=0x5 nid=0x6 z",
                                       " tid=0x7 nid=0x8 y",
                                       "runnable\r",
                                       "\xe9\xff"};
  std::string s = "\"";
  // Most names get a "t<i> " prefix so they differ. The rest stand bare, and "\" #9 prio=1 " makes
  // a line whose first quoted name is empty.
  s += d.chance(80) ? "t" + std::to_string(i) + " " + d.pick(kNames) : d.pick(kNames);
  s += d.chance(95) ? "\" " : "\"";
  s += d.chance(90) ? "#" + std::to_string(i) : d.pick(kNumbers);
  // Carrier ids appear in every modern header and in 10% of the others, where only the modern
  // patterns can read them.
  if (modern || d.chance(10)) s += d.pick(kCarriers);
  if (d.chance(40)) s += " daemon";
  s += d.chance(90) ? " prio=5" : d.pick(kPrios);
  s += d.chance(90) ? " os_prio=0" : d.pick(kOSPrios);
  if (modern) {
    s += " cpu=1.5ms elapsed=2.0s";
    for (size_t n = d.upTo(2); n > 0; --n) s += d.pick(kAttributes);
  } else if (d.chance(10)) {
    s += d.pick(kAttributes);
  }
  s += " tid=";
  // i stays below 40, so i % 300 never wraps and the usual TIDs are unique within a dump. The 10%
  // drawn from kTids repeat or break them.
  s += d.chance(90) ? "0x7f" + std::to_string(1000 + i % 300) : d.pick(kTids);
  if (d.chance(95)) s += " nid=";
  s += d.chance(90) ? "0x" + std::to_string(i) : d.pick(kNids);
  if (d.chance(95)) s += " ";
  s += d.pick(kTails);
  return s;
}

// The lines of one thread block after its header.
std::string block(Dice& d, int i) {
  static const char* const kStates[] = {"   java.lang.Thread.State: RUNNABLE",
                                        "   java.lang.Thread.State: BLOCKED (on object monitor)",
                                        "   java.lang.Thread.State: WAITING",
                                        "   java.lang.Thread.State:RUNNABLE",
                                        "   java.lang.Thread.State:  RUNNABLE",
                                        "   java.lang.Thread.State: ",
                                        "   java.lang.Thread.State:x java.lang.Thread.State: LATER",
                                        "    java.lang.Thread.State: FOUR",
                                        "   java.lang.Thread.State: TIMED_WAITING\r",
                                        "   java.lang.Thread.State:\t\xe9"};
  static const char* const kMonitors[] = {"\t- locked <0x000000069ec22f98> (a java.lang.Object)",
                                          "\t- waiting to lock <0x000000069ec22f98> (a java.lang.Object)",
                                          "\t- locked <0x1>",
                                          "\t- waiting to lock <0x1>",
                                          "\t- locked 0xaa (a X)",
                                          "\t- waiting to lock 0xbb",
                                          "\t- locked <> (a X)",
                                          "\t- locked <>> x",
                                          "\t- locked <no close",
                                          "\t- locked x \t- locked <later>",
                                          "\t- waiting to lock <> \t- waiting to lock <w>",
                                          "\t\t- locked <double tab>",
                                          "\t- locked <a\xe9>\r",
                                          "\t- parking to wait for  <0x0abc> (a X)",
                                          "\t- None"};
  static const char* const kOthers[] = {
      "",   "\r",       "\tat",        "\ta", "   Locked ownable synchronizers:", "JNI global refs: 7",
      "\t", "\tat x\r", "garbage \"\t"};
  std::string s;
  // 80% of state lines are the well-formed one picked by i % 3. The rest are odd forms that test
  // the prefix check and the pattern separately.
  if (d.chance(90)) s += std::string(d.chance(80) ? kStates[i % 3] : d.pick(kStates)) + "\n";
  // Most blocks have up to 6 frames and one in five up to 30, so some waiting stacks get deep
  // enough to be reported.
  size_t frames = d.upTo(d.chance(20) ? 30 : 6);
  for (size_t f = 0; f < frames; ++f) {
    s += "\tat com.vorn.Stage" + std::to_string(d.upTo(5)) + ".run(Stage.java:" + std::to_string(f) + ")\n";
    if (d.chance(15)) s += std::string(d.pick(kMonitors)) + "\n";
    if (d.chance(5)) s += std::string(d.pick(kOthers)) + "\n";
  }
  return s + "\n";
}

std::string hostileDump(uint32_t seed) {
  Dice d(seed);
  std::string s = d.chance(90) ? "2024-03-01 10:00:00\n" : "";
  if (d.chance(95)) s += "Full thread dump OpenJDK 64-Bit Server VM (17.0.15+6 mixed mode):\n\n";
  bool modern = d.chance(50);
  int threads = static_cast<int>(d.upTo(40));
  for (int i = 0; i < threads; ++i) {
    // A stray frame before a header passes, in both readings, to the next header that matches.
    if (d.chance(3)) s += "\tat orphan.Frame.line(Orphan.java)\n";
    s += header(d, i, modern) + "\n" + block(d, i);
  }
  // CRLF, a random cut and overwritten bytes are applied after the whole text is built, so they
  // can land inside any line, including headers and the marker.
  if (d.chance(30)) s = strings::ReplaceAll(s, "\n", "\r\n");
  if (d.chance(20)) s.resize(d.upTo(s.size()));
  // The empty check keeps s.size() - 1 from wrapping after a cut to zero length.
  for (size_t n = d.chance(30) ? d.upTo(5) : 0; n > 0 && !s.empty(); --n) {
    static const char kBytes[] = {'"', '\n', '\t', ' ', '$', '<', '>', '=', '\r', '\xe9', '\0', '#'};
    s[d.upTo(s.size() - 1)] = kBytes[d.upTo(sizeof(kBytes) - 1)];
  }
  return s;
}

TEST(ParseJStackReferenceTest, HostileGeneratedDumps) {
  int64_t threads = 0;
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    threads += expectSameReading(hostileDump(seed));
    // Stops at the first failing seed so that one bad case does not flood the output with hundreds
    // of traces.
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(threads, 2000);  // most generated threads are read
}

TEST(ParseJStackReferenceTest, LinesPast64KiB) {
  std::string long_name(70000, 'n');
  std::string long_frame = "\tat " + std::string(100000, 'f');
  std::string long_lock = "\t- locked <" + std::string(80000, 'l') + ">";
  std::string long_attrs;
  // The modern pattern's " key=value" group repeats 9000 times in this one header.
  for (int i = 0; i < 9000; ++i) long_attrs += " a=" + std::to_string(i);
  std::string text = "d\nFull thread dump x\n";
  text += "\"" + long_name + "\" #1 prio=5 os_prio=0 tid=0x1 nid=0x1 runnable\n" + long_frame + "\n" +
          long_lock + "\n";
  text += "\"m\" #2 prio=5 os_prio=0" + long_attrs + " tid=0x2 nid=0x2 x\n" + long_frame + "\n";
  text += "\"q\"" + std::string(70000, '"') + "\" #3 prio=5 os_prio=0 tid=0x3 nid=0x3 x\n";
  // The state word is the whole 70000-byte run, since the pattern's word stops only at a space.
  text += "   java.lang.Thread.State: " + std::string(70000, 'S') + "\n";
  // The third name holds 70000 quotes and is read whole.
  EXPECT_EQ(expectSameReading(text), 3);
}

// Dumps shaped like a busy runtime's, in the JDK 8 and the JDK 17 layout.
TEST(ParseJStackReferenceTest, GeneratedDumpsOfBothLayouts) {
  for (bool jdk8 : {true, false}) {
    SCOPED_TRACE(jdk8 ? "jdk8" : "jdk17");
    std::string s = "2024-03-01 10:00:00\nFull thread dump OpenJDK 64-Bit Server VM (17.0.15+6):\n\n";
    for (int i = 0; i < 300; ++i) {
      // kind picks the state and the monitor line. Each kind 3 thread waits on the lock the
      // previous thread, a kind 2, holds at its fourth frame, so each one gives a "blocked for"
      // problem.
      int kind = i % 4;
      s +=
          "\"[VornRuntime].uber." + std::to_string(i % 97) + ": [app-" + std::to_string(i % 7) +
          "].flow\" #" + std::to_string(20 + i) + " daemon prio=5 os_prio=0" +
          (jdk8 ? "" : " cpu=" + std::to_string(i * 3) + ".5ms elapsed=" + std::to_string(i) + ".1s") +
          " tid=0x00007f83701" + std::to_string(10000 + i) + " nid=0x" + std::to_string(3000 + i) +
          (kind == 0 ? " runnable  [0x00007f82ee000000]\n" : " waiting on condition  [0x00007f82ee000000]\n");
      const char* states[] = {"RUNNABLE", "TIMED_WAITING (sleeping)", "WAITING (parking)",
                              "BLOCKED (on object monitor)"};
      s += std::string("   java.lang.Thread.State: ") + states[kind] + "\n";
      // Stacks have 8, 16, 24, 32 or 40 frames by i % 5, so many waiting stacks pass the depth at
      // which problems are reported.
      for (int f = 0; f < 8 + (i % 5) * 8; ++f) {
        s += "\tat com.vorn.runtime.engine.Stage" + std::to_string((f + kind) % 11) +
             ".process(Stage.java:" + std::to_string(f) + ")\n";
        if (f == 2 && kind == 3) s += "\t- waiting to lock <0x69ec" + std::to_string(i - 1) + "> (a X)\n";
        if (f == 3 && kind == 2) s += "\t- locked <0x69ec" + std::to_string(i) + "> (a X)\n";
      }
      // The synchronizers section adds a "\t- None" line to every stack, and both readings must
      // keep it.
      s += "\n   Locked ownable synchronizers:\n\t- None\n\n";
    }
    // This VM-internal line has no "#" number and reads as no thread, so the count stays 300.
    s += "\"GC Thread#0\" os_prio=0 cpu=0.24ms elapsed=10.27s tid=0x00007f837009fac0 nid=0x3cd0 runnable\n\n";
    EXPECT_EQ(expectSameReading(s), 300);
  }
}

// Reads `text` with ParseJStackShared through `memo` and expects what ParseJStack reads: the same
// threads, thread count, problems and logged monitor messages. Returns the shared reading.
SharedThreadDump expectSharedReadingSame(std::string_view text, ThreadMemo& memo) {
  std::vector<std::string> plain_logs, shared_logs;
  Result<JavaThreadDump> plain = withMonitorMessages([&] { return ParseJStack(text); }, &plain_logs);
  Result<SharedThreadDump> shared =
      withMonitorMessages([&] { return ParseJStackShared(text, memo); }, &shared_logs);
  EXPECT_EQ(shared_logs, plain_logs);
  EXPECT_EQ(shared.ok(), plain.ok());
  if (!shared.ok() || !plain.ok()) {
    EXPECT_EQ(shared.status().message(), plain.status().message());
    return {};
  }
  EXPECT_EQ(shared->TotalThreads, plain->TotalThreads);
  EXPECT_EQ(shared->Problems, plain->Problems);
  EXPECT_EQ(shared->Threads.size(), plain->Threads.size());
  for (const auto& [tid, pt] : plain->Threads) {
    SCOPED_TRACE("thread " + tid);
    auto it = shared->Threads.find(tid);
    if (it == shared->Threads.end()) {
      ADD_FAILURE() << "thread missing";
      continue;
    }
    // The map key must be the record's own TID even when the record came from the memo.
    EXPECT_EQ(it->first, it->second->TID);
    expectSameThread(*it->second, pt);
  }
  return std::move(*shared);
}

// Every dump is read twice through one memo, so the second reading takes its threads from the
// memo; the memo also carries threads from one dump to the next.
TEST(ParseJStackSharedTest, ReadsAsParseJStackDoesFromTheMemoOrNot) {
  ThreadMemo memo(64 << 20);
  for (const char* name : {"jdk17_sample_runtime.txt", "jdk25_sample_runtime.txt"}) {
    SCOPED_TRACE(name);
    std::string recorded = fixture(name);
    SharedThreadDump first = expectSharedReadingSame(recorded, memo);
    SharedThreadDump second = expectSharedReadingSame(recorded, memo);
    ASSERT_GT(second.TotalThreads, 20);
    // For every TID, the second reading must give a SharedThread equal to the one from the first
    // reading.
    for (const auto& [tid, t] : second.Threads) EXPECT_EQ(t, first.Threads.at(tid)) << tid;
    for (size_t cut = 0; cut < recorded.size(); cut += 61) {
      SCOPED_TRACE(cut);
      // The prefixes go through the same memo, so records stored from whole dumps meet cut ones.
      expectSharedReadingSame(std::string_view(recorded).substr(0, cut), memo);
    }
  }
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::string dump = hostileDump(seed);
    expectSharedReadingSame(dump, memo);
    // Each hostile dump is read twice, the second time after the first reading may have stored its
    // threads.
    expectSharedReadingSame(dump, memo);
    if (::testing::Test::HasFailure()) break;
  }
}

TEST(ParseJStackSharedTest, SharesWhatOnlyTheHeaderTimesTellApart) {
  // Builds a dump in which thread 0x7 differs only by the given cpu and elapsed times, name and
  // extra stack lines. The "VM Thread" line adds no thread.
  auto dump = [](const std::string& cpu, const std::string& name, const std::string& extra) {
    return "d\nFull thread dump x\n\"" + name + "\" #7 daemon prio=5 os_prio=0 cpu=" + cpu +
           "ms elapsed=" + cpu +
           "s tid=0x7 nid=0x70 waiting on condition  [0x1]\n"
           "   java.lang.Thread.State: WAITING (parking)\n\tat a.A.a(A.java)\n" +
           extra + "\tat b.B.b(B.java)\n\n\"VM Thread\" os_prio=0 tid=0x8 nid=0x80 runnable\n";
  };
  ThreadMemo memo(64 << 20);
  SharedThread first = expectSharedReadingSame(dump("1.5", "pool-1", ""), memo).Threads.at("0x7");
  SharedThread later = expectSharedReadingSame(dump("9.25", "pool-1", ""), memo).Threads.at("0x7");
  EXPECT_EQ(later, first);  // the same record
  SharedThread renamed = expectSharedReadingSame(dump("9.25", "pool-2", ""), memo).Threads.at("0x7");
  // A new name gives a new record, so the name is part of what must agree for the memo to share a
  // record.
  EXPECT_NE(renamed, first);
  EXPECT_EQ(renamed->Name, "pool-2");
  SharedThread locked =
      expectSharedReadingSame(dump("1.5", "pool-1", "\t- locked <0xaa> (a X)\n"), memo).Threads.at("0x7");
  EXPECT_NE(locked, first);
  // The lock line makes a new record, and that record carries the lock that was read.
  EXPECT_EQ(locked->LocksOwned, std::vector<std::string>{"0xaa"});
  // An unreadable monitor line is logged at every reading, not only the first.
  for (int i = 0; i < 2; ++i) {
    // Each pass makes its own capture, so the count covers exactly one reading.
    gleaner::testing::LogCapture logs;
    ASSERT_TRUE(ParseJStackShared(dump("1.5", "pool-1", "\t- locked 0xbb\n"), memo).ok());
    EXPECT_EQ(monitorMessages(logs).size(), 1u);
  }
}

TEST(ParseJStackSharedTest, LinesBeforeAHeaderAndRepeatedTidsReadAsParseJStackDoes) {
  std::string block = "\"t\" #1 prio=5 os_prio=0 tid=0x1 nid=0x1 runnable\n\tat a.A.a(A.java)\n";
  std::string orphan = "\"VM internal\" os_prio=0 tid=0x2 nid=0x2 runnable\n\tat orphan.O.o(O.java)\n";
  ThreadMemo memo(64 << 20);
  // The plain block first, then the same block after lines that pass to it: not the stored one.
  expectSharedReadingSame("d\nFull thread dump x\n" + block, memo);
  // The orphan header matches no pattern, so its frame passes to t. That gives t two stack lines,
  // where the stored t has one.
  SharedThreadDump inherited = expectSharedReadingSame("d\nFull thread dump x\n" + orphan + block, memo);
  EXPECT_EQ(inherited.Threads.at("0x1")->Stack.size(), 2u);
  // A TID read twice in one dump: the later thread counts, from the memo or not.
  std::string other = "\"u\" #2 prio=5 os_prio=0 tid=0x1 nid=0x3 runnable\n\tat b.B.b(B.java)\n";
  for (int i = 0; i < 2; ++i) {
    SharedThreadDump twice = expectSharedReadingSame("d\nFull thread dump x\n" + block + other + block, memo);
    // The second "t" block replaces "u", which had replaced the first "t", so one thread remains.
    EXPECT_EQ(twice.TotalThreads, 1);
    EXPECT_EQ(twice.Threads.at("0x1")->Name, "t");
  }
}

TEST(ParseJStackSharedTest, AFullMemoStoresNothingMoreAndReadingGoesOn) {
  // A memo of size 1 is full from the start, so nothing read is kept.
  ThreadMemo memo(1);
  std::string recorded = fixture("jdk17_sample_runtime.txt");
  SharedThreadDump first = expectSharedReadingSame(recorded, memo);
  SharedThreadDump second = expectSharedReadingSame(recorded, memo);
  // With nothing stored, every reading builds fresh records, and none equals the earlier
  // reading's.
  for (const auto& [tid, t] : second.Threads) EXPECT_NE(t, first.Threads.at(tid)) << tid;
}

}  // namespace
}  // namespace gleaner::threaddump
