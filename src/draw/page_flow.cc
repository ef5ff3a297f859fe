/*
 * Keeps a vertical cursor y_ that runs from top_ to bottom_ on each page of a cairo context. Place
 * draws each block's items at the cursor and moves the cursor below the block. When the block does
 * not fit, it calls NewPage, which emits the page and resets the cursor to top_. A block taller
 * than a page is dealt out page by page. A font that cannot be set skips only its item; status_
 * keeps the first such failure while drawing goes on.
 */
#include "draw/page_flow.h"

#include <cairo.h>

#include <algorithm>

namespace gleaner::draw {
namespace {

// Tolerance so that a block exactly filling the remaining room still counts as fitting despite
// rounding.
constexpr double kEpsilon = 1e-6;
constexpr double kThinLine = 0.1;  // mm

}  // namespace

PageFlow::PageFlow(cairo_t* cr, double top, double bottom, bool outline)
    : cr_(cr), top_(top), bottom_(bottom), outline_(outline), y_(top) {}

bool PageFlow::Fits(double height) const { return y_ + height <= bottom_ + kEpsilon; }
bool PageFlow::AtTop() const { return y_ <= top_ + kEpsilon; }

void PageFlow::NewPage() {
  cairo_show_page(cr_);
  ++pages_;
  y_ = top_;
}

// Negative amounts are ignored, and the cursor stops at bottom_ instead of starting a new page.
void PageFlow::Skip(double mm) { y_ = std::min(bottom_, y_ + std::max(0.0, mm)); }

void PageFlow::Rule(double left, double width, double below) {
  // Saving and restoring keeps this colour and line width from leaking into later text.
  cairo_save(cr_);
  SetColor(cr_, draw_color_);
  cairo_set_line_width(cr_, kThinLine);
  cairo_move_to(cr_, left, y_ + below);
  cairo_rel_line_to(cr_, width, 0);
  cairo_stroke(cr_);
  cairo_restore(cr_);
}

void PageFlow::drawItem(const FlowItem& item, double origin) {
  if (item.image) {
    const Image& img = *item.image;
    double height = item.bottom - item.top;
    if (item.width <= 0 || height <= 0) return;
    cairo_save(cr_);
    cairo_translate(cr_, item.x, origin + item.top);
    // Maps the image's pixels onto the item's millimetre box; for example, a 200 px wide image in
    // a 50 mm item scales by 0.25.
    cairo_scale(cr_, item.width / img.width(), height / img.height());
    cairo_set_source_surface(cr_, img.surface(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
    cairo_rectangle(cr_, 0, 0, img.width(), img.height());
    cairo_fill(cr_);
    cairo_restore(cr_);
    return;
  }
  // The first font failure is kept; the item is skipped and later items are still drawn.
  Status font = SetFont(cr_, item.font);
  if (!font.ok()) {
    if (status_.ok()) status_ = font;
    return;
  }
  SetColor(cr_, text_color_);
  ShowText(cr_, item.x, origin + item.baseline, item.text);
}

void PageFlow::outline(const FlowBlock& block, double origin, double from, double to) {
  if (!outline_) return;
  cairo_save(cr_);
  SetColor(cr_, draw_color_);
  cairo_set_line_width(cr_, kThinLine);
  cairo_rectangle(cr_, block.left, origin + from, block.width, to - from);
  for (const auto& [left, width] : block.cells) cairo_rectangle(cr_, left, origin + from, width, to - from);
  cairo_stroke(cr_);
  cairo_restore(cr_);
}

void PageFlow::Place(const FlowBlock& block) {
  double height = std::max(0.0, block.height);
  // A block already at a page top stays there even when too tall, and flows across pages below.
  if (!Fits(height) && !AtTop()) NewPage();
  // Checked after the possible page break, so a block moved to a fresh page gets no rule.
  if (block.line_above && !AtTop()) Rule(block.left, block.width, 0);
  if (Fits(height)) {
    for (const auto& item : block.items) drawItem(item, y_);
    outline(block, y_, 0, height);
    y_ += height;
    return;
  }
  // Taller than a page: each page takes the items that end on it, in block order; an item that
  // starts above the page top (drawn earlier) is not drawn again.
  std::vector<bool> drawn(block.items.size(), false);
  double start = 0;  // block offset shown at the top of the current page
  for (;;) {
    double room = bottom_ - y_;
    // origin is where block offset 0 would lie on this page, so offset `start` lands at y_.
    double origin = y_ - start;
    bool any = false;
    double next = height;
    for (size_t i = 0; i < block.items.size(); ++i) {
      if (drawn[i]) continue;
      const FlowItem& item = block.items[i];
      // Example: room 250, start 0, items spanning 0..200 and 190..300. The first is drawn, the
      // second is left with next = 190. The following page then shows the block from offset 190.
      if (item.bottom - start <= room + kEpsilon) {
        drawItem(item, origin);
        drawn[i] = any = true;
      } else {
        next = std::min(next, item.top);
      }
    }
    if (!any) {
      // An item taller than a page: draw the first one left anyway (cut at the page edge) so
      // that the flow always moves on.
      auto it = std::find(drawn.begin(), drawn.end(), false);
      if (it != drawn.end()) {
        size_t i = static_cast<size_t>(it - drawn.begin());
        drawItem(block.items[i], origin);
        drawn[i] = true;
      }
      next = height;
      for (size_t i = 0; i < block.items.size(); ++i)
        if (!drawn[i]) next = std::min(next, block.items[i].top);
    }
    // Done when no undrawn item starts before the block's end or when every item is drawn.
    if (next >= height || std::all_of(drawn.begin(), drawn.end(), [](bool d) { return d; })) {
      double end = std::min(height, start + room);
      outline(block, origin, start, end);
      // The cursor is never left below the page bottom.
      y_ = std::min(bottom_, origin + height);
      return;
    }
    outline(block, origin, start, start + room);
    NewPage();
    // max keeps the page from moving back up the block when a left item began above the current
    // page top.
    start = std::max(start, next);
  }
}

}  // namespace gleaner::draw
