// The descriptors the program was started with: the only ones an output path such as /dev/fd/N may
// name, since any other belongs to the program itself.
#pragma once

namespace quarvel {

// Notes the descriptors open now (the library's interface, quarvel.h, says why).
void note_inherited_descriptors();

// Whether descriptor `fd` was open when note_inherited_descriptors ran; none is before.
bool inherited_descriptor(int fd);

}  // namespace quarvel
