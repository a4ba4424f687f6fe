// What a format's library, loaded when a file of that format is first met (lazy_library.h), says
// when it can't be loaded.
#pragma once

#include "lazy_library.h"
#include "quarvel/error.h"
#include "quarvel/image.h"

namespace quarvel {

template <typename Functions>
error library_unavailable(const lazy_library<Functions>& library, image_format format) {
  return error(errc::library_unavailable, {}, 0, library.failure()).about(format);
}

}  // namespace quarvel
