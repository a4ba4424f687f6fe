// Micro-benchmarks of each step of a reduction, on the generator's drawings (ink 7 on paper 200) of
// an A4 page at 300 and at 1200 dpi, made in memory. Each reports bytes of raster per second: the
// decoded raster for decode, colour detection, crop and encode, the cropped raster that `scale`
// reads. memcpy of the same raster is the machine's yardstick. Single-threaded, wall time.
//
//   BUILD/bench/micro_bench [--benchmark_filter=REGEX] [--benchmark_repetitions=N]
//
// (configured with -DQUARVEL_BENCH=ON; make bench builds it in build-bench).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

#include "drawing.h"
#include "pcx.h"
#include "pcx_rows.h"
#include "reduce.h"
#include "stream_reduce.h"

namespace {

// Lines go nowhere: a stream without a buffer drops what it is given.
std::ostream discard(nullptr);
reporter quiet(discard, discard);

// One drawing in every state the steps start from, made once per size and shared by every
// benchmark, outside their timing.
struct sample {
  PCX drawing;                     // as generated
  std::vector<std::uint8_t> file;  // its PCX file
  PCX decoded;                     // decoded from the file, colours detected
  PCX cropped;                     // then cropped
  int target_width = 0;            // 1/8 of the cropped width, as compare.sh reduces it
  int target_height = 0;           // derived from the cropped proportions, as the program does

  std::int64_t raster_bytes() const { return decoded.pixel_count(); }
};

const sample& sample_of(const benchmark::State& state) {
  static std::map<std::pair<int, int>, std::unique_ptr<sample>> made;
  const auto size = std::make_pair(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  std::unique_ptr<sample>& s = made[size];
  if (s) return *s;
  s = std::make_unique<sample>();
  if (!make_sample_drawing(s->drawing, size.first, size.second)) std::abort();
  s->file = s->drawing.encode();
  if (!s->decoded.decode(s->file, "drawing", quiet) ||
      s->decoded.get_colors(quiet) != colors_found::paper_and_ink) {
    std::abort();
  }
  s->cropped = s->decoded;
  if (!s->cropped.clip(quiet)) std::abort();
  s->target_width = s->cropped.width / 8;
  s->target_height =
      static_cast<int>(derived_size(s->target_width, s->cropped.width, s->cropped.height));
  return *s;
}

// Stops a benchmark whose step failed (none does on these drawings, as making the sample showed).
bool failed(benchmark::State& state, bool succeeded) {
  if (!succeeded) state.SkipWithError("the step failed");
  return !succeeded;
}

void bm_memcpy(benchmark::State& state) {
  const sample& s = sample_of(state);
  std::vector<std::uint8_t> to(s.decoded.data.size());  // zeroed, so its pages are in place
  for (auto _ : state) {
    std::memcpy(to.data(), s.decoded.data.data(), to.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * s.raster_bytes());
}

// Each decode releases the previous raster and obtains a fresh one, as a run of the program does.
void bm_decode(benchmark::State& state) {
  const sample& s = sample_of(state);
  PCX image;
  for (auto _ : state) {
    if (failed(state, image.decode(s.file, "drawing", quiet))) break;
    benchmark::DoNotOptimize(image.data.data());
  }
  state.SetBytesProcessed(state.iterations() * s.raster_bytes());
}

// The decoding loop alone, into a raster that is already mapped: what decode costs beyond the
// kernel's work of providing fresh pages, which is most of bm_decode's time at large sizes.
void bm_decode_rows(benchmark::State& state) {
  const sample& s = sample_of(state);
  const std::optional<file_plan> plan = plan_decoding(s.file, "drawing", quiet);
  if (failed(state, plan.has_value())) return;
  std::vector<std::uint8_t> raster(static_cast<std::size_t>(s.raster_bytes()), 0);
  for (auto _ : state) {
    row_reader rows(*plan);
    for (int y = 0; y < plan->height(); ++y) {
      if (failed(state, rows.next(raster.data() + std::int64_t{y} * plan->width()))) return;
    }
    benchmark::DoNotOptimize(raster.data());
  }
  state.SetBytesProcessed(state.iterations() * s.raster_bytes());
}

// Detection reads the first and last pixels and then up to the first ink pixel, not the whole
// raster; its bytes per second are still counted over the whole raster, what it stands for.
void bm_get_colors(benchmark::State& state) {
  const sample& s = sample_of(state);
  bitmap image = s.decoded;
  for (auto _ : state) {
    if (failed(state, image.get_colors(quiet) == colors_found::paper_and_ink)) break;
    benchmark::DoNotOptimize(image.foreground);
  }
  state.SetBytesProcessed(state.iterations() * s.raster_bytes());
}

// Cropping works in place and leaves only the cropped raster, so each round crops a fresh copy of
// the decoded image, made with the timer paused: the time is the crop's alone.
void bm_clip(benchmark::State& state) {
  const sample& s = sample_of(state);
  bitmap image;
  for (auto _ : state) {
    state.PauseTiming();
    image = s.decoded;
    state.ResumeTiming();
    if (failed(state, image.clip(quiet))) break;
    benchmark::DoNotOptimize(image.data.data());
  }
  state.SetBytesProcessed(state.iterations() * s.raster_bytes());
}

void bm_scale(benchmark::State& state) {
  const sample& s = sample_of(state);
  for (auto _ : state) {
    std::optional<PCX> target = scale(s.cropped, s.target_width, s.target_height, quiet);
    if (failed(state, target.has_value())) break;
    benchmark::DoNotOptimize(target->data.data());
  }
  state.SetBytesProcessed(state.iterations() * s.cropped.pixel_count());
}

// The whole drawing encoded, so that the bytes per second compare with the other steps'.
void bm_encode(benchmark::State& state) {
  const sample& s = sample_of(state);
  PCX image = s.drawing;
  for (auto _ : state) {
    std::vector<std::uint8_t> file = image.encode();
    benchmark::DoNotOptimize(file.data());
  }
  state.SetBytesProcessed(state.iterations() * s.raster_bytes());
}

// The program's own reduction, from the file's bytes to the output's, in memory: both passes over
// the stream and the encoding of the result. Its bytes are those of the file, so that the cost per
// stream byte shows across sizes, without the process's start-up.
void bm_reduce_streamed(benchmark::State& state) {
  const sample& s = sample_of(state);
  for (auto _ : state) {
    const std::optional<scanned_drawing> drawing = scan_drawing(s.file, "drawing", quiet);
    if (failed(state, drawing.has_value())) return;
    std::optional<PCX> target = scale_scanned(*drawing, s.target_width, s.target_height, quiet);
    if (failed(state, target.has_value())) return;
    std::vector<std::uint8_t> out = target->encode();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(s.file.size()));
}

// A4 at 300 and at 1200 dpi.
void a4_sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"width", "height"})
      ->Args({2480, 3508})
      ->Args({9920, 14032})
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

BENCHMARK(bm_memcpy)->Apply(a4_sizes);
BENCHMARK(bm_decode)->Apply(a4_sizes);
BENCHMARK(bm_decode_rows)->Apply(a4_sizes);
BENCHMARK(bm_get_colors)->Apply(a4_sizes);
BENCHMARK(bm_clip)->Apply(a4_sizes);
BENCHMARK(bm_scale)->Apply(a4_sizes);
BENCHMARK(bm_encode)->Apply(a4_sizes);
BENCHMARK(bm_reduce_streamed)->Apply(a4_sizes)->Args({16384, 16384});

}  // namespace

BENCHMARK_MAIN();
