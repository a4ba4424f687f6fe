// The writer of PBM, PGM, PPM and PAM: a two-colour image in the smallest layout of each.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ink_bits.h"
#include "writers.h"

namespace quarvel {
namespace {

void append(std::vector<std::uint8_t>& file, std::string_view text) { file.insert(file.end(), text.begin(), text.end()); }

bool is_grey(const rgba& c) { return c.red == c.green && c.green == c.blue; }

}  // namespace

std::vector<std::uint8_t> encode_pnm(const bitmap& pixels, const output_traits& traits) {
  const int w = pixels.width();
  const int h = pixels.height();
  const auto ink = static_cast<std::uint8_t>(pixels.foreground);
  const std::string size = std::to_string(w) + " " + std::to_string(h) + "\n";
  std::vector<std::uint8_t> file;
  if (traits.format == image_format::pbm) {
    append(file, "P4\n" + size);
    const auto row_bytes = static_cast<std::size_t>((w + 7) / 8);
    const std::size_t header_bytes = file.size();
    file.resize(header_bytes + row_bytes * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y) {
      pack_ink_row(pixels.row(y), w, ink, file.data() + header_bytes + row_bytes * static_cast<std::size_t>(y));
    }
    return file;
  }
  // Samples to a pixel, and each class's samples.
  std::vector<std::uint8_t> paper, ink_samples;
  const rgba paper_colour = traits.format == image_format::pgm ? white : traits.paper;
  const rgba ink_colour = traits.format == image_format::pgm ? black : traits.ink;
  if (traits.format == image_format::pam) {
    const bool alpha = paper_colour.alpha != 255 || ink_colour.alpha != 255;
    const bool bilevel = paper_colour == white && ink_colour == black;
    const bool grey = is_grey(paper_colour) && is_grey(ink_colour);
    std::string tuple = bilevel ? "BLACKANDWHITE" : grey ? "GRAYSCALE" : "RGB";
    const auto samples_of = [&](const rgba& c) {
      std::vector<std::uint8_t> s;
      if (bilevel) s = {static_cast<std::uint8_t>(c == white ? 1 : 0)};
      else if (grey) s = {c.red};
      else s = {c.red, c.green, c.blue};
      if (alpha) s.push_back(c.alpha);  // never bilevel, whose colours are opaque
      return s;
    };
    paper = samples_of(paper_colour);
    ink_samples = samples_of(ink_colour);
    if (alpha) tuple += "_ALPHA";
    append(file, "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) + "\nDEPTH " +
                     std::to_string(paper.size()) + "\nMAXVAL " + (bilevel ? "1" : "255") + "\nTUPLTYPE " + tuple +
                     "\nENDHDR\n");
  } else if (traits.format == image_format::pgm) {
    paper = {255};
    ink_samples = {0};
    append(file, "P5\n" + size + "255\n");
  } else {
    const rgba p = opaque(paper_colour), i = opaque(ink_colour);
    paper = {p.red, p.green, p.blue};
    ink_samples = {i.red, i.green, i.blue};
    append(file, "P6\n" + size + "255\n");
  }
  file.reserve(file.size() + paper.size() * static_cast<std::size_t>(pixels.pixel_count()));
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = pixels.row(y);
    for (int x = 0; x < w; ++x) {
      const std::vector<std::uint8_t>& s = row[x] == ink ? ink_samples : paper;
      file.insert(file.end(), s.begin(), s.end());
    }
  }
  return file;
}

}  // namespace quarvel
