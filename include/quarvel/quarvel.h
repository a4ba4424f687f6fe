// Quarvel as a library: reduces a line drawing so that its thin strokes survive. It finds the paper
// and the ink, crops to the drawing, makes each pixel of the result ink whenever the box of source
// pixels it stands for holds ink, and writes a file that keeps the source's header and palette.
//
// The library prints nothing. Each call returns its result or an error value (error.h), and tells
// its progress as events (event.h); the result is an image (image.h). The raster API (raster.h)
// serves images held in memory; streams.h has the command line's conventions for its standard
// streams.
// The one exception that can leave a call is std::bad_alloc, when a small block (a row, the boxes'
// table) can't be had; the large ones (the file, the result) are refused as error values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quarvel/error.h"
#include "quarvel/event.h"
#include "quarvel/image.h"  // the result, and through bitmap.h box_bounds and derive_side
#include "quarvel/version.h"

namespace quarvel {

// What a reduction makes: its size, how its source's ink is told from the paper, and its format.
struct target {
  int width = derive_side;
  int height = derive_side;
  // Exact boxes cover every pixel of the crop. The default used to be float_ratio, which can leave out
  // the crop's last column or row; the dialogue still asks for it, for the bytes it has always written.
  box_bounds boxes = box_bounds::exact_ratio;
  threshold ink{};
  // The output's format; when not given, reduce_file takes it from the output's name (format_of_name)
  // and both take the source's where the name says none.
  std::optional<image_format> format{};
  // The threads one reduction may take; the result is the same for any number.
  unsigned threads = 1;
  // The width and height bound a box: the result is the largest of the drawing's proportions within
  // it, derived from the width where the height then fits, else from the height.
  bool fit = false;
  // A drawing that the size would enlarge is left at its cropped size (each side no larger than the
  // drawing's, where both were given) rather than refused with larger_than_drawing.
  bool shrink_only = false;
};

// A reduction of one file to another.
struct request {
  std::string source;
  std::string output;
  target size;
  // The output is flushed to the disk before it is put in place, and its directory after.
  bool durable = true;
  // A file already at the output (or where a link there leads) is replaced; otherwise the run is
  // refused with output_exists before anything is decoded, and a file put there meanwhile is kept.
  bool replace = true;
};

// Reads the source (PCX, PBM, PGM, PPM, PAM, PNG or TIFF, found from its first bytes), reduces it
// and writes the output, which replaces any file of that name only once it is complete. An output
// that is the source itself (through any path or link) is refused before anything is decoded, and a
// name that holds a NUL byte (name_invalid) before anything is opened. Returns the image written, or the error that stopped the run, with nothing written. Events, in
// order: decoding, clipping, clipped, scaling, encoding, saved. A regular source is mapped rather
// than read: the first call installs a SIGBUS handler, so that a source cut short while it is
// mapped fails with source_changed; a SIGBUS anywhere else goes on to the handler there before.
// "-" is a file name like any other here; streams.h has the command line's conventions.
result<image> reduce_file(const request& job, const progress& on_progress = {});

// Reduces a whole file held in memory; returns the result's file, in the source's format unless
// size.format says another. The same events, without saved.
result<std::vector<std::uint8_t>> reduce_bytes(std::span<const std::uint8_t> file, const target& size,
                                               const progress& on_progress = {});

}  // namespace quarvel
