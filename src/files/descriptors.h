// The descriptors the program was started with: the only ones an output path such as /dev/fd/N may
// name, since any other belongs to the program itself.
#pragma once

#include <cstddef>

namespace quarvel {

// Writes all `size` bytes at `data` to `fd`, again after a signal cuts a write short. False when a
// write fails, errno saying why. Safe in a signal handler.
bool write_all(int fd, const void* data, std::size_t size);

// Notes the descriptors open now (the library's interface, quarvel/streams.h, says why).
void note_inherited_descriptors();

// Whether descriptor `fd` was open when note_inherited_descriptors ran; none is before.
bool inherited_descriptor(int fd);

}  // namespace quarvel
