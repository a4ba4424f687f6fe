// Micro-benchmarks of the steps the program takes to reduce a file, on the generator's drawings (ink
// 7 on paper 200) of an A4 page at 300 and at 1200 dpi, made in memory: the first pass over the
// run-length data (judging the header, paper, ink and crop), the second (marking the boxes), the
// writer, and the whole reduction of a file's bytes to the output's. Each reports bytes per second:
// of the file for the passes and the whole, of the raster for the writer. memcpy of the file is the
// machine's yardstick. Single-threaded, wall time.
//
// Every PCX layout, each pass alone beside memcpy: the dense drawing of an A4 page at 600 dpi in 8
// bits (pcx-8), stored (Encoding 0, pcx-8-stored), in 1, 2 and 4 bits (pcx-1, pcx-2, pcx-4), in one
// bit of 2, 3 and 4 planes (pcx-1x2, pcx-1x3, pcx-1x4), and the 1-bit halftone (pcx-halftone), made
// in memory by the generator as compare.sh's dense section makes its files.
//
// The other formats, as the floor of what a reduction of them can do: the same drawing as a 1-bit
// grey PNG (png-1bit), an 8-bit grey PNG (png-grey), a raw PBM (pbm) and a CCITT Group 4 TIFF of a
// few rows to the strip (tiff-g4), each decoded by its library alone and reduced whole by the
// program (bm_reduce_file: reduce_bytes to 1/8 of the cropped width, in the source's format):
//   bm_png_inflate  zlib's inflate of the IDAT stream, its checksum checked, into a buffer reused
//                   (the unfiltered scanlines are never all held, as the program holds none)
//   bm_png_rows     libspng's decode of every row, unfiltered, as the file stores it (SPNG_FMT_RAW)
//   bm_tiff_strips  libtiff's decode of every strip (TIFFReadEncodedStrip) into one strip's buffer
//   bm_pbm_rows     each row's bits copied out of the file: a raw PBM's decoding is a memcpy
// Their bytes are the file's too, and "px" counts the image's pixels per second. The files are made
// here from the generator's drawing (libspng and libtiff as their writers, ink below Y 128 as the
// program judges it), unless QUARVEL_BENCH_SOURCES names a directory that holds drawing-1bit.png,
// drawing-grey.png, drawing.pbm and drawing-g4.tif (as bench/compare.sh --keep leaves them): then
// those files, whatever their size, and nothing else of these rows.
//
//   BUILD/bench/micro_bench [--benchmark_filter=REGEX] [--benchmark_repetitions=N]
//
// (configured with -DQUARVEL_BENCH=ON; make bench builds it in build-bench).
#include <benchmark/benchmark.h>

#include <spng.h>
#include <tiffio.h>
#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bands.h"
#include "drawing.h"
#include "pcx_reader.h"
#include "quarvel/quarvel.h"
#include "box_marker.h"
#include "crop.h"
#include "quarvel/raster.h"
#include "source_image.h"

using namespace quarvel;

namespace {

// A PCX file and what the first pass finds in it, where the second starts.
struct pcx_sample {
  std::vector<std::uint8_t> file;
  drawing_scan scanned;   // what the first pass finds
  int target_width = 0;   // 1/8 of the cropped width, as compare.sh reduces it
  int target_height = 0;  // derived from the cropped proportions, as the program does

  std::int64_t file_bytes() const { return static_cast<std::int64_t>(file.size()); }
};

void scan_sample(pcx_sample& s) {
  const result<pcx_plan> plan = plan_decoding(s.file);
  if (!plan.ok()) std::abort();
  const result<drawing_scan> scanned = scan_drawing(*plan);
  if (!scanned.ok()) std::abort();
  s.scanned = *scanned;
  s.target_width = scanned->width() / 8;
  s.target_height = static_cast<int>(derived_size(s.target_width, scanned->width(), scanned->height()));
}

// One drawing in every state the steps start from, made once per size and shared by every
// benchmark, outside their timing.
struct sample : pcx_sample {
  PCX drawing;  // as generated
};

const sample& sample_of(const benchmark::State& state) {
  static std::map<std::pair<int, int>, std::unique_ptr<sample>> made;
  const auto size = std::make_pair(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  std::unique_ptr<sample>& s = made[size];
  if (s) return *s;
  s = std::make_unique<sample>();
  if (!make_sample_drawing(s->drawing, size.first, size.second)) std::abort();
  s->file = *s->drawing.encode();
  scan_sample(*s);
  return *s;
}

bool failed(benchmark::State& state, bool ok) {
  if (!ok) state.SkipWithError("the step failed");
  return !ok;
}

void copy_file(benchmark::State& state, const pcx_sample& s) {
  std::vector<std::uint8_t> to(s.file.size());  // zeroed, so its pages are in place
  for (auto _ : state) {
    std::memcpy(to.data(), s.file.data(), to.size());
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(state.iterations() * s.file_bytes());
}

// The passes as a reduction on one thread takes them: over the file's rows as bands (one thread's
// worth), where the data's chunks are counted too.
// The first pass: the header judged, then paper, ink and crop from the runs.
void first_pass(benchmark::State& state, const pcx_sample& s) {
  for (auto _ : state) {
    const result<pcx_plan> plan = plan_decoding(s.file);
    if (failed(state, plan.has_value())) break;
    team one(1);
    file_bands walk(*plan, one);
    const result<drawing_scan> scanned = scan_bands(walk.bands());
    if (failed(state, scanned.has_value())) break;
    benchmark::DoNotOptimize(scanned->right);
  }
  state.SetBytesProcessed(state.iterations() * s.file_bytes());
}

// The second pass: the result made, all paper, and each ink run marked in the boxes it falls in.
void second_pass(benchmark::State& state, const pcx_sample& s) {
  const result<pcx_plan> plan = plan_decoding(s.file);
  if (failed(state, plan.has_value())) return;
  team one(1);
  file_bands walk(*plan, one);
  for (auto _ : state) {
    bitmap target;
    if (failed(state, target.init(s.target_width, s.target_height, static_cast<std::uint8_t>(s.scanned.background)))) {
      break;
    }
    mark_ink(walk.bands(), s.scanned, target, box_bounds::float_ratio);
    benchmark::DoNotOptimize(target.data().data());
  }
  state.SetBytesProcessed(state.iterations() * s.file_bytes());
}

void bm_memcpy(benchmark::State& state) { copy_file(state, sample_of(state)); }
void bm_first_pass(benchmark::State& state) { first_pass(state, sample_of(state)); }
void bm_second_pass(benchmark::State& state) { second_pass(state, sample_of(state)); }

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
    const result<std::vector<std::uint8_t>> out = reduce_bytes(s.file, {s.target_width, derive_side, box_bounds::exact_ratio});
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

// ---------------------------------------------------------------------------------------------
// Every PCX layout: the dense drawing (make_drawing --density dense_density) of an A4 page at 600
// dpi in each, and the halftone at 7680 x 10864 (as compare.sh times it), each pass alone beside
// memcpy of the file. "px" counts the image's pixels per second, as the files' sizes differ by up to
// 30 times.

struct layout_file {
  const char* name;  // the benchmark's word for it
  int width, height;
  drawing_options options;
};

constexpr int dense_width = 4960, dense_height = 7016;

constexpr std::array<layout_file, 9> layout_files = {{
    {"pcx-8", dense_width, dense_height, {dense_density, false, {8, 1}, false}},
    {"pcx-8-stored", dense_width, dense_height, {dense_density, false, {8, 1}, true}},
    {"pcx-1", dense_width, dense_height, {dense_density, false, {1, 1}, false}},
    {"pcx-2", dense_width, dense_height, {dense_density, false, {2, 1}, false}},
    {"pcx-4", dense_width, dense_height, {dense_density, false, {4, 1}, false}},
    {"pcx-1x2", dense_width, dense_height, {dense_density, false, {1, 2}, false}},
    {"pcx-1x3", dense_width, dense_height, {dense_density, false, {1, 3}, false}},
    {"pcx-1x4", dense_width, dense_height, {dense_density, false, {1, 4}, false}},
    {"pcx-halftone", 7680, 10864, {1, true, {1, 1}, false}},
}};

const pcx_sample& layout_sample_of(const layout_file& layout) {
  static std::map<const layout_file*, std::unique_ptr<pcx_sample>> made;
  std::unique_ptr<pcx_sample>& s = made[&layout];
  if (s) return *s;
  s = std::make_unique<pcx_sample>();
  result<drawing_file> file = make_drawing_file(layout.width, layout.height, layout.options);
  if (!file.ok()) std::abort();
  s->file = std::move(file->bytes);
  scan_sample(*s);
  return *s;
}

using pcx_benchmark = void (*)(benchmark::State&, const pcx_sample&);

void register_layout_benchmarks() {
  constexpr std::array<std::pair<const char*, pcx_benchmark>, 3> steps = {
      {{"bm_memcpy", copy_file}, {"bm_first_pass", first_pass}, {"bm_second_pass", second_pass}}};
  for (const layout_file& layout : layout_files) {
    const std::string size = std::to_string(layout.width) + "x" + std::to_string(layout.height);
    for (const auto& [step, pass] : steps) {
      const layout_file* l = &layout;
      const pcx_benchmark run = pass;  // a copy: clang 14 captures no structured binding
      benchmark::RegisterBenchmark((std::string(step) + "/" + layout.name + "/" + size).c_str(),
                                   [run, l](benchmark::State& state) {
                                     run(state, layout_sample_of(*l));
                                     state.counters["px"] = benchmark::Counter(
                                         static_cast<double>(state.iterations()) * l->width * l->height,
                                         benchmark::Counter::kIsRate);
                                   })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The other formats

enum class format_kind { png_1bit, png_grey, pbm, tiff_g4 };

struct format_file {
  format_kind kind;
  const char* name;       // the benchmark's word for it
  const char* file_name;  // in QUARVEL_BENCH_SOURCES
};

constexpr std::array<format_file, 4> format_files = {{
    {format_kind::png_1bit, "png-1bit", "drawing-1bit.png"},
    {format_kind::png_grey, "png-grey", "drawing-grey.png"},
    {format_kind::pbm, "pbm", "drawing.pbm"},
    {format_kind::tiff_g4, "tiff-g4", "drawing-g4.tif"},
}};

// One source file, read or made once, outside every timing.
struct format_sample {
  std::vector<std::uint8_t> file;
  std::int64_t pixels = 0;  // of the image
  int target_width = 0;     // 1/8 of the cropped width, as compare.sh reduces it

  std::int64_t file_bytes() const { return static_cast<std::int64_t>(file.size()); }
};

// The drawing's pixels as one bit each, a row padded to whole bytes, the leftmost pixel in the high
// bit: 1 where the pixel is ink (its palette colour's lightness below 128) when `ink_bit` is 1,
// where it is paper when it is 0.
std::vector<std::uint8_t> packed_rows(const PCX& drawing, int ink_bit) {
  const auto width = static_cast<std::size_t>(drawing.width());
  const std::size_t row_bytes = (width + 7) / 8;
  std::array<bool, 256> ink{};
  for (std::size_t i = 0; i < ink.size(); ++i) {
    const PCX_palette& p = drawing.palette();
    ink[i] = lightness(p[3 * i], p[3 * i + 1], p[3 * i + 2]) < threshold::standard_level;
  }
  std::vector<std::uint8_t> bits(row_bytes * static_cast<std::size_t>(drawing.height()));
  for (int y = 0; y < drawing.height(); ++y) {
    const std::uint8_t* row = drawing.row(y);
    std::uint8_t* out = bits.data() + row_bytes * static_cast<std::size_t>(y);
    for (std::size_t x = 0; x < width; ++x) {
      if (ink[row[x]] == (ink_bit == 1)) out[x / 8] = static_cast<std::uint8_t>(out[x / 8] | 0x80u >> (x % 8));
    }
  }
  return bits;
}

// The drawing's lightness, a byte a pixel.
std::vector<std::uint8_t> grey_rows(const PCX& drawing) {
  std::array<std::uint8_t, 256> grey{};
  for (std::size_t i = 0; i < grey.size(); ++i) {
    const PCX_palette& p = drawing.palette();
    grey[i] = lightness(p[3 * i], p[3 * i + 1], p[3 * i + 2]);
  }
  const std::span<const std::uint8_t> pixels = drawing.data();
  std::vector<std::uint8_t> values(pixels.size());
  std::transform(pixels.begin(), pixels.end(), values.begin(), [&](std::uint8_t index) { return grey[index]; });
  return values;
}

// A grey PNG of bit depth 1 or 8 from its rows, libspng's encoder at its defaults.
std::vector<std::uint8_t> png_file(std::span<const std::uint8_t> rows, int width, int height, int depth) {
  std::vector<std::uint8_t> file;
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  if (ctx == nullptr) std::abort();
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(width);
  ihdr.height = static_cast<std::uint32_t>(height);
  ihdr.bit_depth = static_cast<std::uint8_t>(depth);
  ihdr.color_type = SPNG_COLOR_TYPE_GRAYSCALE;
  int code = spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  if (code == 0) code = spng_set_ihdr(ctx, &ihdr);
  if (code == 0) code = spng_encode_image(ctx, rows.data(), rows.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  std::size_t size = 0;
  void* png = code == 0 ? spng_get_png_buffer(ctx, &size, &code) : nullptr;
  if (png == nullptr) std::abort();
  file.assign(static_cast<const std::uint8_t*>(png), static_cast<const std::uint8_t*>(png) + size);
  std::free(png);
  spng_ctx_free(ctx);
  return file;
}

// A file in memory as libtiff reads it (mapped, so that strips are decoded where they lie) and
// writes it.
struct tiff_memory {
  std::vector<std::uint8_t> bytes;
  std::span<const std::uint8_t> source;  // when reading: the file, not a copy
  std::uint64_t position = 0;
  bool reading = false;

  std::span<const std::uint8_t> contents() const { return reading ? source : std::span<const std::uint8_t>(bytes); }
};

tmsize_t tiff_read(thandle_t client, void* into, tmsize_t size) {
  auto& file = *static_cast<tiff_memory*>(client);
  const std::span<const std::uint8_t> contents = file.contents();
  if (file.position >= contents.size()) return 0;
  const std::size_t n = std::min(static_cast<std::size_t>(size), static_cast<std::size_t>(contents.size() - file.position));
  std::memcpy(into, contents.data() + file.position, n);
  file.position += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t tiff_write(thandle_t client, void* from, tmsize_t size) {
  auto& file = *static_cast<tiff_memory*>(client);
  if (file.reading) return -1;
  const auto n = static_cast<std::size_t>(size);
  if (file.bytes.size() < file.position + n) file.bytes.resize(file.position + n);
  std::memcpy(file.bytes.data() + file.position, from, n);
  file.position += n;
  return size;
}

toff_t tiff_seek(thandle_t client, toff_t offset, int whence) {
  auto& file = *static_cast<tiff_memory*>(client);
  const std::uint64_t base = whence == SEEK_CUR ? file.position : whence == SEEK_END ? file.contents().size() : 0;
  file.position = base + offset;  // a negative offset arrives as its two's complement
  return file.position;
}

int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t client) { return static_cast<tiff_memory*>(client)->contents().size(); }

int tiff_map(thandle_t client, void** base, toff_t* size) {
  const auto& file = *static_cast<tiff_memory*>(client);
  if (!file.reading) return 0;
  *base = const_cast<std::uint8_t*>(file.source.data());
  *size = file.source.size();
  return 1;
}

void tiff_unmap(thandle_t, void*, toff_t) {}

TIFF* tiff_open(tiff_memory& file, const char* mode) {
  return TIFFClientOpen("drawing", mode, &file, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size, tiff_map,
                        tiff_unmap);
}

// A 1-bit CCITT Group 4 TIFF, MinIsWhite (ink = 1), in strips of libtiff's default size (some 8 KiB
// of rows each), as netpbm's pamtotiff -g4 writes it.
std::vector<std::uint8_t> tiff_g4_file(const PCX& drawing) {
  std::vector<std::uint8_t> bits = packed_rows(drawing, 1);
  const std::size_t row_bytes = (static_cast<std::size_t>(drawing.width()) + 7) / 8;
  tiff_memory file;
  TIFF* tif = tiff_open(file, "w");
  if (tif == nullptr) std::abort();
  bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(drawing.width())) &&
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(drawing.height())) &&
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1) && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1) &&
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4) &&
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE) &&
            TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB) &&
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  for (int y = 0; ok && y < drawing.height(); ++y) {
    ok = TIFFWriteScanline(tif, bits.data() + row_bytes * static_cast<std::size_t>(y), static_cast<std::uint32_t>(y), 0) == 1;
  }
  TIFFClose(tif);
  if (!ok) std::abort();
  return std::move(file.bytes);
}

// A raw PBM (P4, ink = 1).
std::vector<std::uint8_t> pbm_file(const PCX& drawing) {
  const std::string header = "P4\n" + std::to_string(drawing.width()) + " " + std::to_string(drawing.height()) + "\n";
  std::vector<std::uint8_t> file(header.begin(), header.end());
  const std::vector<std::uint8_t> bits = packed_rows(drawing, 1);
  file.insert(file.end(), bits.begin(), bits.end());
  return file;
}

std::vector<std::uint8_t> file_of(format_kind kind, const PCX& drawing) {
  switch (kind) {
    case format_kind::png_1bit:
      return png_file(packed_rows(drawing, 0), drawing.width(), drawing.height(), 1);  // 1 is white
    case format_kind::png_grey:
      return png_file(grey_rows(drawing), drawing.width(), drawing.height(), 8);
    case format_kind::pbm:
      return pbm_file(drawing);
    case format_kind::tiff_g4:
      return tiff_g4_file(drawing);
  }
  std::abort();
}

std::optional<std::vector<std::uint8_t>> read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Where the files come from: QUARVEL_BENCH_SOURCES, or made here at the sizes of a4_sizes.
const char* sources_directory() {
  const char* directory = std::getenv("QUARVEL_BENCH_SOURCES");
  return directory != nullptr && *directory != '\0' ? directory : nullptr;
}

// The sample of a format at a size (width 0: the file in QUARVEL_BENCH_SOURCES), made on first use.
const format_sample& format_sample_of(const format_file& format, int width, int height) {
  static std::map<std::tuple<format_kind, int, int>, std::unique_ptr<format_sample>> made;
  std::unique_ptr<format_sample>& s = made[{format.kind, width, height}];
  if (s) return *s;
  s = std::make_unique<format_sample>();
  if (width == 0) {
    std::optional<std::vector<std::uint8_t>> file = read_whole(std::string(sources_directory()) + "/" + format.file_name);
    if (!file) std::abort();
    s->file = std::move(*file);
  } else {
    PCX drawing;
    if (!make_sample_drawing(drawing, width, height)) std::abort();
    s->file = file_of(format.kind, drawing);
  }
  // The image's size and the crop, from the program's own events on a reduction to one pixel.
  std::int64_t crop_width = 0;
  const result<std::vector<std::uint8_t>> probe = reduce_bytes(s->file, {1, 1}, [&](const event& e) {
    if (e.what == event::kind::decoding) s->pixels = e.width() * e.height();
    if (e.what == event::kind::clipped) crop_width = e.right() - e.left() + 1;
  });
  if (!probe.ok() || crop_width == 0) std::abort();
  s->target_width = static_cast<int>(std::max<std::int64_t>(crop_width / 8, 1));
  return *s;
}

void report_format(benchmark::State& state, const format_sample& s) {
  state.SetBytesProcessed(state.iterations() * s.file_bytes());
  state.counters["px"] = benchmark::Counter(static_cast<double>(state.iterations() * s.pixels), benchmark::Counter::kIsRate);
}

// The concatenated data of a PNG's IDAT chunks, and the bytes of its unfiltered scanlines.
struct idat_stream {
  std::vector<std::uint8_t> data;
  std::uint64_t scanline_bytes = 0;  // of all rows, each with its filter byte
};

std::uint32_t big_endian_32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

idat_stream idat_of(std::span<const std::uint8_t> file) {
  idat_stream stream;
  std::uint32_t width = 0, height = 0, bits_per_pixel = 0;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t length = big_endian_32(&file[at]);
    const std::uint8_t* type = &file[at + 4];
    const std::uint8_t* data = &file[at + 8];
    if (at + 12 + length > file.size()) std::abort();
    if (std::memcmp(type, "IHDR", 4) == 0) {
      width = big_endian_32(data);
      height = big_endian_32(data + 4);
      static constexpr std::array<std::uint32_t, 7> channels = {1, 0, 3, 1, 2, 0, 4};
      bits_per_pixel = std::uint32_t{data[8]} * channels[std::min<std::size_t>(data[9], 6)];
      if (data[12] != 0) std::abort();  // interlaced: not made here nor by compare.sh
    }
    if (std::memcmp(type, "IDAT", 4) == 0) stream.data.insert(stream.data.end(), data, data + length);
    at += 12 + length;
  }
  stream.scanline_bytes = std::uint64_t{height} * (1 + (std::uint64_t{width} * bits_per_pixel + 7) / 8);
  return stream;
}

void bm_png_inflate(benchmark::State& state, const format_sample& s) {
  const idat_stream stream = idat_of(s.file);
  std::vector<std::uint8_t> window(256 * 1024);  // reused: never the whole image
  for (auto _ : state) {
    z_stream z{};
    if (failed(state, inflateInit(&z) == Z_OK)) break;
    z.next_in = stream.data.data();
    z.avail_in = static_cast<uInt>(stream.data.size());
    std::uint64_t out = 0;
    int code = Z_OK;
    while (code == Z_OK) {
      z.next_out = window.data();
      z.avail_out = static_cast<uInt>(window.size());
      code = inflate(&z, Z_NO_FLUSH);
      out += window.size() - z.avail_out;
    }
    inflateEnd(&z);
    if (failed(state, code == Z_STREAM_END && out == stream.scanline_bytes)) break;
    benchmark::DoNotOptimize(window.data());
  }
  report_format(state, s);
}

void bm_png_rows(benchmark::State& state, const format_sample& s) {
  std::vector<std::uint8_t> row;
  for (auto _ : state) {
    spng_ctx* ctx = spng_ctx_new(0);
    spng_ihdr ihdr{};
    std::size_t row_bytes = 0;
    int code = ctx == nullptr ? SPNG_EMEM : spng_set_png_buffer(ctx, s.file.data(), s.file.size());
    if (code == 0) code = spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RAW, SPNG_DECODE_PROGRESSIVE);
    if (code == 0) code = spng_get_ihdr(ctx, &ihdr);
    if (code == 0) code = spng_decoded_image_size(ctx, SPNG_FMT_RAW, &row_bytes);
    if (code == 0) {
      row_bytes /= ihdr.height;
      row.resize(row_bytes);
      while ((code = spng_decode_scanline(ctx, row.data(), row_bytes)) == 0) benchmark::DoNotOptimize(row.data());
    }
    spng_ctx_free(ctx);
    if (failed(state, code == SPNG_EOI)) break;
  }
  report_format(state, s);
}

void bm_tiff_strips(benchmark::State& state, const format_sample& s) {
  std::vector<std::uint8_t> strip;
  for (auto _ : state) {
    tiff_memory file;
    file.source = s.file;
    file.reading = true;
    TIFF* tif = tiff_open(file, "r");
    if (failed(state, tif != nullptr)) break;
    strip.resize(static_cast<std::size_t>(TIFFStripSize(tif)));
    bool ok = true;
    for (tstrip_t k = 0; ok && k < TIFFNumberOfStrips(tif); ++k) {
      ok = TIFFReadEncodedStrip(tif, k, strip.data(), static_cast<tmsize_t>(strip.size())) > 0;
      benchmark::DoNotOptimize(strip.data());
    }
    TIFFClose(tif);
    if (failed(state, ok)) break;
  }
  report_format(state, s);
}

// A raw PBM's rows follow its header, "P4", the width and the height, each after white space, and
// one white space character (no comment: none is written here or by netpbm).
void bm_pbm_rows(benchmark::State& state, const format_sample& s) {
  std::size_t at = 2;
  std::array<std::uint64_t, 2> sides{};
  for (std::uint64_t& side : sides) {
    while (at < s.file.size() && std::isspace(s.file[at])) ++at;
    for (; at < s.file.size() && std::isdigit(s.file[at]); ++at) side = side * 10 + (std::uint64_t{s.file[at]} - '0');
  }
  ++at;
  const std::size_t row_bytes = (sides[0] + 7) / 8;
  if (failed(state, row_bytes > 0 && at + row_bytes * sides[1] == s.file.size())) return;
  std::vector<std::uint8_t> row(row_bytes);
  for (auto _ : state) {
    for (std::size_t from = at; from + row_bytes <= s.file.size(); from += row_bytes) {
      std::memcpy(row.data(), s.file.data() + from, row_bytes);
      benchmark::DoNotOptimize(row.data());
    }
  }
  report_format(state, s);
}

// The program's whole reduction of the file in memory, to the source's format.
void bm_reduce_file(benchmark::State& state, const format_sample& s) {
  for (auto _ : state) {
    const result<std::vector<std::uint8_t>> out = reduce_bytes(s.file, {s.target_width, derive_side, box_bounds::exact_ratio});
    if (failed(state, out.has_value())) break;
    benchmark::DoNotOptimize(out->data());
  }
  report_format(state, s);
}

using format_benchmark = void (*)(benchmark::State&, const format_sample&);

// Each format's decoder, then the program's reduction, at each size (or of each file).
void register_format_benchmarks() {
  std::vector<std::pair<int, int>> sizes = {{2480, 3508}, {9920, 14032}};
  if (sources_directory() != nullptr) sizes = {{0, 0}};
  for (const auto& [width, height] : sizes) {
    for (const format_file& format : format_files) {
      std::vector<std::pair<const char*, format_benchmark>> steps;
      switch (format.kind) {
        case format_kind::png_1bit:
        case format_kind::png_grey:
          steps = {{"bm_png_inflate", bm_png_inflate}, {"bm_png_rows", bm_png_rows}};
          break;
        case format_kind::pbm:
          steps = {{"bm_pbm_rows", bm_pbm_rows}};
          break;
        case format_kind::tiff_g4:
          steps = {{"bm_tiff_strips", bm_tiff_strips}};
          break;
      }
      steps.emplace_back("bm_reduce_file", bm_reduce_file);
      const std::string size = width == 0 ? "file" : std::to_string(width) + "x" + std::to_string(height);
      for (const auto& [step, pass] : steps) {
        const format_file* f = &format;
        const format_benchmark run = pass;  // a copy: clang 14 captures no structured binding
        const int w = width, h = height;
        benchmark::RegisterBenchmark((std::string(step) + "/" + format.name + "/" + size).c_str(),
                                     [run, f, w, h](benchmark::State& state) { run(state, format_sample_of(*f, w, h)); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // libtiff's own messages (a strip's warnings) would interleave with the table.
  TIFFSetWarningHandler(nullptr);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  register_layout_benchmarks();
  register_format_benchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
