#include "draw/text.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include "draw/canvas.h"

namespace gleaner::draw {
namespace {

constexpr const char* kFFFD = "\xEF\xBF\xBD";

TEST(SafeTextTest, Cases) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"", ""},
      {"plain ASCII, commas \"quotes\"", "plain ASCII, commas \"quotes\""},
      // Valid multibyte text passes unchanged: 2, 3 and 4 bytes, the highest code point.
      {"caf\xC3\xA9 \xE2\x82\xAC \xE4\xB8\xAD \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBD",
       "caf\xC3\xA9 \xE2\x82\xAC \xE4\xB8\xAD "
       "\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBD"},
      {"\xEF\xBF\xBD", kFFFD},  // U+FFFD itself
      // Latin-1 bytes as jstack may write them: each one replaced, the text after it kept.
      {"pool-\xE9t\xE9-1", std::string("pool-") + kFFFD + "t" + kFFFD + "-1"},
      {"\x80", kFFFD},                                       // stray continuation byte
      {"\xBF\xBF", std::string(kFFFD) + kFFFD},              // two of them
      {"a\xC3", std::string("a") + kFFFD},                   // truncated at the end
      {"\xE2\x82z", std::string(kFFFD) + "z"},               // truncated 3-byte sequence: one U+FFFD
      {"\xF0\x9F\x98", kFFFD},                               // truncated 4-byte sequence
      {"\xC0\xAF", std::string(kFFFD) + kFFFD},              // overlong "/" (C0 never starts)
      {"\xC1\xBF", std::string(kFFFD) + kFFFD},              // overlong
      {"\xE0\x80\xAF", std::string(kFFFD) + kFFFD + kFFFD},  // overlong 3-byte
      {"\xF0\x80\x80\xAF", std::string(kFFFD) + kFFFD + kFFFD + kFFFD},  // overlong 4-byte
      {"\xED\xA0\x80", std::string(kFFFD) + kFFFD + kFFFD},              // surrogate U+D800
      {"\xED\xBF\xBF", std::string(kFFFD) + kFFFD + kFFFD},              // surrogate U+DFFF
      {"\xF4\x90\x80\x80", std::string(kFFFD) + kFFFD + kFFFD + kFFFD},  // above U+10FFFF
      {"\xF5\x80", std::string(kFFFD) + kFFFD},
      {"\xFF\xFE", std::string(kFFFD) + kFFFD},
      // Noncharacters, which cairo also refuses.
      {"\xEF\xBF\xBE", kFFFD},      // U+FFFE
      {"\xEF\xBF\xBF", kFFFD},      // U+FFFF
      {"\xEF\xB7\x90", kFFFD},      // U+FDD0
      {"\xF0\x9F\xBF\xBF", kFFFD},  // U+1FFFF
      // Control characters.
      {std::string("a\0b", 3), "a?b"},
      {"line\nbreak\r\n", "line?break??"},
      {"bell\x07 esc\x1B del\x7F", "bell? esc? del?"},
      {"c1 \xC2\x85 \xC2\x9F", "c1 ? ?"},  // NEL and U+009F
      {"\xC2\xA0nbsp", "\xC2\xA0nbsp"},    // U+00A0 is printable
      // Tabs indent.
      {"\tat com.example.Main.run(Main.java:10)", "    at com.example.Main.run(Main.java:10)"},
      {"a\tb", "a    b"},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeText(c.in), c.want) << "input bytes: " << c.in.size();
}

// Every byte string gives text that cairo draws without entering its error state.
TEST(SafeTextTest, CairoAcceptsTheResultOfAnyBytes) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 50, 20);
  cairo_t* cr = cairo_create(surface);
  ASSERT_TRUE(SetFont(cr, {"Arial", "", 10}).ok());
  std::string all;
  for (int i = 0; i < 256; ++i) {
    for (int j = 0; j < 256; j += 7) {
      all += static_cast<char>(i);
      all += static_cast<char>(j);
    }
  }
  all += "\xEF\xBF\xBE\xEF\xB7\x90\xF4\x8F\xBF\xBF";
  std::string safe = SafeText(all);
  cairo_move_to(cr, 0, 10);
  cairo_show_text(cr, safe.c_str());
  EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS) << cairo_status_to_string(cairo_status(cr));
  // The same bytes unfiltered do break the context: the reason for SafeText.
  cairo_show_text(cr, "\xEF\xBF\xBE");
  EXPECT_NE(cairo_status(cr), CAIRO_STATUS_SUCCESS);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

}  // namespace
}  // namespace gleaner::draw
