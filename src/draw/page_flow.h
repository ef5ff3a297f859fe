// PageFlow: blocks of text lines and images placed one below the other on the pages of a cairo
// context whose user units are millimetres, with page breaks: a block that does not fit on the
// rest of a page goes to the next page, and a block taller than a whole page flows its items onto
// as many pages as it needs. The document builder's layout engine; used by one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/status.h"
#include "draw/canvas.h"
#include "draw/color.h"
#include "draw/image.h"

namespace gleaner::draw {

// One line of text or one image, positioned relative to its block (vertical) and to the page
// (horizontal), in millimetres.
struct FlowItem {
  double top = 0, bottom = 0;  // extent below the block's top
  double x = 0;                // left edge
  // A text line when `image` is empty: safe text, font (size in mm), baseline below the block's top.
  std::string text;
  FontSpec font;
  double baseline = 0;
  // An image scaled to `width` x (bottom - top).
  std::shared_ptr<const Image> image;
  double width = 0;
};

struct FlowBlock {
  double height = 0;
  std::vector<FlowItem> items;
  std::vector<std::pair<double, double>> cells;  // left edge and width of each cell (outlines)
  double left = 0, width = 0;                    // the block's horizontal extent
  bool line_above = false;                       // a thin rule at its top, unless at a page top
};

class PageFlow {
 public:
  // Flows on `cr` (not owned) between `top` and `bottom` mm of each page; starts on page 1.
  PageFlow(cairo_t* cr, double top, double bottom, bool outline);

  void SetTextColor(Color c) { text_color_ = c; }
  void SetDrawColor(Color c) { draw_color_ = c; }

  // Places the block at the current position (after a page break when it does not fit there)
  // and moves below it.
  void Place(const FlowBlock& block);
  // Moves down by `mm`, stopping at the bottom of the page.
  void Skip(double mm);
  // Draws a thin rule `below` mm under the current position from `left`, `width` mm long.
  void Rule(double left, double width, double below);
  // Whether a block `height` mm high fits on the rest of the page.
  bool Fits(double height) const;
  // Whether the current position is at the top of a page.
  bool AtTop() const;
  void NewPage();

  double y() const { return y_; }
  int pages() const { return pages_; }
  // The first failure met while drawing (a font that cannot be set).
  const Status& status() const { return status_; }

 private:
  void drawItem(const FlowItem& item, double origin);
  void outline(const FlowBlock& block, double origin, double from, double to);

  cairo_t* cr_;
  double top_, bottom_;
  bool outline_;
  double y_;
  int pages_ = 1;
  Color text_color_{0, 0, 0, 255};
  Color draw_color_{160, 160, 160, 255};
  Status status_;
};

}  // namespace gleaner::draw
