// Micro-benchmarks of the steps the program takes to reduce a file, on the generator's drawings (ink
// 7 on paper 200) of an A4 page at 300 and at 1200 dpi, made in memory: the first pass over the
// run-length data (judging the header, paper, ink and crop), the second (marking the boxes), the
// writer, and the whole reduction of a file's bytes to the output's. Each reports bytes per second:
// of the file for the passes and the whole, of the raster for the writer. memcpy of the file is the
// machine's yardstick. Single-threaded, wall time.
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
#include <utility>
#include <vector>

#include "drawing.h"
#include "pcx_reader.h"
#include "quarvel/quarvel.h"
#include "reduce.h"
#include "scan.h"

using namespace quarvel;

namespace {

// One drawing in every state the steps start from, made once per size and shared by every
// benchmark, outside their timing.
struct sample {
  PCX drawing;                     // as generated
  std::vector<std::uint8_t> file;  // its PCX file
  drawing_scan scanned;            // what the first pass finds
  int target_width = 0;            // 1/8 of the cropped width, as compare.sh reduces it
  int target_height = 0;           // derived from the cropped proportions, as the program does

  std::int64_t file_bytes() const { return static_cast<std::int64_t>(file.size()); }
};

const sample& sample_of(const benchmark::State& state) {
  static std::map<std::pair<int, int>, std::unique_ptr<sample>> made;
  const auto size = std::make_pair(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  std::unique_ptr<sample>& s = made[size];
  if (s) return *s;
  s = std::make_unique<sample>();
  if (!make_sample_drawing(s->drawing, size.first, size.second)) std::abort();
  s->file = *s->drawing.encode();
  const result<pcx_plan> plan = plan_decoding(s->file);
  if (!plan) std::abort();
  const result<drawing_scan> scanned = scan_drawing(*plan);
  if (!scanned) std::abort();
  s->scanned = *scanned;
  s->target_width = scanned->width() / 8;
  s->target_height = static_cast<int>(derived_size(s->target_width, scanned->width(), scanned->height()));
  return *s;
}

bool failed(benchmark::State& state, bool ok) {
  if (!ok) state.SkipWithError("the step failed");
  return !ok;
}

void bm_memcpy(benchmark::State& state) {
  const sample& s = sample_of(state);
  std::vector<std::uint8_t> to(s.file.size());  // zeroed, so its pages are in place
  for (auto _ : state) {
    std::memcpy(to.data(), s.file.data(), to.size());
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(state.iterations() * s.file_bytes());
}

// The first pass: the header judged, then paper, ink and crop from the runs.
void bm_first_pass(benchmark::State& state) {
  const sample& s = sample_of(state);
  for (auto _ : state) {
    const result<pcx_plan> plan = plan_decoding(s.file);
    if (failed(state, plan.has_value())) break;
    const result<drawing_scan> scanned = scan_drawing(*plan);
    if (failed(state, scanned.has_value())) break;
    benchmark::DoNotOptimize(scanned->right);
  }
  state.SetBytesProcessed(state.iterations() * s.file_bytes());
}

// The second pass: the result made, all paper, and each ink run marked in the boxes it falls in.
void bm_second_pass(benchmark::State& state) {
  const sample& s = sample_of(state);
  const result<pcx_plan> plan = plan_decoding(s.file);
  if (failed(state, plan.has_value())) return;
  for (auto _ : state) {
    bitmap target;
    if (failed(state, target.init(s.target_width, s.target_height, static_cast<std::uint8_t>(s.scanned.background)))) {
      break;
    }
    mark_ink(*plan, s.scanned, target, box_bounds::float_ratio);
    benchmark::DoNotOptimize(target.data().data());
  }
  state.SetBytesProcessed(state.iterations() * s.file_bytes());
}

// The whole drawing encoded, in bytes of its raster.
void bm_encode(benchmark::State& state) {
  const sample& s = sample_of(state);
  const PCX image = s.drawing;  // a copy: a raster in ordinary pages, whatever the generator made
  for (auto _ : state) {
    const result<std::vector<std::uint8_t>> file = image.encode();
    if (failed(state, file.has_value())) break;
    benchmark::DoNotOptimize(file->data());
  }
  state.SetBytesProcessed(state.iterations() * s.drawing.pixel_count());
}

// The program's own reduction, from the file's bytes to the output's, in memory: both passes over
// the stream and the encoding of the result. Its bytes are those of the file, so that the cost per
// stream byte shows across sizes, without the process's start-up.
void bm_reduce(benchmark::State& state) {
  const sample& s = sample_of(state);
  for (auto _ : state) {
    const result<std::vector<std::uint8_t>> out = reduce_bytes(s.file, {s.target_width, derive_side});
    if (failed(state, out.has_value())) break;
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(state.iterations() * s.file_bytes());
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
BENCHMARK(bm_first_pass)->Apply(a4_sizes);
BENCHMARK(bm_second_pass)->Apply(a4_sizes);
BENCHMARK(bm_encode)->Apply(a4_sizes);
BENCHMARK(bm_reduce)->Apply(a4_sizes)->Args({16384, 16384});

}  // namespace

BENCHMARK_MAIN();
