#include "pcx.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

namespace {

// The header's layout, once, for reading and writing alike: each field with its offset.
template <typename Header, typename Visit>
void visit_layout(Header& h, Visit&& visit) {
  visit(h.manufacturer, 0);
  visit(h.version, 1);
  visit(h.encoding, 2);
  visit(h.bits_per_pixel, 3);
  visit(h.xmin, 4);
  visit(h.ymin, 6);
  visit(h.xmax, 8);
  visit(h.ymax, 10);
  visit(h.hdpi, 12);
  visit(h.vdpi, 14);
  visit(h.colormap, 16);
  visit(h.reserved, 64);
  visit(h.nplanes, 65);
  visit(h.bytes_per_line, 66);
  visit(h.palette_info, 68);
  visit(h.hscreen_size, 70);
  visit(h.vscreen_size, 72);
  visit(h.filler, 74);
}

void get_field(const PCX_header::bytes& raw, std::size_t at, std::uint8_t& field) { field = raw[at]; }
void put_field(PCX_header::bytes& raw, std::size_t at, std::uint8_t field) { raw[at] = field; }

// 16-bit fields are little-endian.
void get_field(const PCX_header::bytes& raw, std::size_t at, std::uint16_t& field) {
  field = static_cast<std::uint16_t>(raw[at] | raw[at + 1] << 8);
}
void put_field(PCX_header::bytes& raw, std::size_t at, std::uint16_t field) {
  raw[at] = static_cast<std::uint8_t>(field);
  raw[at + 1] = static_cast<std::uint8_t>(field >> 8);
}

template <std::size_t n>
void get_field(const PCX_header::bytes& raw, std::size_t at, std::array<std::uint8_t, n>& field) {
  std::copy_n(raw.begin() + static_cast<std::ptrdiff_t>(at), n, field.begin());
}
template <std::size_t n>
void put_field(PCX_header::bytes& raw, std::size_t at, const std::array<std::uint8_t, n>& field) {
  std::copy(field.begin(), field.end(), raw.begin() + static_cast<std::ptrdiff_t>(at));
}

// The most pixels a pixel stream of `size` bytes can hold: a count byte and its value make at most
// 63 pixels.
std::uint64_t most_pixels_in(std::size_t size) {
  return std::uint64_t{size} / 2 * pcx_largest_read_count + size % 2;
}

// Expands the run-length coded `stream` into the raster, `stride` decoded bytes per row, of which the
// first `width` are pixels and the rest padding. Runs may cross row ends; a run passing the end of
// the raster stops there. Returns false when the stream ends before the raster is full.
bool expand_runs(std::span<const std::uint8_t> stream, bitmap& raster, std::int64_t stride) {
  const std::uint8_t* in = stream.data();
  const std::uint8_t* const in_end = in + stream.size();
  std::uint8_t* row = raster.data.data();
  int rows_left = raster.height;
  std::int64_t x = 0;  // decoded bytes of the current row so far, padding included
  while (rows_left > 0) {
    if (in == in_end) return false;
    std::int64_t count = 1;
    std::uint8_t value = *in++;
    if ((value & pcx_run_flag) == pcx_run_flag) {
      if (in == in_end) return false;
      count = value & pcx_largest_read_count;
      value = *in++;
    }
    while (count > 0 && rows_left > 0) {
      const std::int64_t taken = std::min(count, stride - x);
      const std::int64_t pixels_end = std::min(x + taken, std::int64_t{raster.width});
      if (x < pixels_end) std::fill(row + x, row + pixels_end, value);
      x += taken;
      count -= taken;
      if (x == stride) {
        x = 0;
        row += raster.width;
        --rows_left;
      }
    }
  }
  return true;
}

// Appends one row's pixels: a run never continues past the row's end, and a single pixel that looks
// like a count byte (0xC0 and up) is written as a run of one.
void append_row(const std::uint8_t* row, int width, std::vector<std::uint8_t>& out) {
  int p = 0;
  while (p < width) {
    const std::uint8_t value = row[p];
    int n = 1;
    while (p + n < width && n < pcx_longest_written_run && row[p + n] == value) ++n;
    if (n > 1 || (value & pcx_run_flag) == pcx_run_flag) {
      out.push_back(static_cast<std::uint8_t>(pcx_run_flag | n));
    }
    out.push_back(value);
    p += n;
  }
}

std::string system_reason() { return std::strerror(errno); }

// Reads the whole regular file at `path`. Opening does not block on a FIFO, and anything but a
// regular file is refused before a byte is read.
bool read_whole_file(const std::string& path, std::vector<std::uint8_t>& bytes, reporter& report) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (fd >= 0) ::close(fd);
    report.error("Error opening PCX file " + path + " for input.");
    return false;
  }
  bool read_ok = true;
  try {
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t filled = 0;
    while (filled < bytes.size()) {
      const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) read_ok = false;
      if (got <= 0) break;
      filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);  // a file that shrank while read is judged by what it held
  } catch (const std::bad_alloc&) {
    ::close(fd);
    report.error("Couldn't get " + std::to_string(info.st_size) + " bytes of memory to read " + path +
                 ".");
    return false;
  }
  if (!read_ok) report.error("Error reading PCX file " + path + ": " + system_reason() + ".");
  ::close(fd);
  return read_ok;
}

// A file created beside its destination and renamed onto it only when complete; removed unless
// committed, so the destination never holds a partial file.
class file_beside {
 public:
  explicit file_beside(const std::string& destination) : destination_(destination) {
    static std::atomic<unsigned> serial{0};
    const auto slash = destination.rfind('/');
    const auto dir = slash == std::string::npos ? std::string() : destination.substr(0, slash + 1);
    const auto base = destination.substr(dir.size());
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
      path_ = dir + "." + base + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
      fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ < 0 && errno != EEXIST) break;
    }
  }
  ~file_beside() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(path_.c_str());
  }
  file_beside(const file_beside&) = delete;
  file_beside& operator=(const file_beside&) = delete;

  bool is_open() const { return fd_ >= 0; }

  bool write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      const ssize_t put = ::write(fd_, bytes.data(), bytes.size());
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return false;
      bytes = bytes.subspan(static_cast<std::size_t>(put));
    }
    return true;
  }

  bool commit() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 || ::rename(path_.c_str(), destination_.c_str()) != 0) return false;
    committed_ = true;
    return true;
  }

 private:
  std::string destination_;
  std::string path_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace

PCX_header PCX_header::parse(const bytes& raw) {
  PCX_header h;
  visit_layout(h, [&raw](auto& field, std::size_t at) { get_field(raw, at, field); });
  return h;
}

PCX_header::bytes PCX_header::serialize() const {
  bytes raw{};
  visit_layout(*this, [&raw](const auto& field, std::size_t at) { put_field(raw, at, field); });
  return raw;
}

PCX_header PCX_header::for_256_colors(int width, int height) {
  PCX_header h;
  h.manufacturer = 10;
  h.version = 5;
  h.encoding = 1;
  h.bits_per_pixel = 8;
  h.xmax = static_cast<std::uint16_t>(width - 1);
  h.ymax = static_cast<std::uint16_t>(height - 1);
  h.nplanes = 1;
  h.bytes_per_line = static_cast<std::uint16_t>(width);
  h.palette_info = 1;
  return h;
}

bool PCX::initPCX(const PCX_header& h, const PCX_palette& pal) {
  header = h;
  palette = pal;
  return init(h.width(), h.height());
}

void PCX::killPCX() {
  header.reset();
  palette.reset();
  kill();
}

bool PCX::decode(std::span<const std::uint8_t> file, const std::string& name, reporter& report) {
  killPCX();
  if (file.size() < pcx_header_size + pcx_palette_size) {
    report.error("PCX file " + name + " is damaged: its " + std::to_string(file.size()) +
                 " bytes can't hold a header and a palette.");
    return false;
  }
  PCX_header::bytes raw_header;
  std::copy_n(file.begin(), pcx_header_size, raw_header.begin());
  const PCX_header h = PCX_header::parse(raw_header);
  PCX_palette pal;
  std::copy(file.end() - pcx_palette_size, file.end(), pal.begin());
  const auto stream = file.subspan(pcx_header_size, file.size() - pcx_header_size - pcx_palette_size);

  // Padded rows carry BytesPerLine bytes each; otherwise (BytesPerLine not larger than the width, or
  // 0) rows are taken unpadded.
  const std::int64_t stride = std::max<std::int64_t>(h.bytes_per_line, h.width());
  const auto needed = static_cast<std::uint64_t>(stride * h.height());
  if (needed > most_pixels_in(stream.size())) {
    report.error("PCX file " + name + " is damaged: its header claims " + std::to_string(h.width()) +
                 "x" + std::to_string(h.height()) + " pixels, more than its " +
                 std::to_string(stream.size()) + " bytes of pixel data can hold.");
    return false;
  }
  if (!initPCX(h, pal)) {
    report.error("Couldn't get " + std::to_string(pixel_count()) +
                 " bytes of memory for the raster of " + name + ".");
    killPCX();
    return false;
  }
  report.progress("PCX size:  " + std::to_string(width) + "x" + std::to_string(height) +
                  "...decoding data.");
  if (!expand_runs(stream, *this, stride)) {
    report.error("PCX file " + name + " is damaged: its pixel data ends before the image is complete.");
    killPCX();
    return false;
  }
  return true;
}

bool PCX::decode_from_file(const std::string& path, reporter& report) {
  std::vector<std::uint8_t> file;
  if (!read_whole_file(path, file, report) || !decode(file, path, report)) return false;
  switch (get_colors(report)) {
    case colors_found::paper_and_ink:
      return true;
    case colors_found::undetermined:
      return false;
    case colors_found::blank:
      report.error("PCX file " + path + " holds no drawing: every pixel is the paper colour " +
                   std::to_string(background) + ".");
      return false;
  }
  return false;
}

std::vector<std::uint8_t> PCX::encode() {
  header->xmax = static_cast<std::uint16_t>(width - 1);
  header->ymax = static_cast<std::uint16_t>(height - 1);
  header->bytes_per_line = static_cast<std::uint16_t>(width);

  const auto raw_header = header->serialize();
  std::vector<std::uint8_t> out(raw_header.begin(), raw_header.end());
  for (int y = 0; y < height; ++y) append_row(data.data() + std::int64_t{y} * width, width, out);
  out.push_back(pcx_palette_marker);
  out.insert(out.end(), palette->begin(), palette->end());
  return out;
}

bool PCX::encode_to_file(const std::string& path, reporter& report) {
  file_beside output(path);
  if (!output.is_open()) {
    report.error("Error opening PCX file " + path + " for output: " + system_reason() + ".");
    return false;
  }
  report.progress("Encoding bitmap data (dimensions " + std::to_string(width) + "x" +
                  std::to_string(height) + ") to " + path + ".");
  std::vector<std::uint8_t> file;
  try {
    file = encode();
  } catch (const std::bad_alloc&) {
    report.error("Couldn't get the memory to encode " + path + ".");
    return false;
  }
  if (!output.write(file) || !output.commit()) {
    report.error("Error writing PCX file " + path + ": " + system_reason() + ".");
    return false;
  }
  report.progress("PCX file saved.");
  return true;
}
