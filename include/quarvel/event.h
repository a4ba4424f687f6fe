// Progress as events: what a reduction has reached, with the numbers a front end needs to say so.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace quarvel {

enum class image_format : std::uint8_t;

struct event {
  enum class kind : std::uint8_t {
    decoding,  // the file was judged sound: width, height; `format` the source's
    clipping,  // paper and ink are known; the crop follows
    clipped,   // the crop: left, top, right, bottom (both corners included)
    scaling,   // the reduction begins
    encoding,  // the result is being written: width, height
    saved,     // the output is in place; `format` the output's
  };
  kind what;
  std::array<std::int64_t, 4> numbers{};
  image_format format{};  // PCX unless said

  bool operator==(const event&) const = default;
};

// Called with each event as it happens; may be empty.
using progress = std::function<void(const event&)>;

}  // namespace quarvel
