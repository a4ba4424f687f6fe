// Runs a fuzz target's checks over files and directories of inputs, without the fuzzer: the corpora
// in every test run, and any input worth a second look.
//
//   pcx_replay PATH... (and pnm_replay, png_replay, tiff_replay likewise)
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void replay(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t inputs = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::filesystem::is_directory(argv[i])) {
      for (const auto& entry : std::filesystem::directory_iterator(argv[i])) replay(entry.path()), ++inputs;
    } else {
      replay(argv[i]), ++inputs;
    }
  }
  std::cout << inputs << " inputs checked\n";
  return inputs > 0 ? 0 : 1;
}
