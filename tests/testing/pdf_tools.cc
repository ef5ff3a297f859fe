/*
 * Reads the report set's output through external tools. RunTool() returns a command's standard
 * output or a failure text, and the checks treat both alike as text to search. CheckPdf() reports
 * qpdf, pdfinfo and pdffonts findings as gtest failures and returns the page count.
 */
#include "testing/pdf_tools.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "base/strings.h"
#include "draw/image.h"
#include "platform/subprocess.h"
#include "testing/temp_dir.h"

namespace gleaner::testing {

const std::vector<std::string>& ReportPdfNames() {
  static const std::vector<std::string> names = {
      "01_summary.pdf",          "10_motion_less_analysis.pdf", "02_total_cpu_over_time.pdf",
      "03_cpu_per_app.pdf",      "04_cpu_per_flow.pdf",         "05_cpu_per_threadpool.pdf",
      "06_cpu_per_threadid.pdf", "07_per_thread_name.pdf",      "08_per_stack.pdf",
      "09_blocked.pdf"};
  return names;
}

std::string RunTool(const std::vector<std::string>& argv) {
  auto r = platform::NewPosixCommandRunner()->Run(argv, {});
  if (!r.ok()) return "start failed: " + r.status().message();
  return r->Succeeded() ? r->out : "failed: " + r->out + r->err;
}

std::string PdfText(const std::filesystem::path& pdf) {
  return RunTool({"pdftotext", "-layout", pdf.string(), "-"});
}

int CheckPdf(const std::filesystem::path& pdf) {
  EXPECT_TRUE(
      strings::Contains(RunTool({"qpdf", "--check", pdf.string()}), "No syntax or stream encoding errors"))
      << pdf;
  // The page range 1 to 100000 makes pdfinfo print a "Page N size:" line for each page.
  std::string info = RunTool({"pdfinfo", "-f", "1", "-l", "100000", pdf.string()});
  std::regex page_size(R"(Page +\d+ size:\s+(.*))");
  for (auto it = std::sregex_iterator(info.begin(), info.end(), page_size); it != std::sregex_iterator();
       ++it) {
    EXPECT_TRUE(strings::StartsWith((*it)[1].str(), "792 x 612 pts")) << pdf << ": " << (*it)[0];
  }
  std::string fonts = RunTool({"pdffonts", pdf.string()});
  for (auto line : strings::Lines(fonts)) {
    // Skips blank lines and the heading of the pdffonts table with its dashed rule.
    if (line.empty() || strings::StartsWith(line, "name") || strings::StartsWith(line, "----")) continue;
    EXPECT_TRUE(strings::Contains(line, "Liberation")) << pdf << ": a font other than Liberation: " << line;
    EXPECT_TRUE(strings::Contains(line, " yes ")) << pdf << ": font not embedded: " << line;
  }
  std::smatch pages;
  // Without a "Pages:" line, as when pdfinfo printed nothing, the count is 0.
  if (!std::regex_search(info, pages, std::regex(R"(Pages:\s+(\d+))"))) return 0;
  return std::stoi(pages[1]);
}

int PngColours(const std::filesystem::path& png, int* width, int* height) {
  auto img = draw::DecodePng(ReadFile(png));
  if (!img.ok()) return 0;
  *width = img->width();
  *height = img->height();
  std::set<uint32_t> colours;
  // Only even x and y are sampled: a 100 x 100 image gives 2,500 pixels. Width and height are
  // written only when the PNG decodes.
  for (int y = 0; y < img->height(); y += 2) {
    for (int x = 0; x < img->width(); x += 2) colours.insert(img->Pixel(x, y));
  }
  return static_cast<int>(colours.size());
}

}  // namespace gleaner::testing
