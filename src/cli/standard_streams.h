// Standard output and error as the program uses them: descriptors that always exist, and streams
// that remember why a write failed, so that a lost line is an error and not a silent success.
#pragma once

#include <array>
#include <ostream>
#include <streambuf>

namespace quarvel {

// Opens /dev/null on any of descriptors 0, 1 and 2 that is closed, in the mode that makes it fail
// as the closed one would (standard input for writing only, the other two for reading only), so
// that no file the program opens takes their numbers, after noting the descriptors it was started
// with (note_inherited_descriptors). False when that can't be done.
[[nodiscard]] bool open_missing_standard_descriptors();

// A buffered stream on a descriptor. Its first failed write is kept: the stream fails from then on
// and error() says why (an errno value; 0 while all is well).
class descriptor_stream : public std::ostream {
 public:
  explicit descriptor_stream(int fd);
  ~descriptor_stream() override;
  descriptor_stream(const descriptor_stream&) = delete;
  descriptor_stream& operator=(const descriptor_stream&) = delete;

  int error() const { return buffer_.error; }

 private:
  struct buffer : std::streambuf {
    int fd;
    int error = 0;
    std::array<char, 8192> space;

    explicit buffer(int descriptor);
    int_type overflow(int_type c) override;
    int sync() override;
    bool drain();
  };
  buffer buffer_;
};

// A write to a pipe whose reader has gone fails (EPIPE) instead of ending the program, which could
// happen while another thread renames an output into place.
void ignore_broken_pipes();

// The end of a run, as careful tools end: flushes both streams and closes standard output; a write
// that failed on standard output is reported on standard error. Returns `status`, or 1 when either
// stream lost a line. When standard output's reader went away (`| head`), the program instead dies
// of SIGPIPE now, silently, as it would have at the write, unless it was started ignoring SIGPIPE.
int finish_standard_streams(int status, descriptor_stream& out, descriptor_stream& err);

}  // namespace quarvel
