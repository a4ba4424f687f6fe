// The command line's conventions for its standard streams, for a program that wants them: "-" as a
// file name, standard output that carries the program's own lines, and output paths that name the
// descriptors the program was started with.
#pragma once

#include "quarvel/quarvel.h"

namespace quarvel {

// How a program's standard streams take part in its reductions of files.
struct stream_conventions {
  // "-" as the source reads standard input, and as the output writes the image to standard output.
  // Otherwise "-" is a file name like any other.
  bool dash_is_standard_stream = false;
  // Standard output carries the program's own lines, so it can't take the image too: such an
  // output is refused with output_is_standard_output.
  bool standard_output_taken = false;
};

// reduce_file (quarvel.h), with the conventions; reduce_file(job, on_progress) follows none of them.
// An output to standard output is written in the format the request asks for, else the source's.
result<image> reduce_file(const request& job, const stream_conventions& streams, const progress& on_progress = {});

// Notes the descriptors open now as the program's own: an output path that names a descriptor
// (/dev/stdout, /dev/fd/N, /proc/self/fd/N) is written through that descriptor only when it was
// noted, never reopened or replaced; any other such path is refused. Call once, before anything
// else is opened.
void note_inherited_descriptors();

}  // namespace quarvel
