#include "standard_streams.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "descriptors.h"
#include "quarvel/streams.h"
#include "words.h"

namespace quarvel {

namespace {

bool broken_pipe_ends_program = true;

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

}  // namespace

bool open_missing_standard_descriptors() {
  // Must come before the loop, or the /dev/null descriptors opened there would count as inherited.
  quarvel::note_inherited_descriptors();
  for (int fd = 0; fd <= 2; ++fd) {
    if (is_open(fd)) continue;
    const int opened = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (opened < 0) return false;
    if (opened != fd) {  // the lowest free number is taken, so this is not expected
      const bool moved = ::dup2(opened, fd) == fd;
      ::close(opened);
      if (!moved) return false;
    }
  }
  return true;
}

descriptor_stream::buffer::buffer(int descriptor) : fd(descriptor) {
  setp(space.data(), space.data() + space.size());
}

bool descriptor_stream::buffer::drain() {
  if (error == 0 && !write_all(fd, pbase(), static_cast<std::size_t>(pptr() - pbase()))) error = errno;
  // Emptied after a failure too: the pending bytes are dropped, and later drains skip the write,
  // so `error` keeps its first value.
  setp(space.data(), space.data() + space.size());
  return error == 0;
}

descriptor_stream::buffer::int_type descriptor_stream::buffer::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) sputc(traits_type::to_char_type(c));
  return traits_type::not_eof(c);
}

int descriptor_stream::buffer::sync() { return drain() ? 0 : -1; }

descriptor_stream::descriptor_stream(int fd) : std::ostream(nullptr), buffer_(fd) {
  // The base is built before buffer_, so the buffer is attached here; rdbuf() also clears the bad
  // state a null buffer set.
  rdbuf(&buffer_);
}

descriptor_stream::~descriptor_stream() { buffer_.drain(); }

void ignore_broken_pipes() { broken_pipe_ends_program = ::signal(SIGPIPE, SIG_IGN) != SIG_IGN; }

int finish_standard_streams(int status, descriptor_stream& out, descriptor_stream& err) {
  out.flush();
  int out_error = out.error();
  // close() can report a write error that was delayed until then.
  if (::close(STDOUT_FILENO) != 0 && out_error == 0 && errno != EBADF) out_error = errno;
  if (out_error == EPIPE && broken_pipe_ends_program) {
    err.flush();
    ::signal(SIGPIPE, SIG_DFL);
    ::raise(SIGPIPE);
  }
  if (out_error != 0) {
    err << words::standard_output_failed(out_error);
  }
  err.flush();
  return out_error != 0 || err.error() != 0 ? 1 : status;
}

}  // namespace quarvel
