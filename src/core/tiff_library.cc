/*
 * Loads libtiff at run time and fills a table with its function pointers, so callers reach the
 * library through that table. One load result is kept for the whole process. Both libtiff() and
 * tiff_unavailable() read it, so either may be called first and the failure text stays at hand
 * after the load.
 */
#include "tiff_library.h"

#include "quarvel/image.h"

namespace quarvel {

bound_library<tiff_functions> load_tiff(const char* soname) {
  return bound_library<tiff_functions>::load(soname, [](shared_library& library, tiff_functions& f) {
    // The chain stops at the first bind that returns false, leaving the later pointers null, and
    // that false is what the loader gets back.
    return library.bind("TIFFClientOpenExt", f.ClientOpenExt) && library.bind("TIFFClose", f.Close) &&
           library.bind("TIFFComputeStrip", f.ComputeStrip) && library.bind("TIFFComputeTile", f.ComputeTile) &&
           library.bind("TIFFGetField", f.GetField) && library.bind("TIFFGetFieldDefaulted", f.GetFieldDefaulted) &&
           library.bind("TIFFGetStrileByteCount", f.GetStrileByteCount) &&
           library.bind("TIFFGetStrileOffset", f.GetStrileOffset) && library.bind("TIFFIsTiled", f.IsTiled) &&
           library.bind("TIFFOpenOptionsAlloc", f.OpenOptionsAlloc) &&
           library.bind("TIFFOpenOptionsFree", f.OpenOptionsFree) &&
           library.bind("TIFFOpenOptionsSetErrorHandlerExtR", f.OpenOptionsSetErrorHandlerExtR) &&
           library.bind("TIFFOpenOptionsSetMaxSingleMemAlloc", f.OpenOptionsSetMaxSingleMemAlloc) &&
           library.bind("TIFFOpenOptionsSetWarningHandlerExtR", f.OpenOptionsSetWarningHandlerExtR) &&
           library.bind("TIFFReadEncodedStrip", f.ReadEncodedStrip) &&
           library.bind("TIFFReadEncodedTile", f.ReadEncodedTile) && library.bind("TIFFSetField", f.SetField) &&
           library.bind("TIFFWriteDirectory", f.WriteDirectory) &&
           library.bind("TIFFWriteScanline", f.WriteScanline);
  });
}

namespace {

const bound_library<tiff_functions>& the_library() {
  // A local static is initialised once while other threads wait for it. A failed load is kept as
  // well, so it isn't tried again.
  static const bound_library<tiff_functions> loaded = load_tiff(QUARVEL_TIFF_SONAME);
  return loaded;
}

}  // namespace

const tiff_functions* libtiff() { return the_library().get(); }

error tiff_unavailable() {
  return error(errc::library_unavailable, {}, 0, the_library().failure).about(image_format::tiff);
}

}  // namespace quarvel
