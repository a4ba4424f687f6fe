#include "png_library.h"

namespace quarvel {
namespace {

bool bind_all(shared_library& library, spng_functions& f) {
  return library.bind("spng_ctx_free", f.ctx_free) && library.bind("spng_ctx_new", f.ctx_new) &&
         library.bind("spng_decode_chunks", f.decode_chunks) && library.bind("spng_decode_image", f.decode_image) &&
         library.bind("spng_decode_scanline", f.decode_scanline) &&
         library.bind("spng_encode_image", f.encode_image) && library.bind("spng_encode_row", f.encode_row) &&
         library.bind("spng_get_ihdr", f.get_ihdr) && library.bind("spng_get_phys", f.get_phys) &&
         library.bind("spng_get_plte", f.get_plte) && library.bind("spng_get_png_buffer", f.get_png_buffer) &&
         library.bind("spng_get_row_info", f.get_row_info) && library.bind("spng_get_trns", f.get_trns) &&
         library.bind("spng_set_chunk_limits", f.set_chunk_limits) && library.bind("spng_set_ihdr", f.set_ihdr) &&
         library.bind("spng_set_image_limits", f.set_image_limits) &&
         library.bind("spng_set_option", f.set_option) && library.bind("spng_set_phys", f.set_phys) &&
         library.bind("spng_set_plte", f.set_plte) && library.bind("spng_set_png_buffer", f.set_png_buffer) &&
         library.bind("spng_set_trns", f.set_trns) && library.bind("spng_strerror", f.strerror);
}

}  // namespace

const lazy_library<spng_functions>& libspng_loader() {
  static const lazy_library<spng_functions> loader(QUARVEL_SPNG_SONAME, bind_all);
  return loader;
}

}  // namespace quarvel
