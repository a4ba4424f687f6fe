// libtiff, loaded the first time a TIFF file is read or written: its loading, and that of the codecs
// it links (JPEG, WebP, Zstandard, LZMA, LERC, JBIG, Deflate), would otherwise cost every run
// whatever it read, a good part of the reduction of a large PCX file (bench/NOTES.md).
#pragma once

#include <tiffio.h>

#include "lazy_library.h"

namespace quarvel {

// The functions of libtiff that the TIFF reader and writer call, by their names less "TIFF".
struct tiff_functions {
  decltype(&TIFFClientOpenExt) ClientOpenExt = nullptr;
  decltype(&TIFFClose) Close = nullptr;
  decltype(&TIFFComputeStrip) ComputeStrip = nullptr;
  decltype(&TIFFComputeTile) ComputeTile = nullptr;
  decltype(&TIFFGetField) GetField = nullptr;
  decltype(&TIFFGetFieldDefaulted) GetFieldDefaulted = nullptr;
  decltype(&TIFFGetStrileByteCount) GetStrileByteCount = nullptr;
  decltype(&TIFFGetStrileOffset) GetStrileOffset = nullptr;
  decltype(&TIFFIsTiled) IsTiled = nullptr;
  decltype(&TIFFOpenOptionsAlloc) OpenOptionsAlloc = nullptr;
  decltype(&TIFFOpenOptionsFree) OpenOptionsFree = nullptr;
  decltype(&TIFFOpenOptionsSetErrorHandlerExtR) OpenOptionsSetErrorHandlerExtR = nullptr;
  decltype(&TIFFOpenOptionsSetMaxSingleMemAlloc) OpenOptionsSetMaxSingleMemAlloc = nullptr;
  decltype(&TIFFOpenOptionsSetWarningHandlerExtR) OpenOptionsSetWarningHandlerExtR = nullptr;
  decltype(&TIFFReadEncodedStrip) ReadEncodedStrip = nullptr;
  decltype(&TIFFReadEncodedTile) ReadEncodedTile = nullptr;
  decltype(&TIFFSetField) SetField = nullptr;
  decltype(&TIFFWriteDirectory) WriteDirectory = nullptr;
  decltype(&TIFFWriteScanline) WriteScanline = nullptr;
};

// libtiff's functions, loaded by the first call from any thread that asks for them.
const lazy_library<tiff_functions>& libtiff_loader();
// The functions, or null when the library or one of them can't be loaded (libtiff_loader().failure()).
inline const tiff_functions* libtiff() { return libtiff_loader().get(); }

}  // namespace quarvel
