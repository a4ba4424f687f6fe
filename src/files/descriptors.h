// The descriptors the program was started with: the only ones an output path such as /dev/fd/N may
// name, since any other belongs to the program itself.
#pragma once

#include "quarvel/quarvel.h"

namespace quarvel {

// Whether descriptor `fd` was open when note_inherited_descriptors (quarvel.h) ran; none is before.
bool inherited_descriptor(int fd);

}  // namespace quarvel
