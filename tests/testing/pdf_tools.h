// Reading the documents and images the report set writes, with the tools a reader would use:
// qpdf, pdfinfo, pdffonts and pdftotext (poppler), and the PNG decoder of the drawing module.
// Results that gtest checks are reported as test failures.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace gleaner::testing {

// The ten PDF files of a profile's report set, in the order their writers start.
const std::vector<std::string>& ReportPdfNames();

// The standard output of a tool run with `argv`, or a text that says why it failed.
std::string RunTool(const std::vector<std::string>& argv);
// The text of a PDF as `pdftotext -layout` gives it.
std::string PdfText(const std::filesystem::path& pdf);
// Checks a PDF: `qpdf --check` finds no error, every page is landscape US Letter (792 x 612
// points), every font is an embedded Liberation font. Returns the number of pages (0 when
// pdfinfo cannot tell).
int CheckPdf(const std::filesystem::path& pdf);
// The number of distinct colours of a PNG file, sampled every other pixel (0 when it does not
// decode); its size goes to `width` and `height`.
int PngColours(const std::filesystem::path& png, int* width, int* height);

}  // namespace gleaner::testing
