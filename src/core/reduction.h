// The steps of a reduction that both the file and the memory interfaces take.
#pragma once

#include <span>

#include "files.h"
#include "quarvel/quarvel.h"

namespace quarvel {

inline void tell(const progress& to, event::kind what, std::array<std::int64_t, 4> numbers = {}) {
  if (to) to(event{what, numbers});
}

// Judges the file, scans it and reduces the crop to the requested size, telling decoding, clipping,
// clipped and scaling. The result carries the source's header and palette.
result<PCX> reduce_pcx(std::span<const std::uint8_t> file, const target& size, const progress& on_progress);

// Writes `image` to a place already looked up (find_output, descriptor_output): the lookup's own
// refusal, then the output opened, encoding told, the file encoded and written, saved told. Without
// `durable` the data is not flushed to the disk before it is put in place.
error write_output(const PCX& image, const output_lookup& where, bool durable, const progress& on_progress);

}  // namespace quarvel
