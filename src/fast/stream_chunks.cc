#include "stream_chunks.h"

#include <algorithm>
#include <cstdint>

#include "pcx_code_unit.h"
#include "team.h"
#include "unit_blocks.h"

namespace quarvel {

chunked_stream::chunked_stream(std::span<const std::uint8_t> data, std::size_t chunk_bytes, team& workers)
    : data_(data) {
  // Each stretch of `chunk_bytes` begins a chunk at its first cut, and its task counts the chunk to
  // the first cut past the stretch, so that no thread looks for the cuts alone first. A stretch
  // without a cut begins none: the chunk before it runs on through it.
  const std::size_t stretches = std::max<std::size_t>(1, (data.size() + chunk_bytes - 1) / chunk_bytes);
  // The first cut from `from` on, before `end`; `end` when there is none. The data's start is one.
  const auto first_cut = [&](std::size_t from, std::size_t end) {
    if (from == 0) return from;
    for (std::size_t cut = from; cut < end; ++cut) {
      if (!is_count(data[cut - 1])) return cut;
    }
    return end;
  };
  constexpr std::size_t none = SIZE_MAX;
  std::vector<std::size_t> starts(stretches);
  std::vector<std::uint64_t> decoded(stretches);
  workers.run(stretches, [&](std::size_t i) {
    const std::size_t stretch_end = std::min(data.size(), (i + 1) * chunk_bytes);
    const std::size_t start = first_cut(i * chunk_bytes, stretch_end);
    starts[i] = i > 0 && start == stretch_end ? none : start;
    if (starts[i] == none) return;
    decoded[i] = decoded_length(data.subspan(start, first_cut(stretch_end, data.size()) - start));
  });
  decoded_before_.push_back(0);
  for (std::size_t i = 0; i < stretches; ++i) {
    if (starts[i] == none) continue;
    starts_.push_back(starts[i]);
    decoded_before_.push_back(decoded_before_.back() + decoded[i]);
  }
  starts_.push_back(data.size());
}

stream_position chunked_stream::position_of(std::uint64_t offset) const {
  // The last chunk that begins at or before the offset holds it.
  const auto after = std::upper_bound(decoded_before_.begin(), decoded_before_.end() - 1, offset);
  const auto chunk = static_cast<std::size_t>(after - decoded_before_.begin()) - 1;
  std::uint64_t at = decoded_before_[chunk];
  const std::uint8_t* const end = data_.data() + data_.size();
  for (const std::uint8_t* in = data_.data() + starts_[chunk]; in != end;) {
    const auto unit_offset = static_cast<std::size_t>(in - data_.data());
    if (at == offset) return {unit_offset, 0, 0};
    const code_unit unit = next_unit(in, end);
    if (unit.next == nullptr) break;
    const auto count = static_cast<std::uint64_t>(unit.count);
    const auto next = static_cast<std::size_t>(unit.next - data_.data());
    if (at + count > offset) return {next, static_cast<std::int64_t>(at + count - offset), unit.value};
    at += count;
    in = unit.next;
  }
  return {data_.size(), 0, 0};
}

}  // namespace quarvel
