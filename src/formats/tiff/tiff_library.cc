#include "tiff_library.h"

namespace quarvel {
namespace {

bool bind_all(shared_library& library, tiff_functions& f) {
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
}

}  // namespace

const lazy_library<tiff_functions>& libtiff_loader() {
  static const lazy_library<tiff_functions> loader(QUARVEL_TIFF_SONAME, bind_all);
  return loader;
}

}  // namespace quarvel
