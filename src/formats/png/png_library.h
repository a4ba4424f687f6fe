// libspng, loaded the first time a PNG file is read or written, as libtiff is (tiff_library.h): its
// loading, and zlib's, would otherwise cost every run whatever it read (bench/NOTES.md).
#pragma once

#include <spng.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "lazy_library.h"

namespace quarvel {

// The functions of libspng that the PNG reader and writer call, by their names less "spng_".
struct spng_functions {
  decltype(&spng_ctx_free) ctx_free = nullptr;
  decltype(&spng_ctx_new) ctx_new = nullptr;
  decltype(&spng_decode_chunks) decode_chunks = nullptr;
  decltype(&spng_decode_image) decode_image = nullptr;
  decltype(&spng_decode_scanline) decode_scanline = nullptr;
  decltype(&spng_encode_image) encode_image = nullptr;
  decltype(&spng_encode_row) encode_row = nullptr;
  decltype(&spng_get_ihdr) get_ihdr = nullptr;
  decltype(&spng_get_phys) get_phys = nullptr;
  decltype(&spng_get_plte) get_plte = nullptr;
  decltype(&spng_get_png_buffer) get_png_buffer = nullptr;
  decltype(&spng_get_row_info) get_row_info = nullptr;
  decltype(&spng_get_trns) get_trns = nullptr;
  decltype(&spng_set_chunk_limits) set_chunk_limits = nullptr;
  decltype(&spng_set_ihdr) set_ihdr = nullptr;
  decltype(&spng_set_image_limits) set_image_limits = nullptr;
  decltype(&spng_set_option) set_option = nullptr;
  decltype(&spng_set_phys) set_phys = nullptr;
  decltype(&spng_set_plte) set_plte = nullptr;
  decltype(&spng_set_png_buffer) set_png_buffer = nullptr;
  decltype(&spng_set_trns) set_trns = nullptr;
  decltype(&spng_strerror) strerror = nullptr;
};

// libspng's functions, loaded by the first call from any thread that asks for them.
const lazy_library<spng_functions>& libspng_loader();
// The functions, or null when the library or one of them can't be loaded (libspng_loader().failure()).
inline const spng_functions* libspng() { return libspng_loader().get(); }

// A libspng context, freed with it; each reader, decoder and writer has one of its own.
struct context_free {
  void operator()(spng_ctx* ctx) const { libspng()->ctx_free(ctx); }
};
using context = std::unique_ptr<spng_ctx, context_free>;

// `bytes` for rows, or null when they can't be had.
inline std::unique_ptr<std::uint8_t[]> take(std::size_t bytes) {
  return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[bytes]);
}

}  // namespace quarvel
