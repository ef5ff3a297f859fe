/*
 * Builds a PDF in memory: a cairo PDF surface streams its bytes into a string through
 * AppendToString, a context scaled to millimetres draws on it, and a PageFlow places blocks of
 * text lines, images and rules down the pages. Row and Table turn columns and cells into
 * FlowBlocks, measuring and wrapping each text with the font that will draw it; Title is a preset
 * Row. State keeps the first failure, and Save finishes the surface once, then either returns the
 * recorded error or writes the collected bytes atomically.
 */
#include "draw/document.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "base/text_cleaner.h"
#include "draw/canvas.h"
#include "draw/page_flow.h"
#include "draw/text_wrap.h"
#include "platform/atomic_file.h"

namespace gleaner::draw {
namespace {

// 72 points per inch over 25.4 mm per inch, about 2.835; the context is scaled by it so that user
// units are millimetres.
constexpr double kPointsPerMm = 72.0 / 25.4;
constexpr double kRowLinePitch = 1.15;   // wrapped lines of a row's text cell, times the font size
constexpr double kTableLinePitch = 1.2;  // lines of a table cell, times the font size
constexpr double kCellPaddingX = 1.0;    // mm on each side of a table cell's text
constexpr double kCellPaddingY = 0.6;    // mm above and below a table row's lines
constexpr size_t kMaxCellText = 16384;   // bytes of one cell's text that are drawn
// Appended after a text that was cut at kMaxCellText.
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

double finiteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

FontSpec fontOf(const TextStyle& style) {
  // The point size is clamped to 1..200 and turned into millimetres, the context's unit: 10 pt
  // becomes about 3.53 mm.
  return {style.family, style.style, std::clamp(finiteOr(style.size, 10), 1.0, 200.0) / kPointsPerMm};
}

// A cell's text as drawn: safe UTF-8, cut (at a character boundary) when it is absurdly long.
std::string cellText(std::string_view text) {
  // Only the first kMaxCellText + 4 bytes are cleaned; the four extra bytes, the longest UTF-8
  // character, keep a character that straddles the limit intact for the cut below.
  std::string safe = text::Clean(text.substr(0, kMaxCellText + 4), text::Policy::kDrawing);
  // The text is kept whole only when neither the raw input nor the cleaned text is over the limit.
  if (safe.size() <= kMaxCellText && text.size() <= kMaxCellText) return safe;
  size_t cut = 0;
  // Walks whole characters so the cut never splits a multi-byte sequence: a 3-byte character
  // starting at byte 16383 would end at 16386, so the cut stays at 16383.
  while (cut < safe.size()) {
    size_t n = Utf8CharLength(safe, cut);
    if (cut + n > kMaxCellText) break;
    cut += n;
  }
  safe.resize(cut);
  return safe + std::string(kEllipsis);
}

double alignedX(char align, double left, double width, double text_width) {
  // A text wider than its cell starts at the left edge whatever the alignment, so it spills to the
  // right only.
  if (text_width > width) return left;
  switch (align) {
    case 'C':
    case 'c':
      // For example left 10, width 100 and text 40 give x = 40.
      return left + (width - text_width) / 2;
    case 'R':
    case 'r':
      return left + width - text_width;
    default:
      return left;
  }
}

}  // namespace

// The surface holds a raw pointer to `pdf` as its write closure, so the string sits on the heap at
// a fixed address for the surface's life.
struct Document::State {
  std::unique_ptr<std::string> pdf = std::make_unique<std::string>();
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  std::unique_ptr<PageFlow> flow;
  bool finished = false;
  Status error;  // the first failure outside the flow's own

  ~State() {
    if (cr) cairo_destroy(cr);
    if (surface) cairo_surface_destroy(surface);
  }
  void fail(Status s) {
    // Later failures are dropped so that Save reports the first one.
    if (error.ok()) error = std::move(s);
  }

  // Sets the font for measuring; false (failure recorded) when it cannot be set.
  bool useFont(const FontSpec& font) {
    Status st = SetFont(cr, font);
    if (!st.ok()) fail(st);
    return st.ok();
  }

  // The lines of one text cell, `width` mm wide, as flow items below `first_baseline` with
  // `pitch` between baselines.
  std::vector<FlowItem> textLines(const std::string& text, const TextStyle& style, double left, double width,
                                  double first_baseline, double pitch_factor) {
    std::vector<FlowItem> items;
    FontSpec font = fontOf(style);
    // When the font cannot be set the cell yields no lines; the failure surfaces at Save.
    if (!useFont(font)) return items;
    FontExtents ext = CurrentFontExtents(cr);
    std::vector<std::string> lines =
        style.single_line ? std::vector<std::string>{text} : WrapText(text, width, MeasureOn(cr));
    double pitch = font.size * pitch_factor;
    for (size_t i = 0; i < lines.size(); ++i) {
      FlowItem item;
      // With first_baseline 5 and pitch 4, the baselines are 5, 9, 13.
      item.baseline = first_baseline + static_cast<double>(i) * pitch;
      item.top = item.baseline - ext.ascent;
      item.bottom = item.baseline + ext.descent;
      // The line is measured in the font that will draw it, so the alignment matches the drawn
      // width.
      item.x = alignedX(style.align, left, width, TextWidth(cr, lines[i]));
      item.font = font;
      item.text = std::move(lines[i]);
      items.push_back(std::move(item));
    }
    return items;
  }
};

Document::Document(std::unique_ptr<State> state) : s_(std::move(state)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Result<Document> Document::Create(bool outline) {
  auto s = std::make_unique<State>();
  {
    // cairo stamps the creation date through the C library's time zone state, whose own lock the
    // thread checker cannot see; one surface at a time keeps parallel writers clear of reports.
    static std::mutex create_mu;
    std::lock_guard<std::mutex> lock(create_mu);
    // Page size is given to the PDF surface in points; 279.4 mm gives 792.
    s->surface = cairo_pdf_surface_create_for_stream(
        AppendToString, s->pdf.get(), kPageWidthMm * kPointsPerMm, kPageHeightMm * kPointsPerMm);
  }
  // cairo returns an error surface rather than null, so its status is checked.
  cairo_status_t st = cairo_surface_status(s->surface);
  if (st != CAIRO_STATUS_SUCCESS) return Status::Errorf("create PDF: {}", cairo_status_to_string(st));
  cairo_pdf_surface_set_metadata(s->surface, CAIRO_PDF_METADATA_CREATOR, "gleaner");
  s->cr = cairo_create(s->surface);
  // Every later coordinate, font size and line width is in millimetres.
  cairo_scale(s->cr, kPointsPerMm, kPointsPerMm);
  // The default font is checked here so that a missing font fails creation rather than a later
  // Save.
  Status font = SetFont(s->cr, fontOf(TextStyle{}));
  if (!font.ok()) return font.Wrap("create PDF");
  s->flow = std::make_unique<PageFlow>(s->cr, kPageMarginMm, kPageHeightMm - kPageMarginMm, outline);
  return Document(std::move(s));
}

void Document::SetTextColor(Color c) {
  // A moved-from document has no state and ignores the call.
  if (s_) s_->flow->SetTextColor(c);
}

void Document::SetDrawColor(Color c) {
  if (s_) s_->flow->SetDrawColor(c);
}

void Document::Row(double height_mm, std::vector<Column> columns) {
  if (!s_) return;
  // After Save the row is refused, and a later Save returns this failure.
  if (s_->finished) return s_->fail(Status::Error("row added after the document was saved"));
  // 215.9 - 2 * 10 = 195.9 mm.
  const double usable_height = kPageHeightMm - 2 * kPageMarginMm;
  FlowBlock block;
  block.left = kPageMarginMm;
  block.width = kUsableWidthMm;
  const double height = std::max(0.0, finiteOr(height_mm, 0));
  block.height = height;
  double left = kPageMarginMm;
  for (auto& column : columns) {
    // Negative widths count as zero; six twelfths give 129.7 mm. Widths are not checked to add up
    // to twelve.
    double width = std::max(0, column.width) * kUsableWidthMm / 12;
    block.cells.emplace_back(left, width);
    if (auto* text = std::get_if<TextCell>(&column.cell)) {
      FontSpec font = fontOf(text->style);
      // The first baseline lies one font size below `top`: top 0 at 10 pt gives 3.53 mm.
      double top = std::max(0.0, finiteOr(text->style.top, 0));
      auto lines =
          s_->textLines(cellText(text->text), text->style, left, width, top + font.size, kRowLinePitch);
      // The first line fits the height the caller chose; each further line adds its pitch.
      if (lines.size() > 1)
        block.height = std::max(block.height, height + lines.back().baseline - lines.front().baseline);
      for (auto& line : lines) block.items.push_back(std::move(line));
    } else if (auto* image = std::get_if<ImageCell>(&column.cell); image && image->image) {
      // The image fits a cell no taller than one page, using the row height reached so far, which
      // counts only text cells in earlier columns.
      double cell_height = std::min(block.height, usable_height);
      double share = std::clamp(finiteOr(image->percent, 100), 1.0, 100.0) / 100;
      // The smaller scale keeps the aspect ratio: a 100 x 50 mm cell at 100 % and a 200 x 200
      // pixel image give 0.25, a 50 x 50 mm image.
      double scale =
          std::min(width * share / image->image->width(), cell_height * share / image->image->height());
      FlowItem item;
      item.image = image->image;
      item.width = image->image->width() * scale;
      double h = image->image->height() * scale;
      item.x = image->center ? left + (width - item.width) / 2 : left;
      // Offsets are from the top of the block; a centred image sits midway in the cell's height.
      item.top = image->center ? (cell_height - h) / 2 : 0;
      item.bottom = item.top + h;
      block.items.push_back(std::move(item));
    }
    left += width;
  }
  s_->flow->Place(block);
}

void Document::Title(std::string_view text) {
  Row(10, {Column{12, TextCell{std::string(text), TextStyle{"Arial", "B", 14, 'C'}}}});
}

void Document::Table(const TableSpec& table) {
  if (!s_) return;
  if (s_->finished) return s_->fail(Status::Error("table added after the document was saved"));
  size_t count = table.header.size();
  for (const auto& row : table.rows) count = std::max(count, row.size());
  // A table with no header and no cells adds nothing.
  if (count == 0) return;
  // Column edges in mm.
  std::vector<double> widths(count, kUsableWidthMm / static_cast<double>(count));
  if (table.widths.size() == count) {
    for (size_t i = 0; i < count; ++i) widths[i] = std::max(0, table.widths[i]) * kUsableWidthMm / 12;
  }
  double table_width = 0;
  // The table's width follows its columns and differs from the usable width when the twelfths do
  // not add up to twelve.
  for (double w : widths) table_width += w;

  auto makeRow = [&](const std::vector<std::string>& cells, const TextStyle& style) {
    FlowBlock block;
    block.left = kPageMarginMm;
    block.width = table_width;
    FontSpec font = fontOf(style);
    double pitch = font.size * kTableLinePitch;
    double first_baseline = 0;
    if (s_->useFont(font)) {
      FontExtents ext = CurrentFontExtents(s_->cr);
      // The font's ascent plus descent is centred within one pitch, below the top padding; when
      // the font fails the baseline stays 0 and the cells yield no lines.
      first_baseline = kCellPaddingY + (pitch - ext.ascent - ext.descent) / 2 + ext.ascent;
    }
    size_t most_lines = 1;
    double left = kPageMarginMm;
    for (size_t i = 0; i < count; ++i) {
      block.cells.emplace_back(left, widths[i]);
      if (i < cells.size()) {
        TextStyle cell_style = style;
        // Table cells always wrap, whatever the style asks.
        cell_style.single_line = false;
        auto lines =
            s_->textLines(cellText(cells[i]), cell_style, left + kCellPaddingX,
                          std::max(0.0, widths[i] - 2 * kCellPaddingX), first_baseline, kTableLinePitch);
        most_lines = std::max(most_lines, lines.size());
        for (auto& line : lines) block.items.push_back(std::move(line));
      }
      left += widths[i];
    }
    // Three lines at 10 pt make 3 * 4.23 + 2 * 0.6 = 13.9 mm.
    block.height = static_cast<double>(most_lines) * pitch + 2 * kCellPaddingY;
    return block;
  };

  double gap = std::max(0.0, finiteOr(table.header_gap, 0));
  size_t next_row = 0;
  if (!table.header.empty()) {
    FlowBlock header = makeRow(table.header, table.header_font);
    // Keep the header with the first row.
    double together = header.height + gap;
    FlowBlock first;
    if (!table.rows.empty()) {
      first = makeRow(table.rows[0], table.content_font);
      together += first.height;
    }
    // A new page is started only off the top of a page, since a header and first row taller than a
    // page would not fit on a fresh one either.
    if (!s_->flow->Fits(together) && !s_->flow->AtTop()) s_->flow->NewPage();
    s_->flow->Place(header);
    // The rule sits in the middle of the gap.
    if (table.row_lines) s_->flow->Rule(kPageMarginMm, table_width, gap / 2);
    s_->flow->Skip(gap);
    if (!table.rows.empty()) {
      s_->flow->Place(first);
      next_row = 1;
    }
  }
  for (size_t i = next_row; i < table.rows.size(); ++i) {
    FlowBlock row = makeRow(table.rows[i], table.content_font);
    // The first content row gets no line above; under a header the rule already separates them.
    row.line_above = table.row_lines && i > 0;
    s_->flow->Place(row);
  }
}

int Document::PageCount() const { return s_ ? s_->flow->pages() : 0; }
double Document::CursorY() const { return s_ ? s_->flow->y() : 0; }

Status Document::Save(const std::string& path) {
  if (!s_) return Status::Error("save PDF " + path + ": the document was moved away");
  if (!s_->finished) {
    // The document is marked finished first, so a second Save skips this block and returns the
    // same error or writes the same bytes.
    s_->finished = true;
    // The flow's failure comes first, then the context's error state.
    if (s_->error.ok()) s_->error = s_->flow->status();
    if (s_->error.ok()) s_->error = ContextStatus(s_->cr, "draw PDF");
    // Finishing flushes the rest of the PDF into the string; before this the bytes are incomplete.
    cairo_surface_finish(s_->surface);
    cairo_status_t st = cairo_surface_status(s_->surface);
    if (s_->error.ok() && st != CAIRO_STATUS_SUCCESS)
      s_->error = Status::Errorf("write PDF: {}", cairo_status_to_string(st));
  }
  // With any recorded failure nothing is written.
  if (!s_->error.ok()) return s_->error.Wrap("save PDF " + path);
  return platform::WriteFileAtomically(path, *s_->pdf, 0600);
}

}  // namespace gleaner::draw
