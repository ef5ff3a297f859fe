/*
 * Exercises Document, which lays out a title, rows of columns measured in twelfths, images and
 * tables onto letter-landscape PDF pages. The saved files are checked with external PDF tools
 * (pdftotext, pdftoppm, pdfinfo, pdffonts, qpdf) run through the POSIX command runner. Tests cover
 * cursor movement and line wrapping, page breaks in tables and in long text, outline mode, font
 * embedding, file permissions and cleanup after a failed save, refusal when fonts are missing, and
 * use from several threads.
 */
#include "draw/document.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "base/strings.h"
#include "draw/chart.h"
#include "draw/sample_image.h"
#include "platform/subprocess.h"
#include "testing/temp_dir.h"

namespace gleaner::draw {
namespace {

namespace fs = std::filesystem;

// Returns the tool's standard output on success. Otherwise it returns a text starting with "start
// failed" or "failed", so Contains checks fail while the message still shows what the tool said.
std::string run(const std::vector<std::string>& argv) {
  auto r = platform::NewPosixCommandRunner()->Run(argv, {});
  if (!r.ok()) return "start failed: " + r.status().message();
  return r->Succeeded() ? r->out : "failed: " + r->out + r->err;
}

// Page numbers start at 1, and page 0 means the whole document. The -layout option keeps table
// columns on their lines, so same-line checks work. The "-" argument sends the text to standard
// output.
std::string pdfText(const fs::path& pdf, int page = 0) {
  std::vector<std::string> argv = {"pdftotext", "-layout"};
  if (page > 0) argv.insert(argv.end(), {"-f", std::to_string(page), "-l", std::to_string(page)});
  argv.insert(argv.end(), {pdf.string(), "-"});
  return run(argv);
}

// Sorted, so comparisons do not depend on directory order.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A small chart-like image: white with a blue rectangle.
std::shared_ptr<const Image> sampleImage() {
  return std::make_shared<const Image>(RectangleOnWhite(200, 100, {0, 116, 217}, 50, 25, 100, 50));
}

// Counts the pixels of page `page` (rendered at 30 DPI) that are not white.
int inkedPixels(const fs::path& pdf, int page) {
  // The render is written beside the PDF. -singlefile makes pdftoppm write prefix.png with no page
  // suffix, which is the name read back below.
  fs::path prefix = pdf.parent_path() / "render";
  run({"pdftoppm", "-png", "-r", "30", "-f", std::to_string(page), "-l", std::to_string(page), "-singlefile",
       pdf.string(), prefix.string()});
  std::ifstream in(prefix.string() + ".png", std::ios::binary);
  std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto img = DecodePng(png);
  // -1 marks a failed render or decode; neither expectation in the outline test accepts it.
  if (!img.ok()) return -1;
  int inked = NonWhitePixels(*img);
  fs::remove(prefix.string() + ".png");
  return inked;
}

TEST(DocumentTest, EveryCellKindMakesAValidLetterLandscapePdfWithEmbeddedLiberationFonts) {
  testing::TempDir dir;
  auto doc = Document::Create();
  ASSERT_TRUE(doc.ok()) << doc.status().message();
  doc->Title("CPU per Application");
  // Row takes a height, then columns whose widths are counted in twelfths of the usable width;
  // this column spans the whole width.
  doc->Row(7, {Column{12, TextCell{"Note: centred note text", {.size = 8, .align = 'C', .top = 4}}}});
  doc->Row(8, {Column{4, TextCell{"left bold", {.style = "B"}}},
               Column{4, TextCell{"centre italic", {.style = "I", .align = 'C'}}},
               Column{4, TextCell{"right mono", {.family = "courier", .align = 'R'}}}});
  // A thread name with invalid UTF-8 and control characters; the text after it must still show.
  doc->Row(6, {Column{12, TextCell{"thread \xFF\xFE\xC3(\x01\n) after-invalid-bytes", {}}}});
  // The red text colour applies to the row below and lasts until it is reset to black.
  doc->SetTextColor({200, 0, 0});
  doc->Row(5,
           {Column{2, TextCell{"alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu",
                               {.size = 10}}},
            Column{10, TextCell{"single line flag keeps this long text on one line even though it is wider "
                                "than its column of ten twelfths of the usable page width, yes",
                                {.size = 10, .single_line = true}}}});
  doc->SetTextColor({0, 0, 0});
  doc->Row(60, {Column{12, ImageCell{sampleImage(), 100, true}}});
  TableSpec table;
  table.header = {"Application", "Avg %", "Min %", "Max %", "Count", "Sum %", "Share"};
  table.rows = {{"orders-api", "12", "0", "88", "120", "1440", "60.00 %"},
                {"billing", "3", "0", "20", "120", "360", "15.00 %"},
                {"Others", "1", "0", "5", "240", "240", "NaN %"}};
  table.header_font = {"Arial", "B", 9};
  table.content_font = {"Arial", "", 9};
  table.widths = {5, 1, 1, 1, 1, 1, 1};
  table.row_lines = true;
  doc->Table(table);
  doc->Row(3, {Column{12, TextCell{"Ordered by 'share' column descending",
                                   {.style = "I", .size = 6, .align = 'R', .top = 2}}}});
  // All of this content must still fit on one page.
  EXPECT_EQ(doc->PageCount(), 1);

  fs::path pdf = dir.path() / "03_cpu_per_app.pdf";
  Status saved = doc->Save(pdf.string());
  ASSERT_TRUE(saved.ok()) << saved.message();
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"03_cpu_per_app.pdf"});
  // The saved file allows only owner read and write, and no temporary file is left beside it.
  EXPECT_EQ(fs::status(pdf).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  EXPECT_TRUE(
      strings::Contains(run({"qpdf", "--check", pdf.string()}), "No syntax or stream encoding errors"));
  std::string info = run({"pdfinfo", pdf.string()});
  // 792 x 612 points is US Letter in landscape.
  EXPECT_TRUE(std::regex_search(info, std::regex(R"(Page size:\s+792 x 612 pts)"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex(R"(Pages:\s+1\n)"))) << info;

  // Every font embedded, and only Liberation fonts.
  std::string fonts = run({"pdffonts", pdf.string()});
  auto font_lines = strings::Lines(fonts);
  ASSERT_GT(font_lines.size(), 2u) << fonts;
  // pdffonts prints two header lines before one line per font, so the loop starts at index 2. The
  // regex reads the emb, sub and uni columns: the font must be embedded and subset, and the
  // unicode map may be either value.
  for (size_t i = 2; i < font_lines.size(); ++i) {
    if (font_lines[i].empty()) continue;
    EXPECT_TRUE(strings::Contains(font_lines[i], "Liberation")) << font_lines[i];
    EXPECT_TRUE(std::regex_search(std::string(font_lines[i]), std::regex(R"(\byes\s+yes\s+(yes|no)\s+\d+)")))
        << "not embedded as a subset: " << font_lines[i];
  }
  for (const char* name :
       {"LiberationSans-Bold", "LiberationSans-Italic", "LiberationMono", "LiberationSans"})
    EXPECT_TRUE(strings::Contains(fonts, name)) << name << "\n" << fonts;

  std::string text = pdfText(pdf);
  for (const char* want : {"CPU per Application", "Note: centred note text", "left bold", "centre italic",
                           "right mono", "after-invalid-bytes", "orders-api", "60.00 %", "NaN %", "Others",
                           "Ordered by 'share' column descending", "Application", "Share"})
    EXPECT_TRUE(strings::Contains(text, want)) << want << "\n" << text;
  // The expected text is what drawing clean-up turns the invalid bytes and control characters
  // into. Writing ?\? keeps the two question marks from being read as a trigraph.
  EXPECT_TRUE(strings::Contains(text, "thread \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD(?\?)")) << text;
  // The single-line text stays on one line; the narrow column wraps its words.
  EXPECT_TRUE(strings::Contains(text, "single line flag keeps this long text on one line even though"))
      << text;
  // The 2/12 column is too narrow for all twelve words, so no output line may hold both the first
  // word and the twelfth.
  for (auto line : strings::Lines(text))
    EXPECT_FALSE(strings::Contains(line, "alpha") && strings::Contains(line, "lambda")) << line;
  EXPECT_TRUE(strings::Contains(text, "lambda mu")) << text;
}

TEST(DocumentTest, RowsStackDownwardsAndWrappedLinesGrowTheRow) {
  auto doc = Document::Create();
  ASSERT_TRUE(doc.ok());
  // CursorY is in millimetres. It starts at 10, and the title moves it down by 10.
  EXPECT_DOUBLE_EQ(doc->CursorY(), 10);
  doc->Title("Title");
  EXPECT_DOUBLE_EQ(doc->CursorY(), 20);
  doc->Row(5, {Column{12, TextCell{"one line", {}}}});
  EXPECT_DOUBLE_EQ(doc->CursorY(), 25);
  // Three lines in a 1/12 column: the row grows by two line pitches.
  doc->Row(5, {Column{1, TextCell{"aaaaaa bbbbbb cccccc", {}}}});
  // Line pitch in millimetres: a 10 pt font is 10 × 25.4 / 72 ≈ 3.53 mm, and times 1.15 that gives
  // ≈ 4.06 mm. Three lines add two pitches to the 5 mm row, so the cursor ends at about 30 + 8.11
  // mm.
  const double pitch = 10 * 25.4 / 72 * 1.15;
  EXPECT_NEAR(doc->CursorY(), 30 + 2 * pitch, 1e-6);
}

TEST(DocumentTest, LongTableBreaksAcrossPagesKeepingEveryRow) {
  testing::TempDir dir;
  auto doc = Document::Create();
  ASSERT_TRUE(doc.ok());
  doc->Title("Total CPU over time");
  TableSpec table;
  table.header = {"Time", "% CPU", "# Threads"};
  for (int i = 0; i < 150; ++i)
    table.rows.push_back(
        {fmt::format("row-{:03d}", i), fmt::format("{}.0 %", i % 100), std::to_string(300 + i)});
  // One row with a long wrapping cell.
  table.rows[75][0] = "row-075 " + std::string(40, 'w') + " " + std::string(60, 'z');
  table.row_lines = true;
  doc->Table(table);
  doc->Row(5, {Column{12, TextCell{"after the table", {}}}});
  int pages = doc->PageCount();
  // A title plus 150 rows are expected to need at least four pages.
  EXPECT_GE(pages, 4);
  fs::path pdf = dir.path() / "table.pdf";
  ASSERT_TRUE(doc->Save(pdf.string()).ok());
  EXPECT_TRUE(
      strings::Contains(run({"qpdf", "--check", pdf.string()}), "No syntax or stream encoding errors"));
  EXPECT_TRUE(
      std::regex_search(run({"pdfinfo", pdf.string()}), std::regex(fmt::format(R"(Pages:\s+{}\n)", pages))));

  std::string all = pdfText(pdf);
  for (int i = 0; i < 150; ++i) EXPECT_TRUE(strings::Contains(all, fmt::format("row-{:03d}", i))) << i;
  // The long word is cut over lines but complete.
  EXPECT_EQ(std::count(all.begin(), all.end(), 'z'), 60);
  // The header is on the first page only; the last page holds the end of the table.
  EXPECT_TRUE(strings::Contains(pdfText(pdf, 1), "# Threads"));
  // The header is not repeated on later pages.
  EXPECT_FALSE(strings::Contains(pdfText(pdf, 2), "# Threads"));
  std::string last = pdfText(pdf, pages);
  EXPECT_TRUE(strings::Contains(last, "row-149"));
  EXPECT_TRUE(strings::Contains(last, "after the table"));
  // Each page holds rows (no page is left empty by a break).
  for (int p = 2; p <= pages; ++p) EXPECT_TRUE(strings::Contains(pdfText(pdf, p), "row-")) << p;
}

TEST(DocumentTest, HeaderIsNotLeftAloneAtThePageBottom) {
  testing::TempDir dir;
  auto doc = Document::Create();
  ASSERT_TRUE(doc.ok());
  // An empty 190 mm row leaves too little room on page 1 for the header and a row, so the whole
  // table, header included, must start on page 2.
  doc->Row(190, {});
  TableSpec table;
  table.header = {"Header A", "Header B"};
  table.rows = {{"first", "row"}};
  doc->Table(table);
  EXPECT_EQ(doc->PageCount(), 2);
  fs::path pdf = dir.path() / "t.pdf";
  ASSERT_TRUE(doc->Save(pdf.string()).ok());
  EXPECT_FALSE(strings::Contains(pdfText(pdf, 1), "Header A"));
  EXPECT_TRUE(strings::Contains(pdfText(pdf, 2), "Header A"));
}

TEST(DocumentTest, TextTallerThanAPageFlowsOntoTheNextPages) {
  testing::TempDir dir;
  auto doc = Document::Create();
  ASSERT_TRUE(doc.ok());
  doc->Title("Relevant stacks");
  std::string text;
  for (int i = 0; i < 1500; ++i) text += fmt::format("word{:04d} ", i);
  doc->Row(5, {Column{12, TextCell{text, {}}}});
  doc->Row(5, {Column{12, TextCell{"closing row", {}}}});
  int pages = doc->PageCount();
  EXPECT_GE(pages, 2);
  fs::path pdf = dir.path() / "long.pdf";
  ASSERT_TRUE(doc->Save(pdf.string()).ok());
  std::string all = pdfText(pdf);
  for (int i = 0; i < 1500; i += 7) EXPECT_TRUE(strings::Contains(all, fmt::format("word{:04d}", i))) << i;
  EXPECT_TRUE(strings::Contains(all, "word1499"));
  EXPECT_TRUE(strings::Contains(pdfText(pdf, pages), "closing row"));
}

TEST(DocumentTest, OutlineModeOutlinesRowsAndCells) {
  testing::TempDir dir;
  for (bool outline : {false, true}) {
    // Empty cells and an empty table draw nothing unless outline mode draws their borders.
    auto doc = Document::Create(outline);
    ASSERT_TRUE(doc.ok());
    doc->Row(20, {Column{6, {}}, Column{6, {}}});
    TableSpec table;
    table.rows = {{"", ""}};
    doc->Table(table);
    fs::path pdf = dir.path() / (outline ? "outlined.pdf" : "plain.pdf");
    ASSERT_TRUE(doc->Save(pdf.string()).ok());
    int inked = inkedPixels(pdf, 1);
    if (outline) {
      // At 30 DPI the outlines must give more than 100 non-white pixels; the plain page must be
      // entirely white.
      EXPECT_GT(inked, 100);
    } else {
      EXPECT_EQ(inked, 0);
    }
  }
}

TEST(DocumentTest, FailedSaveReportsTheErrorAndLeavesNoTemporaryFile) {
  testing::TempDir dir;
  auto doc = Document::Create();
  ASSERT_TRUE(doc.ok());
  doc->Title("x");
  // The parent folder does not exist. The message must name the target path, and nothing may be
  // left in the folder.
  Status missing = doc->Save((dir.path() / "gone" / "01_summary.pdf").string());
  EXPECT_FALSE(missing.ok());
  EXPECT_TRUE(strings::Contains(missing.message(), "gone/01_summary.pdf")) << missing.message();
  EXPECT_TRUE(entries(dir.path()).empty());

  // The target's name is taken by a folder: the rename fails, the temporary file is removed.
  fs::create_directory(dir.path() / "02.pdf");
  Status taken = doc->Save((dir.path() / "02.pdf").string());
  EXPECT_FALSE(taken.ok());
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"02.pdf"});

  // The document still saves where it can, and takes no rows after that.
  ASSERT_TRUE(doc->Save((dir.path() / "ok.pdf").string()).ok());
  doc->Row(5, {});
  EXPECT_FALSE(doc->Save((dir.path() / "again.pdf").string()).ok());
}

// Without the Liberation fonts a document is refused rather than drawn in whatever font
// fontconfig would substitute. Runs in a fresh process: fonts are resolved once per process.
TEST(DocumentDeathTest, MissingFontsAreAnErrorNotASubstitute) {
  // The threadsafe style runs the child by starting the test binary again. Fonts are therefore
  // resolved fresh in the child instead of being inherited from this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits with 0 only if Create fails, and its stderr must hold the missing-font
  // message. If Create succeeds, the child prints "created" and exits with 1.
  EXPECT_EXIT(
      {
        bool created = false;
        {
          // Removed before the child process exits, which runs no destructor of this scope.
          testing::TempDir dir;
          fs::path conf = dir.Write("fonts.conf", "<?xml version=\"1.0\"?><fontconfig></fontconfig>\n");
          setenv("FONTCONFIG_FILE", conf.c_str(), 1);
          auto doc = Document::Create();
          created = doc.ok();
          std::fputs(doc.ok() ? "created" : doc.status().message().c_str(), stderr);
        }
        std::exit(created ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "font Liberation Sans Regular is not installed");
}

// Documents and charts are made on several threads at once, as the report's writers do.
TEST(DocumentTest, DocumentsAndChartsOnSeveralThreads) {
  testing::TempDir dir;
  // Each thread writes only its own status slot, and all slots are read after join, so no lock is
  // needed.
  std::vector<Status> results(3);
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        auto doc = Document::Create();
        if (!doc.ok()) {
          results[t] = doc.status();
          return;
        }
        doc->Title(fmt::format("thread {} round {}", t, round));
        PieChart pie;
        pie.slices = {{0.7, "a (70 %)"}, {0.3, "b (30 %)"}};
        auto img = RenderPie(pie);
        if (!img.ok()) {
          results[t] = img.status();
          return;
        }
        doc->Row(130, {Column{12, ImageCell{std::make_shared<const Image>(*img)}}});
        TableSpec table;
        table.header = {"a", "b"};
        // Every thread draws the same non-ASCII cell text through the embedded fonts at the same
        // time.
        for (int i = 0; i < 50; ++i) table.rows.push_back({std::to_string(i), "x ÿ y"});
        doc->Table(table);
        Status st = doc->Save((dir.path() / fmt::format("t{}_{}.pdf", t, round)).string());
        if (!st.ok()) {
          results[t] = st;
          return;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& r : results) EXPECT_TRUE(r.ok()) << r.message();
  // Three threads times three rounds give nine PDFs, with no temporary files left over.
  EXPECT_EQ(entries(dir.path()).size(), 9u);
  EXPECT_TRUE(strings::Contains(pdfText(dir.path() / "t2_2.pdf"), "thread 2 round 2"));
}

}  // namespace
}  // namespace gleaner::draw
