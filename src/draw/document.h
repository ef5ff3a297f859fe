// Document: a PDF in the report's page frame, built row by row from the top of the first page
// down and saved once. US Letter landscape (279.4 x 215.9 mm, 792 x 612 points), lengths in
// millimetres, margins of 10 mm (left, top, right and bottom). A row has a height and columns whose
// widths are twelfths of the usable width (259.4 mm); a row that does not fit on the rest of a page
// starts a new one. Fonts are the Liberation fonts (see fonts.h), embedded as subsets.
// Drawing calls record their first failure, which Save returns: a document never reports success
// over a blank or cut-short page. One document belongs to one thread at a time; documents built
// on different threads are independent.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/status.h"
#include "draw/color.h"
#include "draw/image.h"

namespace gleaner::draw {

inline constexpr double kPageWidthMm = 279.4;
inline constexpr double kPageHeightMm = 215.9;
inline constexpr double kPageMarginMm = 10;
inline constexpr double kUsableWidthMm = kPageWidthMm - 2 * kPageMarginMm;
// Pixels per millimetre at 96 DPI: charts meant to fill the page width are this many times the
// page width wide (1056 pixels for the landscape Letter page).
inline constexpr double kPixelsPerMm = 3.7795275591;

struct TextStyle {
  std::string family = "Arial";  // "Arial" (Liberation Sans), "courier" (Liberation Mono), ...
  std::string style;             // "", "B", "I", "BI"
  double size = 10;              // points
  char align = 'L';              // 'L', 'C', 'R'
  double top = 0;                // mm from the top of the cell to the top of the first line
  bool single_line = false;      // one line even when wider than the column; others wrap at words
};

struct TextCell {
  std::string text;  // any bytes: drawn through text::Clean for drawing
  TextStyle style;
};

struct ImageCell {
  std::shared_ptr<const Image> image;  // nothing is drawn when empty
  double percent = 100;                // of the cell's width and height the image may fill
  bool center = true;                  // centred in the cell, else at its top left corner
};

struct Column {
  int width = 12;  // twelfths of the usable width
  std::variant<std::monostate, TextCell, ImageCell> cell;
};

struct TableSpec {
  std::vector<std::string> header;             // empty: no header row
  std::vector<std::vector<std::string>> rows;  // cells beyond the columns are left out
  TextStyle header_font{"Arial", "B", 10};     // family, style, size and alignment are used
  TextStyle content_font{"Arial", "", 10};
  std::vector<int> widths;  // twelfths per column; empty (or not one per column): equal widths
  bool row_lines = false;   // a thin line between rows (and under the header)
  double header_gap = 4;    // mm between the header and the first row
};

class Document {
 public:
  // A new document with its first page started. With `outline`, every row and cell (table cells
  // too) is outlined in the draw colour. Error when the page surface or the default font cannot
  // be made ("font Liberation Sans Regular is not installed ...").
  static Result<Document> Create(bool outline = false);

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  // Colour of the texts drawn from now on (black at first).
  void SetTextColor(Color c);
  // Colour of lines and outlines drawn from now on (mid grey at first).
  void SetDrawColor(Color c);

  // Adds a row `height_mm` high. A text cell's first line fits the height the caller chose; every
  // further line of a wrapped text makes the row one line taller, so that it never runs into the
  // next row. A row taller than a whole page flows its lines onto the next pages.
  void Row(double height_mm, std::vector<Column> columns);
  // Adds a table: the header row, the header gap, then one row per entry, each as tall as its
  // tallest wrapped cell. The table breaks between rows onto new pages (nothing is repeated);
  // a header is never left alone at the bottom of a page.
  void Table(const TableSpec& table);
  // Adds a 10 mm row with `text` across the full width: bold, centred, 14 points.
  void Title(std::string_view text);

  int PageCount() const;
  // Millimetres from the top of the current page to where the next row starts.
  double CursorY() const;

  // Ends the document and writes it to `path` through a temporary file in the same folder that is
  // renamed into place (mode 0600); a failure leaves no temporary file. Returns the first drawing
  // failure (a font, cairo's own error state) without writing anything, else the file's error.
  // Once saved, the document takes no more rows; a second Save writes the same bytes again.
  Status Save(const std::string& path);

 private:
  struct State;
  explicit Document(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

}  // namespace gleaner::draw
