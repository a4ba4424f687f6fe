// A drawing shown in the terminal with Unicode block characters, or ASCII outside a UTF-8 locale, so
// that a result can be looked at without opening another program.
#pragma once

#include <string>

#include "quarvel/bitmap.h"

namespace quarvel {

// The characters of a preview: Unicode's half and full blocks, or ASCII's ' . and #.
enum class preview_glyphs { blocks, ascii };

// Blocks where the locale the environment names (LC_ALL, LC_CTYPE, LANG) is UTF-8, else ASCII. The
// program's own locale is left as it is.
preview_glyphs glyphs_of_the_locale();

// The drawing as lines of text, two pixel rows to a line: the upper half block (U+2580, or ') for
// ink above only, the lower half block (U+2584, or .) for ink below only, the full block (U+2588, or
// #) for both and a space for neither; paper lies below an odd last row. A drawing wider than `columns` (at least 1)
// is first reduced to that width, its height in proportion and at least 1, with the any-ink
// reduction over exact boxes, so that no stroke drops out of the preview. Every line ends with a
// newline. Throws std::bad_alloc when the reduced raster can't be obtained.
std::string render_preview(const bitmap& drawing, int columns, preview_glyphs glyphs = preview_glyphs::blocks);

}  // namespace quarvel
