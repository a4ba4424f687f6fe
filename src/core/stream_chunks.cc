#include "stream_chunks.h"

#include <algorithm>

#include "quarvel/pcx.h"
#include "team.h"
#include "unit_blocks.h"

namespace quarvel {
namespace {

bool is_count(std::uint8_t byte) { return (byte & pcx_run_flag) == pcx_run_flag; }

}  // namespace

chunked_stream::chunked_stream(std::span<const std::uint8_t> data, std::size_t chunk_bytes, team& workers)
    : data_(data) {
  starts_.push_back(0);
  for (std::size_t cut = chunk_bytes; cut < data.size(); cut += chunk_bytes) {
    while (cut < data.size() && is_count(data[cut - 1])) ++cut;
    if (cut >= data.size()) break;
    starts_.push_back(cut);
  }
  starts_.push_back(data.size());
  const std::size_t chunks = starts_.size() - 1;
  decoded_before_.assign(chunks + 1, 0);
  workers.run(chunks, [&](std::size_t i) {
    decoded_before_[i + 1] = decoded_length(data_.subspan(starts_[i], starts_[i + 1] - starts_[i]));
  });
  for (std::size_t i = 0; i < chunks; ++i) decoded_before_[i + 1] += decoded_before_[i];
}

stream_position chunked_stream::position_of(std::uint64_t offset) const {
  // The last chunk that begins at or before the offset holds it.
  const auto after = std::upper_bound(decoded_before_.begin(), decoded_before_.end() - 1, offset);
  const auto chunk = static_cast<std::size_t>(after - decoded_before_.begin()) - 1;
  std::uint64_t at = decoded_before_[chunk];
  for (std::size_t i = starts_[chunk]; i < data_.size();) {
    if (at == offset) return {i, 0, 0};
    std::uint64_t count = 1;
    std::uint8_t value = data_[i++];
    if (is_count(value)) {
      if (i == data_.size()) break;
      count = value & pcx_largest_read_count;
      value = data_[i++];
    }
    if (at + count > offset) return {i, static_cast<std::int64_t>(at + count - offset), value};
    at += count;
  }
  return {data_.size(), 0, 0};
}

}  // namespace quarvel
