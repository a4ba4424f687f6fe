// The raster API, for a program that holds an image in memory: a bitmap's colour detection and crop
// (bitmap.h), its reduction (scale) and the definition of a box's ink (contains_line), and PCX
// images with the header and palette their files carry, decoded and encoded in memory or through
// files (pcx.h). It follows the same rules, by the same code, as reduce_file and reduce_bytes
// (quarvel.h), whose result is a bitmap too.
#pragma once

#include "quarvel/bitmap.h"
#include "quarvel/error.h"
#include "quarvel/pcx.h"
