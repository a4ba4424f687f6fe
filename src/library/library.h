// The library's face: the steps of a reduction that both the file and the memory interfaces take.
#pragma once

#include <optional>
#include <span>

#include "files.h"
#include "quarvel/image.h"
#include "quarvel/quarvel.h"

namespace quarvel {

class team;

// Finds the file's format from its first bytes, judges it, scans it and reduces the crop to the
// requested size, telling decoding, clipping, clipped and scaling. The result is to be written as
// `written_as`, or in the source's format; a palette PCX file written as PCX keeps its header and
// palette. A large palette PCX file is walked on `workers`.
result<image> reduce_image(std::span<const std::uint8_t> file, const target& size,
                           std::optional<image_format> written_as, const progress& on_progress, team& workers);
// The same on a team of its own, of size.threads.
result<image> reduce_image(std::span<const std::uint8_t> file, const target& size,
                           std::optional<image_format> written_as, const progress& on_progress);

// Writes `reduced` to a place already looked up (find_output, descriptor_output): the lookup's own
// refusal, then the output opened, encoding told, the file encoded (its PCX rows on `workers`: encode_image) and
// written, saved told. Without `durable` the data is not flushed to the disk before it is put in place;
// without `replace`, a file that took a new output's name meanwhile is kept (output_exists).
error write_output(const image& reduced, const output_lookup& where, bool durable, bool replace,
                   const progress& on_progress, team& workers);

}  // namespace quarvel
