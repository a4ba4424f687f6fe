#include "preview.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdint>
#include <new>
#include <string_view>

namespace quarvel {
namespace {

// For ink above only, below only, both and neither.
struct glyph_set {
  std::string_view upper_half, lower_half, full_block, no_ink;
};
constexpr glyph_set unicode_blocks{"\u2580", "\u2584", "\u2588", " "};
constexpr glyph_set ascii_blocks{"'", ".", "#", " "};

std::string blocks(const bitmap& drawing, const glyph_set& g) {
  const auto ink = [&](int x, int y) {
    return y < drawing.height() && drawing.row(y)[x] == drawing.foreground;
  };
  std::string text;
  for (int y = 0; y < drawing.height(); y += 2) {
    for (int x = 0; x < drawing.width(); ++x) {
      const bool above = ink(x, y);
      const bool below = ink(x, y + 1);
      text += above ? (below ? g.full_block : g.upper_half) : (below ? g.lower_half : g.no_ink);
    }
    text += '\n';
  }
  return text;
}

}  // namespace

preview_glyphs glyphs_of_the_locale() {
  const locale_t named = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (named != static_cast<locale_t>(0)) {
    const bool utf8 = std::string_view(::nl_langinfo_l(CODESET, named)) == "UTF-8";
    ::freelocale(named);
    return utf8 ? preview_glyphs::blocks : preview_glyphs::ascii;
  }
  // A locale the system doesn't have (often so in containers): its name says the character set.
  std::string_view name;
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') {
      name = value;
      break;
    }
  }
  std::string lowered(name);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
  const bool utf8 = lowered.find("utf-8") != std::string::npos || lowered.find("utf8") != std::string::npos;
  return utf8 ? preview_glyphs::blocks : preview_glyphs::ascii;
}

std::string render_preview(const bitmap& drawing, int columns, preview_glyphs glyphs) {
  const glyph_set& g = glyphs == preview_glyphs::blocks ? unicode_blocks : ascii_blocks;
  if (drawing.width() <= columns) return blocks(drawing, g);
  // Narrower than the drawing, so the derived height is below the drawing's and fits an int.
  const auto height = std::max<std::int64_t>(1, derived_size(columns, drawing.width(), drawing.height()));
  const result<bitmap> shown = scale(drawing, columns, static_cast<int>(height), box_bounds::exact_ratio);
  if (!shown.ok()) throw std::bad_alloc();  // the sizes fit, so only the memory can be missing
  return blocks(*shown, g);
}

}  // namespace quarvel
