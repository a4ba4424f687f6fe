// A program that links the library: reduces a drawing (PCX, PBM, PGM, PPM, PAM, PNG or TIFF) to a
// width, the height in proportion, and writes the result in the format its name asks for, saying in
// its own words how far it got; then the same reduction in memory.
//
//   quarvel_example SOURCE OUTPUT WIDTH
#include <quarvel/quarvel.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: quarvel_example SOURCE OUTPUT WIDTH\n";
    return 2;
  }
  quarvel::request job;
  job.source = argv[1];
  job.output = argv[2];
  job.size.width = std::atoi(argv[3]);
  job.size.format = quarvel::format_of_name(job.output);

  const auto show = [](const quarvel::event& reached) {
    if (reached.what == quarvel::event::kind::clipped) {
      std::cout << "drawing from (" << reached.left() << ", " << reached.top() << ") to (" << reached.right() << ", "
                << reached.bottom() << ")\n";
    }
  };
  const quarvel::result<quarvel::image> written = quarvel::reduce_file(job, show);
  if (!written.ok()) {
    std::cerr << "quarvel_example: " << quarvel::to_string(written.failure()) << "\n";
    return 1;
  }
  std::cout << "wrote " << written->width() << " x " << written->height() << " (quarvel "
            << QUARVEL_VERSION << ")\n";

  // The same from bytes in memory gives the same file.
  std::ifstream in(job.source, std::ios::binary);
  const std::vector<std::uint8_t> source{std::istreambuf_iterator<char>(in), {}};
  std::ifstream out(job.output, std::ios::binary);
  const std::vector<std::uint8_t> output{std::istreambuf_iterator<char>(out), {}};
  const quarvel::result<std::vector<std::uint8_t>> again = quarvel::reduce_bytes(source, job.size);
  std::cout << (again.ok() && *again == output ? "the same in memory\n" : "different in memory\n");
  return again.ok() && *again == output ? 0 : 1;
}
