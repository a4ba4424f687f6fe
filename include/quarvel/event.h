// Progress as events: what a reduction has reached, with the numbers a front end needs to say so.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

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
  std::array<std::int64_t, 4> numbers{};  // in the order the kind lists them
  std::optional<image_format> format{};  // the file's, for the kinds that say one

  // The numbers by name, of the kinds that have them; 0 for any other kind.
  std::int64_t width() const { return what == kind::decoding || what == kind::encoding ? numbers[0] : 0; }
  std::int64_t height() const { return what == kind::decoding || what == kind::encoding ? numbers[1] : 0; }
  std::int64_t left() const { return what == kind::clipped ? numbers[0] : 0; }
  std::int64_t top() const { return what == kind::clipped ? numbers[1] : 0; }
  std::int64_t right() const { return what == kind::clipped ? numbers[2] : 0; }
  std::int64_t bottom() const { return what == kind::clipped ? numbers[3] : 0; }

  bool operator==(const event&) const = default;
};

// Called with each event as it happens; may be empty.
using progress = std::function<void(const event&)>;

}  // namespace quarvel
