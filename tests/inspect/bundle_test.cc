// The bundle reader against zips made by the test: hostile names, links, zip bombs, broken CRCs,
// chunks missing or cut, bounds on entries and bytes, and a work folder with a link in it.
#include "inspect/bundle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "base/strings.h"
#include "fsutil/split.h"
#include "inspect/inspection.h"
#include "testing/temp_dir.h"
#include "zip_fixture.h"

namespace gleaner::inspect {
namespace {

namespace fs = std::filesystem;
using testing_zip::WriteZip;
using testing_zip::ZipEntry;

// The seed fixes the content from run to run, and different seeds give different entries different
// content.
std::string noise(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>('a' + gen() % 26);  // letters: deflate gains little
  return s;
}

// The content of every readable entry by label.
std::map<std::string, std::string> readAll(Bundle& b, std::map<std::string, std::string>* errors = nullptr) {
  // Folders, links and entries already marked with a problem are skipped, so only entries the
  // bundle would read are tried.
  std::map<std::string, std::string> out;
  for (size_t i = 0; i < b.entries().size(); ++i) {
    if (b.entries()[i].kind != EntryKind::kFile || !b.entries()[i].problem.empty()) continue;
    std::string text;
    // UINT64_MAX sets no per-call bound; the callback appends each block and returns true each
    // time.
    ReadResult r = b.Read(i, UINT64_MAX, [&](std::string_view block) {
      text.append(block);
      return true;
    });
    // A failed read is recorded only when the caller passes an errors map, keyed by the same label
    // as the content.
    if (r.status.ok()) {
      out[b.entries()[i].label] = text;
    } else if (errors) {
      (*errors)[b.entries()[i].label] = r.status.message();
    }
  }
  return out;
}

// Flattens the notes into "file: text" lines, so a test can search them as one string.
std::string notesText(const Inspection& in) {
  std::string out;
  for (const EntryNote& n : in.notes) out += n.file + ": " + n.text + "\n";
  return out;
}

TEST(BundleTest, HostileNamesAreLabelsNeverReadAndShownPrintable) {
  testing::TempDir dir;
  const fs::path zip = dir.path() / "hostile.zip";
  // The last entry's expected problem below shows that its flags make it a link whose target is
  // /etc/passwd.
  ASSERT_TRUE(WriteZip(zip, {{"dump_x/manifest.json", "{}"},
                             {"../../etc/passwd", "root:x:0:0"},
                             {"/etc/shadow", "secret"},
                             {"dump_x/a/../../escape.txt", "x"},
                             {"dump_x/\xff\xfe.txt", "x"},
                             {"dump_x/ctl\x1b[31mred.txt", "x"},
                             {"C:\\evil.txt", "x"},
                             {"dump_x/logs/link.log", "/etc/passwd", false, true}}));
  Result<std::unique_ptr<Bundle>> b = OpenBundle(zip.string());
  ASSERT_TRUE(b.ok()) << b.status().message();
  struct Case {
    std::string label;
    std::string problem;
  };
  // Each refused name survives only as a label, with bytes that aren't printable shown as \x
  // escapes, and its problem starts with the reason for the refusal.
  const Case cases[] = {{"../../etc/passwd", "name with .."},
                        {"/etc/shadow", "absolute name"},
                        {"dump_x/a/../../escape.txt", "name with .."},
                        {"dump_x/\\xff\\xfe.txt", "name that is not UTF-8"},
                        {"dump_x/ctl\\x1b[31mred.txt", "name with control characters"},
                        {"C:\\evil.txt", "name with a backslash"},
                        {"dump_x/logs/link.log", "a link: never followed"}};
  for (const Case& c : cases) {
    auto it = std::find_if((*b)->entries().begin(), (*b)->entries().end(),
                           [&](const Entry& e) { return e.label == c.label; });
    ASSERT_NE(it, (*b)->entries().end()) << c.label;
    EXPECT_TRUE(strings::StartsWith(it->problem, c.problem)) << c.label << ": " << it->problem;
    // Refused names get an empty path, so only their label identifies them.
    if (it->kind != EntryKind::kLink) {
      EXPECT_TRUE(it->path.empty()) << c.label;  // a name, never a path
    }
  }
  // Only the manifest is read; its path lost the top folder that the plain names share.
  Inspection in = InspectBundle(**b, std::chrono::system_clock::now());
  EXPECT_EQ(in.bytes_read, 2u);
  // Entry 0 is the manifest, and its path drops the dump_x/ prefix.
  EXPECT_EQ((*b)->entries()[0].path, "manifest.json");
  std::string notes = notesText(in);
  for (const Case& c : cases) EXPECT_TRUE(strings::Contains(notes, c.label)) << notes;
  // No raw escape byte reaches the notes, since labels appear only in escaped form.
  EXPECT_FALSE(strings::Contains(notes, "\x1b")) << notes;
}

TEST(BundleTest, ZipBombIsReportedAndNotRead) {
  testing::TempDir dir;
  const fs::path zip = dir.path() / "bomb.zip";
  // With a 1 MiB floor and a ratio of 100, the 8 MiB entry of zeros, which deflates to very
  // little, counts as a bomb.
  ASSERT_TRUE(WriteZip(zip, {{"dump_x/logs/bomb.log", std::string(8 << 20, '\0')},
                             {"dump_x/logs/vorn.log", "2026-12-14 10:00:00,001 ERROR [main] x: boom\n"}}));
  Limits limits;
  limits.bomb_floor = 1 << 20;
  limits.max_ratio = 100;
  Result<Inspection> in = InspectBundle(zip.string(), std::chrono::system_clock::now(), limits);
  ASSERT_TRUE(in.ok()) << in.status().message();
  EXPECT_TRUE(strings::Contains(notesText(*in), "dump_x/logs/bomb.log: a zip bomb")) << notesText(*in);
  EXPECT_LT(in->bytes_read, 100u);  // only the small log
  ASSERT_EQ(in->logs.files.size(), 1u);
  // The small log is still scanned and counts its one ERROR line.
  EXPECT_EQ(in->logs.files[0].errors, 1);
}

TEST(BundleTest, BoundsOnEntriesAndBytes) {
  testing::TempDir dir;
  const fs::path zip = dir.path() / "many.zip";
  std::vector<ZipEntry> entries;
  // Five entries of 1000 bytes each, with f0 filled with a, f1 with b, and so on.
  for (int i = 0; i < 5; ++i) entries.push_back({"top/f" + std::to_string(i), std::string(1000, 'a' + i)});
  ASSERT_TRUE(WriteZip(zip, entries));

  Limits few;
  few.max_entries = 3;
  auto b = OpenBundle(zip.string(), few);
  ASSERT_TRUE(b.ok());
  // max_entries of 3 keeps the first three entries and adds one note giving both counts.
  EXPECT_EQ((*b)->entries().size(), 3u);
  ASSERT_EQ((*b)->notes().size(), 1u);
  EXPECT_EQ((*b)->notes()[0], "the zip holds 5 entries; only the first 3 were looked at");

  Limits small;
  small.max_entry_bytes = 600;
  small.max_total_bytes = 1500;
  b = OpenBundle(zip.string(), small);
  ASSERT_TRUE(b.ok());
  std::vector<ReadResult> reads;
  // The 600-byte entry cap cuts reads 0 and 1, which use 1200 of the 1500 total. Read 2 gets the
  // remaining 300 and is cut. Read 3 finds the total spent and fails, naming its entry.
  for (size_t i = 0; i < 4; ++i)
    reads.push_back((*b)->Read(i, UINT64_MAX, [](std::string_view) { return true; }));
  EXPECT_EQ(reads[0].bytes, 600u);
  EXPECT_TRUE(reads[0].cut);
  EXPECT_EQ(reads[1].bytes, 600u);
  EXPECT_EQ(reads[2].bytes, 300u);  // what the total leaves
  EXPECT_TRUE(reads[2].cut);
  EXPECT_FALSE(reads[3].status.ok());
  EXPECT_TRUE(strings::Contains(reads[3].status.message(), "top/f3: not read")) << reads[3].status.message();
  // The total counts bytes handed out, 600 + 600 + 300, not the entries' full sizes.
  EXPECT_EQ((*b)->total_read(), 1500u);
}

TEST(BundleTest, BrokenCrcIsReportedWithTheEntryAndTheRestIsRead) {
  testing::TempDir dir;
  const fs::path zip = dir.path() / "crc.zip";
  const std::string broken = "2026-12-14 10:00:00,001 ERROR [main] x: MARKER-TO-BREAK\n";
  ASSERT_TRUE(WriteZip(zip, {{"dump_x/logs/a.log", broken, true},
                             {"dump_x/logs/b.log", "2026-12-14 10:00:00,001 WARN [main] y: fine\n", true}}));
  std::string bytes = testing::ReadFile(zip);
  // The marker can be found in the raw bytes because these entries are stored, not deflated;
  // changing one byte breaks only a.log's CRC.
  size_t at = bytes.find("MARKER-TO-BREAK");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'N';
  dir.Write("crc.zip", bytes);

  Result<Inspection> in = InspectBundle(zip.string(), std::chrono::system_clock::now());
  ASSERT_TRUE(in.ok()) << in.status().message();
  std::string notes = notesText(*in);
  // The note gives the entry label, then the read error, which names the entry again.
  EXPECT_TRUE(strings::Contains(notes, "dump_x/logs/a.log: dump_x/logs/a.log: CRC error")) << notes;
  ASSERT_EQ(in->logs.files.size(), 2u);
  EXPECT_EQ(in->logs.files[1].warnings, 1);
  // files[0] is a.log and carries the CRC problem, while b.log is still scanned.
  EXPECT_TRUE(strings::Contains(in->logs.files[0].problem, "CRC error"));
}

class ChunkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zip_ = dir_.path() / "dump_x.zip";
    // Stored entries of letters: each lies in the zip as it is, over some chunks of 64 KiB.
    for (int i = 0; i < 8; ++i) entries_.push_back({"dump_x/e" + std::to_string(i), noise(40000, i), true});
    ASSERT_TRUE(WriteZip(zip_, entries_));
    // Eight entries of 40000 letters make a zip just over 320000 bytes, so 64 KiB chunks give at
    // least five.
    fsutil::SplitResult split = fsutil::splitFile(zip_.string(), 64 * 1024);
    ASSERT_TRUE(split.status.ok()) << split.status.message();
    chunks_ = split.chunks;
    ASSERT_GE(chunks_.size(), 5u);
  }
  fs::path chunk(size_t i) const {
    // Chunk i by the name splitFile gave it, so a test can remove or shorten it after the split.
    return fs::path(fsutil::ChunkName(zip_.string(), static_cast<int64_t>(i)));
  }

  testing::TempDir dir_;
  fs::path zip_;
  std::vector<ZipEntry> entries_;
  std::vector<std::string> chunks_;
};

TEST_F(ChunkTest, ChunksReadAsTheZipTheyWereCutFrom) {
  // Opening chunk 000 finds the following chunks by name and reads them as one zip; origin reports
  // the chunk count.
  auto b = OpenBundle(chunk(0).string());
  ASSERT_TRUE(b.ok()) << b.status().message();
  EXPECT_TRUE(strings::Contains((*b)->origin(), "(" + std::to_string(chunks_.size()) + " chunks)"));
  EXPECT_TRUE((*b)->notes().empty());
  std::map<std::string, std::string> read = readAll(**b);
  ASSERT_EQ(read.size(), entries_.size());
  for (const ZipEntry& e : entries_) EXPECT_EQ(read[e.name], e.content) << e.name;
}

TEST_F(ChunkTest, AMissingChunkBreaksOnlyTheEntriesInIt) {
  fs::remove(chunk(1));
  auto b = OpenBundle(chunk(0).string());
  ASSERT_TRUE(b.ok()) << b.status().message();
  ASSERT_EQ((*b)->notes().size(), 1u);
  EXPECT_TRUE(strings::Contains((*b)->notes()[0], "chunk 001")) << (*b)->notes()[0];
  // Reading the lost chunk as zeros keeps every later byte at its offset, so entries in the other
  // chunks still read correctly.
  EXPECT_TRUE(strings::Contains((*b)->notes()[0], "is missing: its 65536 bytes read as zeros"));
  std::map<std::string, std::string> errors;
  std::map<std::string, std::string> read = readAll(**b, &errors);
  // Bytes 65536 to 131071 are gone: entries 1 to 3 (about 40 KB each) touch them.
  EXPECT_FALSE(errors.empty());
  EXPECT_EQ(read.size() + errors.size(), entries_.size());
  for (const auto& [name, text] : read) {
    auto e =
        std::find_if(entries_.begin(), entries_.end(), [&](const ZipEntry& z) { return z.name == name; });
    EXPECT_EQ(text, e->content) << name;
  }
  // e0 lies wholly within chunk 000 and e7 lies near the end, so both read back unharmed.
  EXPECT_EQ(read.count("dump_x/e0"), 1u);
  EXPECT_EQ(read.count("dump_x/e7"), 1u);
}

TEST_F(ChunkTest, AMissingLastChunkFailsAndSaysSo) {
  // The last chunk holds the end of the zip, where its directory sits, so without it the bundle
  // cannot be opened at all.
  fs::remove(chunk(chunks_.size() - 1));
  auto b = OpenBundle(chunk(0).string());
  ASSERT_FALSE(b.ok());
  EXPECT_TRUE(strings::Contains(b.status().message(), "is not a zip archive")) << b.status().message();
  EXPECT_TRUE(strings::Contains(b.status().message(), "a chunk after it may be missing"))
      << b.status().message();
}

TEST_F(ChunkTest, AChunkCutShortReadsAsZerosToItsSize) {
  std::string second = testing::ReadFile(chunk(1));
  // Halving chunk 001 leaves 32768 of its 65536 bytes; the rest reads as zeros, so later chunks
  // keep their offsets.
  fs::resize_file(chunk(1), second.size() / 2);
  auto b = OpenBundle(chunk(0).string());
  ASSERT_TRUE(b.ok()) << b.status().message();
  ASSERT_EQ((*b)->notes().size(), 1u);
  EXPECT_TRUE(strings::Contains((*b)->notes()[0], "is cut short (32768 of 65536 bytes)")) << (*b)->notes()[0];
  std::map<std::string, std::string> errors;
  readAll(**b, &errors);
  EXPECT_FALSE(errors.empty());
}

TEST(BundleTest, NoManifestAndAFolderWhereAReportBelongs) {
  testing::TempDir dir;
  const fs::path zip = dir.path() / "odd.zip";
  // A folder entry at a thread dump's file name, and a log line with no timestamp.
  ASSERT_TRUE(WriteZip(zip, {{"dump_x/threaddump_17.txt/", "", false, false, true},
                             {"dump_x/logs/vorn.log", "no time here\n"}}));
  Result<Inspection> in = InspectBundle(zip.string(), std::chrono::system_clock::now());
  ASSERT_TRUE(in.ok()) << in.status().message();
  std::string notes = notesText(*in);
  EXPECT_TRUE(strings::Contains(notes, "dump_x/threaddump_17.txt/: a folder where the tool writes a file"))
      << notes;
  EXPECT_TRUE(strings::Contains(notes, "the bundle holds no manifest.json")) << notes;
  // No thread data is reported.
  EXPECT_FALSE(in->threads);
}

TEST(BundleTest, NotAZipSaysSo) {
  testing::TempDir dir;
  fs::path file = dir.Write("plain.zip", "just text");
  // Text without a zip's structure fails to open, and the message names the file.
  auto b = OpenBundle(file.string());
  ASSERT_FALSE(b.ok());
  EXPECT_TRUE(strings::Contains(b.status().message(), "plain.zip is not a zip archive"))
      << b.status().message();
}

TEST(BundleTest, AWorkFolderIsWalkedWithoutFollowingLinks) {
  testing::TempDir dir;
  fs::path work = dir.path() / "dump_y";
  dir.Write("dump_y/logs/vorn.log", "2026-12-14 10:00:00 ERROR [main] x: boom\n");
  dir.Write("outside/secret.log", "2026-12-14 10:00:00 ERROR [main] outside\n");
  // One link to a file and one to a folder, both pointing outside the work folder; neither is
  // followed, so secret.log is never read.
  fs::create_symlink(dir.path() / "outside/secret.log", work / "logs/link.log");
  fs::create_symlink(dir.path() / "outside", work / "logs/linked");
  fs::create_directories(work / "threaddump_5.txt");
  Result<Inspection> in = InspectBundle(work.string(), std::chrono::system_clock::now());
  ASSERT_TRUE(in.ok()) << in.status().message();
  std::string notes = notesText(*in);
  EXPECT_TRUE(strings::Contains(notes, "logs/link.log: a link: never followed")) << notes;
  EXPECT_TRUE(strings::Contains(notes, "logs/linked: a link: never followed")) << notes;
  EXPECT_TRUE(strings::Contains(notes, "threaddump_5.txt/: a folder where the tool writes a file")) << notes;
  // Only the real log under logs is counted; the log reached through the link is not.
  ASSERT_EQ(in->logs.files.size(), 1u);
  EXPECT_EQ(in->logs.files[0].file, "logs/vorn.log");
}

}  // namespace
}  // namespace gleaner::inspect
