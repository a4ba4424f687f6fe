// Run-length data cut into chunks that threads count at once, so that any decoded byte's place in
// the data is found without walking the data from its start.
//
// Any byte below 0xC0 ends a code unit (it is a pixel of its own, or a count's value), so the data
// can be cut just after one; a byte of 0xC0 and up is a count or a count's value depending on the
// bytes before it, so a chunk is only ever begun at such a cut. Data with no byte below 0xC0 is one
// chunk: still right, only not shared out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "pcx_code_unit.h"

namespace quarvel {

class team;

class chunked_stream {
 public:
  // Cuts `data` into chunks of about `chunk_bytes` and counts the bytes each decodes to on `workers`.
  chunked_stream(std::span<const std::uint8_t> data, std::size_t chunk_bytes, team& workers);

  std::size_t size() const { return starts_.size() - 1; }
  // The decoded bytes before chunk `i`.
  std::uint64_t decoded_before(std::size_t i) const { return decoded_before_[i]; }
  // The bytes the data's whole code units decode to.
  std::uint64_t decoded() const { return decoded_before_.back(); }
  // The position of the decoded byte `offset`, below decoded().
  stream_position position_of(std::uint64_t offset) const;

 private:
  std::span<const std::uint8_t> data_;
  std::vector<std::size_t> starts_;            // each chunk's first byte; the data's size last
  std::vector<std::uint64_t> decoded_before_;  // the decoded bytes before each chunk; all of them last
};

}  // namespace quarvel
