/*
 * Binds libspng's functions at run time and keeps one result for the whole process, good or bad.
 * libspng() and spng_unavailable() both read it, so a caller that gets null from the first finds
 * the reason in the second. load_spng() bypasses the kept result and loads anew on each call.
 */
#include "png_library.h"

#include "quarvel/image.h"

namespace quarvel {

bound_library<spng_functions> load_spng(const char* soname) {
  return bound_library<spng_functions>::load(soname, [](shared_library& library, spng_functions& f) {
    // The chain stops at the first name that can't be bound, so one absent function fails the
    // whole load and callers needn't test single pointers.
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
  });
}

namespace {

const bound_library<spng_functions>& the_library() {
  // Initialised once even when threads race here; a failed load is kept too, so it isn't tried
  // again.
  static const bound_library<spng_functions> loaded = load_spng(QUARVEL_SPNG_SONAME);
  return loaded;
}

}  // namespace

const spng_functions* libspng() { return the_library().get(); }

error spng_unavailable() {
  return error(errc::library_unavailable, {}, 0, the_library().failure).about(image_format::png);
}

}  // namespace quarvel
