// libtiff's handles over files in memory: one read where it lies, mapped, and one written into a
// buffer that grows. Every handle has its own error and warning handlers, so that nothing reaches the
// library's global ones (which print) and decoders may run in several threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "quarvel/error.h"
#include "tiff_library.h"

namespace quarvel {

// An error of the TIFF file, with the library's text.
error tiff_error(errc code, std::string text = {});

// What the library said through one handle: the first error since the last clear(), warnings
// dropped. The text is kept in place, as the handler runs inside the library, where nothing may throw.
struct library_messages {
  std::array<char, 256> first_error{};
  bool failed = false;
  // The fax codecs only warn where a strip's coded data ends before its rows do, and leave the
  // rest white: a damaged file all the same.
  bool ended_early = false;

  void clear() {
    failed = ended_early = false;
    first_error[0] = '\0';
  }
  // The library's text, or `otherwise` when it failed without a word.
  std::string text(const char* otherwise) const {
    return failed && first_error[0] != '\0' ? first_error.data() : otherwise;
  }
};

struct tiff_closer {
  void operator()(TIFF* tif) const { libtiff()->Close(tif); }
};
using tiff_handle = std::unique_ptr<TIFF, tiff_closer>;

// A file in memory as the library reads it: mapped, so that strips are decoded where they lie.
struct memory_file {
  std::span<const std::uint8_t> bytes;
  std::uint64_t position = 0;
};

// A file the library writes, in memory, grown as it is written; out_of_memory when it could not grow.
struct growing_file {
  std::vector<std::uint8_t> bytes;
  std::uint64_t position = 0;
  bool out_of_memory = false;
};

// A handle reading `file`, or null; `messages` takes what the library says through it. Both outlive
// the handle.
tiff_handle open_memory(memory_file& file, library_messages& messages);
// A handle writing into `file`, or null, as open_memory.
tiff_handle open_growing(growing_file& file, library_messages& messages);

}  // namespace quarvel
