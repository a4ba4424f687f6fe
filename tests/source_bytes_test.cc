// A source's bytes: a regular file mapped, or read by a team into huge pages, standard input read
// into pages that grow, and a mapped file cut short while it is reduced, which fails as a changed
// source and leaves SIGBUS elsewhere as deadly as it was.
#include "source_bytes.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "drawing.h"
#include "huge_pages.h"
#include "team.h"
#include "test_images.h"
#include "words.h"

// The program's reads of a file that shrinks as they begin: when a path is given here, the next
// pread truncates that file to `shrink_to` first. (Under the address sanitizer, whose own pread this
// would hide, files are mapped rather than read this way.)
std::atomic<const char*> shrink_at_next_read{nullptr};
off_t shrink_to = 0;

#ifndef QUARVEL_ADDRESS_SANITIZER
extern "C" ssize_t pread(int fd, void* buffer, std::size_t count, off_t offset) {
  using read_at = ssize_t (*)(int, void*, std::size_t, off_t);
  static const auto real_pread = reinterpret_cast<read_at>(::dlsym(RTLD_NEXT, "pread"));
  if (const char* path = shrink_at_next_read.exchange(nullptr)) ::truncate(path, shrink_to);
  return real_pread(fd, buffer, count, offset);
}
#endif

namespace {

const auto page_size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

bool page_aligned(std::span<const std::uint8_t> bytes) {
  return reinterpret_cast<std::uintptr_t>(bytes.data()) % page_size == 0;
}

// Whether the pages at `address` map the file at `path`, as /proc/self/maps lists them.
bool maps_file(const void* address, const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::uintptr_t begin = 0, end = 0;
    unsigned long long inode = 0;
    char perms[8] = {};
    unsigned long long offset = 0;
    char device[16] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %7s %llx %15s %llu", &begin, &end, perms, &offset, device, &inode) != 6) {
      continue;
    }
    if (at >= begin && at < end) return inode == info.st_ino;
  }
  return false;
}

bytes pattern(std::size_t size) {
  bytes made(size);
  std::minstd_rand noise(7);
  for (auto& b : made) b = static_cast<std::uint8_t>(noise());
  return made;
}

class SourceBytesTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.path(name); }
  scratch_dir dir_;
};

TEST_F(SourceBytesTest, ARegularFileIsMappedWhole) {
  const std::size_t sizes[] = {1, 130, page_size, 3 * page_size + 5};
  for (const std::size_t size : sizes) {
    const bytes contents = pattern(size);
    write_file(path("in.pcx"), contents);
    source_bytes file;
    const read_outcome read = read_regular_file(path("in.pcx"), file);
    ASSERT_EQ(read.what, read_outcome::status::ok) << size;
    EXPECT_EQ(read.id, path_file(path("in.pcx"))) << size;
    EXPECT_EQ(bytes(file.bytes().begin(), file.bytes().end()), contents) << size;
    EXPECT_TRUE(maps_file(file.bytes().data(), path("in.pcx"))) << size << ": read, not mapped";
    EXPECT_FALSE(file.cut_short()) << size;
  }
  // An empty file has nothing to map.
  write_file(path("empty.pcx"), {});
  source_bytes empty;
  ASSERT_EQ(read_regular_file(path("empty.pcx"), empty).what, read_outcome::status::ok);
  EXPECT_TRUE(empty.bytes().empty());
  EXPECT_FALSE(empty.cut_short());
}

// A large file with a team to read it is read, in pieces that end anywhere in the last huge page;
// without a team, or past the bound of what is copied, it is mapped, as it always is under the
// address sanitizer.
TEST_F(SourceBytesTest, ALargeFileIsReadByATeamUpToABound) {
  constexpr std::size_t large = std::size_t{4} << 20;
  const std::size_t sizes[] = {large, large + 1, 3 * huge_page_bytes - 1, 3 * huge_page_bytes + 12345};
  team readers(4);
  for (const std::size_t size : sizes) {
    const bytes contents = pattern(size);
    write_file(path("in.pcx"), contents);
    source_bytes file;
    ASSERT_EQ(read_regular_file(path("in.pcx"), file, &readers).what, read_outcome::status::ok) << size;
    EXPECT_EQ(bytes(file.bytes().begin(), file.bytes().end()), contents) << size;
    EXPECT_EQ(maps_file(file.bytes().data(), path("in.pcx")), under_address_sanitizer) << size;
    if (!under_address_sanitizer) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(file.bytes().data()) % huge_page_bytes, 0u) << size;
    }
    EXPECT_FALSE(file.cut_short()) << size;
  }
  team alone(1);
  source_bytes mapped;
  ASSERT_EQ(read_regular_file(path("in.pcx"), mapped, &alone).what, read_outcome::status::ok);
  EXPECT_TRUE(maps_file(mapped.bytes().data(), path("in.pcx")));
  // Sparse, so that it takes no room on the disk.
  const std::string beyond = path("beyond.pcx");
  write_file(beyond, {});
  ASSERT_EQ(::truncate(beyond.c_str(), (off_t{64} << 20) + 1), 0);
  source_bytes huge;
  ASSERT_EQ(read_regular_file(beyond, huge, &readers).what, read_outcome::status::ok);
  EXPECT_EQ(huge.bytes().size(), (std::size_t{64} << 20) + 1);
  EXPECT_TRUE(maps_file(huge.bytes().data(), beyond));
  // Let go of on the team's threads, its pages dropped a piece each, then unmapped whole.
  const std::uint8_t* const last = &huge.bytes().back();
  EXPECT_TRUE(std::all_of(huge.bytes().begin(), huge.bytes().end(), [](std::uint8_t b) { return b == 0; }));
  huge.release(readers);
  EXPECT_TRUE(huge.bytes().empty());
  EXPECT_FALSE(maps_file(last, beyond));
}

// Past the mappings the handler can watch at once, files are read; once some are let go, mapped
// again.
TEST_F(SourceBytesTest, PastTheWatchedMappingsAFileIsRead) {
  const bytes contents = pattern(2 * page_size + 9);
  write_file(path("in.pcx"), contents);
  std::vector<std::unique_ptr<source_bytes>> held;
  while (held.size() < 10000) {
    held.push_back(std::make_unique<source_bytes>());
    ASSERT_EQ(read_regular_file(path("in.pcx"), *held.back()).what, read_outcome::status::ok);
    if (!maps_file(held.back()->bytes().data(), path("in.pcx"))) break;
  }
  ASSERT_GT(held.size(), 16u) << "hardly any mapping watched";
  ASSERT_LT(held.size(), 10000u) << "no end to the mappings watched";
  EXPECT_EQ(bytes(held.back()->bytes().begin(), held.back()->bytes().end()), contents);
  EXPECT_TRUE(page_aligned(held.back()->bytes()));
  held.erase(held.begin(), held.begin() + 2);
  source_bytes again;
  ASSERT_EQ(read_regular_file(path("in.pcx"), again).what, read_outcome::status::ok);
  EXPECT_TRUE(maps_file(again.bytes().data(), path("in.pcx")));
}

// A pipe's bytes, written by another thread in pieces that fill many of the pages' growths.
TEST_F(SourceBytesTest, APipeIsReadToItsEndIntoPagesOfItsOwn) {
  const bytes contents = pattern(3 << 20);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::thread writer([&] {
    for (std::size_t at = 0; at < contents.size();) {
      const ssize_t put = ::write(ends[1], contents.data() + at, std::min<std::size_t>(100000, contents.size() - at));
      if (put <= 0) break;
      at += static_cast<std::size_t>(put);
    }
    ::close(ends[1]);
  });
  source_bytes piped;
  const read_outcome read = read_descriptor(ends[0], piped);
  writer.join();
  ::close(ends[0]);
  ASSERT_EQ(read.what, read_outcome::status::ok);
  EXPECT_EQ(bytes(piped.bytes().begin(), piped.bytes().end()), contents);
  EXPECT_TRUE(page_aligned(piped.bytes()));
  EXPECT_FALSE(piped.cut_short());
}

// Sources of a few hundred kilobytes to a few megabytes (a PCX file walked in bands needs a
// megabyte), so that most of their pages are read after the decoding event.
bytes drawing(int width, int height, bool stored) {
  drawing_options options;
  options.density = 8;
  options.stored = stored;
  const result<drawing_file> made = make_drawing_file(width, height, options);
  EXPECT_TRUE(made.ok());
  return made.ok() ? bytes(made->bytes.begin(), made->bytes.end()) : bytes{};
}

bytes noise(int width, int height, image_format format) {
  bitmap raster;
  EXPECT_TRUE(raster.init(width, height));
  std::minstd_rand random(1);
  for (auto& pixel : raster.data()) pixel = static_cast<std::uint8_t>(random() & 1);
  raster.data().front() = raster.data().back() = 0;  // the paper, by the first-pixel rule
  raster.foreground = 1;
  output_traits traits;
  traits.format = format;
  const result<std::vector<std::uint8_t>> file = image(std::move(raster), traits).encode();
  EXPECT_TRUE(file.ok());
  return file.ok() ? bytes(file->begin(), file->end()) : bytes{};
}

// The source truncated once its decoding is told: the pages read after it are gone, and every
// reader, ours or a format library's, reads zeros there and finishes; the reduction fails as the
// source's, nothing is written, and the next file reduces as ever.
TEST_F(SourceBytesTest, ASourceCutShortWhileReducedFailsAndWritesNothing) {
  const bytes run_length = drawing(5000, 4000, false);
  constexpr std::size_t cut_to = 64 * 1024;
  const struct {
    const char* name;
    bytes file;
    unsigned threads;
    const char* line_format;
  } cases[] = {
      {"in.pcx", run_length, 1, "PCX"},
      {"banded.pcx", run_length, 4, "PCX"},
      {"stored.pcx", drawing(2000, 1500, true), 4, "PCX"},
      {"in.png", noise(1500, 1500, image_format::png), 1, "PNG"},
      {"in.tif", noise(1024, 1024, image_format::tiff), 1, "TIFF"},
  };
  for (const auto& c : cases) {
    ASSERT_GT(c.file.size(), 4 * cut_to) << c.name;
    const std::string source = path(c.name);
    const std::string output = path("out");
    write_file(source, c.file);
    bool cut = false;
    const auto cut_at_decoding = [&](const event& reached) {
      if (reached.what != event::kind::decoding || cut) return;
      cut = true;
      ASSERT_EQ(::truncate(source.c_str(), static_cast<off_t>(cut_to)), 0);
    };
    target size;
    size.width = 100;
    size.threads = c.threads;
    const result<image> reduced = reduce_file({.source = source, .output = output, .size = size}, cut_at_decoding);
    EXPECT_TRUE(cut) << c.name;
    EXPECT_EQ(reduced.failure(), error(errc::source_changed).about(format_of_name(c.name).value()))
        << c.name;
    EXPECT_EQ(words::error_line(reduced.failure(), {source, output}, words::voice::command_line),
              std::string("Error reading ") + c.line_format + " file " + source +
                  ": it was cut short while it was read.")
        << c.name;
    EXPECT_EQ(dir_.entries(), 1u) << c.name << ": an output or a temporary left";

    write_file(source, c.file);
    const result<image> intact = reduce_file({.source = source, .output = output, .size = size});
    EXPECT_TRUE(intact.ok()) << c.name << ": " << static_cast<int>(intact.failure().code());
    const result<std::vector<std::uint8_t>> expected = reduce_bytes(c.file, size);
    ASSERT_TRUE(expected.ok()) << c.name;
    EXPECT_EQ(file_contents(output), bytes(expected->begin(), expected->end())) << c.name;
    std::filesystem::remove(source);
    std::filesystem::remove(output);
  }
}

// A file that shrinks while its team reads it was cut short: what was read is its start, and the
// reduction fails as the source's and writes nothing.
TEST_F(SourceBytesTest, AFileThatShrinksWhileItsTeamReadsItWasCutShort) {
  if (under_address_sanitizer) GTEST_SKIP() << "files are mapped under the address sanitizer";
  const bytes contents = pattern(5 << 20);
  const std::string source = path("in.pcx");
  write_file(source, contents);
  team readers(4);
  // Emptied: whichever piece is read first then comes short, whatever the others read before.
  shrink_to = 0;
  shrink_at_next_read = source.c_str();
  source_bytes file;
  ASSERT_EQ(read_regular_file(source, file, &readers).what, read_outcome::status::ok);
  EXPECT_TRUE(file.cut_short());
  ASSERT_LT(file.bytes().size(), contents.size());
  EXPECT_TRUE(std::equal(file.bytes().begin(), file.bytes().end(), contents.begin()));

  const bytes stored = drawing(2500, 2000, true);
  ASSERT_GE(stored.size(), std::size_t{4} << 20);
  write_file(source, stored);
  target size;
  size.width = 100;
  size.threads = 4;
  shrink_at_next_read = source.c_str();
  const std::string output = path("out.pcx");
  const result<image> reduced = reduce_file({.source = source, .output = output, .size = size});
  EXPECT_EQ(reduced.failure(), error(errc::source_changed).about(image_format::pcx));
  EXPECT_FALSE(std::filesystem::exists(output));
}

// A SIGBUS outside every watched mapping, sent or met in a mapping of a truncated file, still ends
// the program, while a watched mapping is there: the default action does, or under the address
// sanitizer its own handler, which was there first.
TEST_F(SourceBytesTest, ASigbusElsewhereStillEndsTheProgram) {
  write_file(path("watched.pcx"), pattern(3 * page_size));
  write_file(path("unwatched"), pattern(3 * page_size));
  const std::string watched = path("watched.pcx");
  const std::string unwatched = path("unwatched");
  const auto meet_sigbus = [&](bool by_fault) {
    source_bytes file;
    if (read_regular_file(watched, file).what != read_outcome::status::ok) return;
    if (!by_fault) {
      ::raise(SIGBUS);
    } else {
      const owned_fd fd(::open(unwatched.c_str(), O_RDONLY));
      void* const mapped = ::mmap(nullptr, 3 * page_size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
      if (mapped == MAP_FAILED || ::truncate(unwatched.c_str(), 0) != 0) return;
      [[maybe_unused]] const std::uint8_t lost = static_cast<const volatile std::uint8_t*>(mapped)[2 * page_size];
    }
    std::fprintf(stderr, "survived\n");
    std::_Exit(0);
  };
  for (const bool by_fault : {false, true}) {
    if (under_address_sanitizer) {
      EXPECT_EXIT(meet_sigbus(by_fault), ::testing::ExitedWithCode(1), "AddressSanitizer: BUS") << by_fault;
    } else {
      EXPECT_EXIT(meet_sigbus(by_fault), ::testing::KilledBySignal(SIGBUS), "") << by_fault;
    }
  }
}

}  // namespace
