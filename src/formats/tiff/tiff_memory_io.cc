#include "tiff_memory_io.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "quarvel/image.h"

namespace quarvel {
namespace {

// The largest block the library may take at once: a bound on what a hostile file can make it allocate.
constexpr tmsize_t largest_library_block = tmsize_t{256} << 20;

int keep_first_error(TIFF*, void* user_data, const char*, const char* format, va_list arguments) {
  auto& messages = *static_cast<library_messages*>(user_data);
  if (!messages.failed) {
    messages.failed = true;
    std::vsnprintf(messages.first_error.data(), messages.first_error.size(), format, arguments);
  }
  return 1;  // handled: the global handlers are not called
}

int drop_warning(TIFF*, void* user_data, const char*, const char* format, va_list) {
  if (std::strncmp(format, "Premature EOF", 13) == 0) static_cast<library_messages*>(user_data)->ended_early = true;
  return 1;
}

// Opens a handle over client procedures with `messages` as its handlers' target.
TIFF* open_client(const char* mode, thandle_t client, TIFFReadWriteProc read, TIFFReadWriteProc write,
                  TIFFSeekProc seek, TIFFSizeProc size, TIFFMapFileProc map, TIFFUnmapFileProc unmap,
                  library_messages& messages) {
  TIFFOpenOptions* options = libtiff()->OpenOptionsAlloc();
  if (options == nullptr) throw std::bad_alloc();
  libtiff()->OpenOptionsSetMaxSingleMemAlloc(options, largest_library_block);
  libtiff()->OpenOptionsSetErrorHandlerExtR(options, keep_first_error, &messages);
  libtiff()->OpenOptionsSetWarningHandlerExtR(options, drop_warning, &messages);
  TIFF* tif = libtiff()->ClientOpenExt(
      "TIFF", mode, client, read, write, seek, [](thandle_t) { return 0; }, size, map, unmap, options);
  libtiff()->OpenOptionsFree(options);
  return tif;
}

// What a file of `bytes` read at `position` gives.
tmsize_t read_from(std::span<const std::uint8_t> bytes, std::uint64_t& position, void* into, tmsize_t size) {
  if (position >= bytes.size()) return 0;
  const std::size_t n = std::min(static_cast<std::size_t>(size), bytes.size() - position);
  std::memcpy(into, bytes.data() + position, n);
  position += n;
  return static_cast<tmsize_t>(n);
}

toff_t seek_to(std::uint64_t& position, std::uint64_t end, toff_t offset, int whence) {
  const std::uint64_t base = whence == SEEK_CUR ? position : whence == SEEK_END ? end : 0;
  position = base + offset;  // a negative offset arrives as its two's complement
  return position;
}

tmsize_t read_memory(thandle_t client, void* into, tmsize_t size) {
  auto& file = *static_cast<memory_file*>(client);
  return read_from(file.bytes, file.position, into, size);
}

tmsize_t write_nothing(thandle_t, void*, tmsize_t) { return -1; }

toff_t seek_memory(thandle_t client, toff_t offset, int whence) {
  auto& file = *static_cast<memory_file*>(client);
  return seek_to(file.position, file.bytes.size(), offset, whence);
}

toff_t size_of_memory(thandle_t client) { return static_cast<memory_file*>(client)->bytes.size(); }

int map_memory(thandle_t client, void** base, toff_t* size) {
  const auto& file = *static_cast<memory_file*>(client);
  // The library only reads through the mapping of a file opened for reading.
  *base = const_cast<std::uint8_t*>(file.bytes.data());
  *size = file.bytes.size();
  return 1;
}

void unmap_nothing(thandle_t, void*, toff_t) {}

tmsize_t read_growing(thandle_t client, void* into, tmsize_t size) {
  auto& file = *static_cast<growing_file*>(client);
  return read_from(file.bytes, file.position, into, size);
}

tmsize_t write_growing(thandle_t client, void* from, tmsize_t size) {
  auto& file = *static_cast<growing_file*>(client);
  const auto n = static_cast<std::size_t>(size);
  try {
    if (file.position + n > file.bytes.size()) file.bytes.resize(file.position + n);
  } catch (const std::bad_alloc&) {  // inside the library: said once it returns
    file.out_of_memory = true;
    return -1;
  }
  std::memcpy(file.bytes.data() + file.position, from, n);
  file.position += n;
  return size;
}

toff_t seek_growing(thandle_t client, toff_t offset, int whence) {
  auto& file = *static_cast<growing_file*>(client);
  return seek_to(file.position, file.bytes.size(), offset, whence);
}

toff_t size_of_growing(thandle_t client) { return static_cast<growing_file*>(client)->bytes.size(); }

}  // namespace

error tiff_error(errc code, std::string text) {
  return error(code, {}, 0, std::move(text)).about(image_format::tiff);
}

tiff_handle open_memory(memory_file& file, library_messages& messages) {
  return tiff_handle(open_client("r", &file, read_memory, write_nothing, seek_memory, size_of_memory, map_memory,
                                 unmap_nothing, messages));
}

tiff_handle open_growing(growing_file& file, library_messages& messages) {
  return tiff_handle(open_client("w", &file, read_growing, write_growing, seek_growing, size_of_growing, nullptr,
                                 nullptr, messages));
}

}  // namespace quarvel
