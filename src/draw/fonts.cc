/*
 * Maps page family names to Liberation families, asks fontconfig for each family in the wanted
 * weight and slant, refuses substitutes, and keeps each outcome (face, file or error) in a
 * process-wide map keyed by family and style name. FontFace and FontFile both read that cache, so
 * the fontconfig lookup for one family and style runs once per process, and a failure is
 * remembered as well as a success.
 */
#include "draw/fonts.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>

#include <map>
#include <memory>
#include <mutex>

#include "base/strings.h"

namespace gleaner::draw {
namespace {

struct Resolved {
  cairo_font_face_t* face = nullptr;
  std::string file;
  Status status;
};

struct StyleBits {
  bool bold = false;
  bool italic = false;
};

// Letters count in any order and case; "bi", "IB" and "Bx" all work, and other characters are
// ignored.
StyleBits styleBits(std::string_view style) {
  StyleBits bits;
  for (char c : style) {
    if (c == 'B' || c == 'b') bits.bold = true;
    if (c == 'I' || c == 'i') bits.italic = true;
  }
  return bits;
}

std::string styleName(StyleBits bits) {
  if (bits.bold && bits.italic) return "Bold Italic";
  if (bits.bold) return "Bold";
  if (bits.italic) return "Italic";
  return "Regular";
}

// Asks fontconfig for the family and checks that the match is that family, not a substitute.
Resolved resolve(const std::string& family, StyleBits bits) {
  Resolved out;
  std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> want(FcPatternCreate(), FcPatternDestroy);
  FcPatternAddString(want.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(want.get(), FC_WEIGHT, bits.bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(want.get(), FC_SLANT, bits.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  // The substitution steps fill in the defaults that fontconfig needs before matching.
  FcConfigSubstitute(nullptr, want.get(), FcMatchPattern);
  FcDefaultSubstitute(want.get());
  FcResult result = FcResultNoMatch;
  std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> match(FcFontMatch(nullptr, want.get(), &result),
                                                                FcPatternDestroy);
  FcChar8* got_family = nullptr;
  FcChar8* file = nullptr;
  int weight = 0, slant = 0;
  // With no match, family and file stay empty, which the check below turns into an error.
  if (match != nullptr) {
    FcPatternGetString(match.get(), FC_FAMILY, 0, &got_family);
    FcPatternGetString(match.get(), FC_FILE, 0, &file);
    FcPatternGetInteger(match.get(), FC_WEIGHT, 0, &weight);
    FcPatternGetInteger(match.get(), FC_SLANT, 0, &slant);
  }
  std::string got = got_family ? reinterpret_cast<const char*>(got_family) : "";
  out.file = file ? reinterpret_cast<const char*>(file) : "";
  // Bold must be asked for exactly when the match weighs bold or more, and italic exactly when its
  // slant is not roman (italic or oblique), so a regular request matched to a bold face fails.
  bool style_ok = (weight >= FC_WEIGHT_BOLD) == bits.bold && (slant != FC_SLANT_ROMAN) == bits.italic;
  // The family is compared without case to the requested one, so a fallback to another family
  // becomes an error naming the file offered.
  if (match == nullptr || strings::ToLower(got) != strings::ToLower(family) || !style_ok ||
      out.file.empty()) {
    out.status = Status::Errorf("font {} {} is not installed (fontconfig offers {})", family, styleName(bits),
                                out.file.empty() ? "nothing" : out.file);
    return out;
  }
  out.face = cairo_ft_font_face_create_for_pattern(match.get());
  // A face in an error state is destroyed and only the status is kept.
  if (cairo_font_face_status(out.face) != CAIRO_STATUS_SUCCESS) {
    out.status = Status::Errorf("font {} {}: {}", family, styleName(bits),
                                cairo_status_to_string(cairo_font_face_status(out.face)));
    cairo_font_face_destroy(out.face);
    out.face = nullptr;
  }
  return out;
}

// Faces are shared by every document and chart of the process, also across threads; every
// drawing thread is joined before the program ends, so the cache may be destroyed at exit.
const Resolved& cached(std::string_view family, std::string_view style) {
  static std::mutex mu;
  static std::map<std::string, Resolved> faces;
  auto* cache = &faces;
  std::string name = LiberationFamily(family);
  StyleBits bits = styleBits(style);
  // The key uses the resolved family and the canonical style, so "Arial"/"b" and "helvetica"/"B"
  // share "Liberation Sans/Bold".
  std::string key = name + "/" + styleName(bits);
  // The lock covers the lookup and the resolve, so concurrent first requests resolve once. The
  // returned reference stays valid because std::map entries do not move on insertion and none are
  // erased.
  std::lock_guard<std::mutex> lock(mu);
  auto it = cache->find(key);
  // Failed resolutions are stored too, so a missing font is not looked up again.
  if (it == cache->end()) it = cache->emplace(key, resolve(name, bits)).first;
  return it->second;
}

}  // namespace

std::string LiberationFamily(std::string_view family) {
  // For example "  Courier New " becomes "courier new", hence Liberation Mono.
  std::string f = strings::ToLower(strings::TrimSpace(family));
  if (f == "courier" || f == "courier new" || f == "mono" || f == "monospace" || f == "liberation mono")
    return "Liberation Mono";
  if (f == "times" || f == "times new roman" || f == "serif" || f == "liberation serif")
    return "Liberation Serif";
  return "Liberation Sans";
}

Result<cairo_font_face_t*> FontFace(std::string_view family, std::string_view style) {
  const Resolved& r = cached(family, style);
  if (!r.status.ok()) return r.status;
  return r.face;
}

Result<std::string> FontFile(std::string_view family, std::string_view style) {
  const Resolved& r = cached(family, style);
  if (!r.status.ok()) return r.status;
  return r.file;
}

}  // namespace gleaner::draw
