// The fuzz targets as plain programs: each file named on the command line (a folder: each file
// below it) is given to the target once, then in `--mutations=N` variants of its own (bytes
// changed, cut, doubled or dropped), made by a fixed pseudo-random sequence so that every run
// gives the same inputs. The test command runs them over their seeds in the sanitizer build,
// which needs no libFuzzer.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void run(const std::vector<char>& bytes) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::vector<char> mutated(std::vector<char> bytes, std::mt19937& random) {
  const auto at = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n)(random);
  };
  const int steps = 1 + static_cast<int>(at(3));
  for (int i = 0; i < steps; ++i) {
    switch (at(4)) {
      case 0:  // one byte changed
        if (!bytes.empty()) bytes[at(bytes.size() - 1)] = static_cast<char>(at(255));
        break;
      case 1:  // one bit flipped
        if (!bytes.empty()) bytes[at(bytes.size() - 1)] ^= static_cast<char>(1 << at(7));
        break;
      case 2:  // cut short
        bytes.resize(at(bytes.size()));
        break;
      case 3: {  // a run doubled
        if (bytes.empty()) break;
        const std::size_t from = at(bytes.size() - 1);
        const std::size_t length = std::min<std::size_t>(at(bytes.size() - from), 64);
        const std::vector<char> run(bytes.begin() + from, bytes.begin() + from + length);
        bytes.insert(bytes.begin() + at(bytes.size()), run.begin(), run.end());
        break;
      }
      default:  // a run dropped
        if (bytes.empty()) break;
        const std::size_t from = at(bytes.size() - 1);
        bytes.erase(bytes.begin() + from,
                    bytes.begin() + from + std::min<std::size_t>(at(bytes.size() - from), 64));
        break;
    }
  }
  return bytes;
}

bool run_file(const std::filesystem::path& path, int mutations, std::size_t& runs) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return false;
  }
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  run(bytes);
  ++runs;
  std::mt19937 random(static_cast<std::uint32_t>(bytes.size()));
  for (int i = 0; i < mutations; ++i) {
    run(mutated(bytes, random));
    ++runs;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t runs = 0;
  int mutations = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option.starts_with("--mutations=")) {
      mutations = std::stoi(std::string(option.substr(12)));
      continue;
    }
    const std::filesystem::path arg(argv[i]);
    std::error_code ec;
    if (std::filesystem::is_directory(arg, ec)) {
      std::vector<std::filesystem::path> files;
      for (const auto& e : std::filesystem::recursive_directory_iterator(arg)) {
        if (e.is_regular_file()) files.push_back(e.path());
      }
      std::sort(files.begin(), files.end());
      for (const auto& f : files) {
        if (!run_file(f, mutations, runs)) return 1;
      }
    } else {
      if (!run_file(arg, mutations, runs)) return 1;
    }
  }
  if (runs == 0) {
    std::fprintf(stderr, "no inputs\n");
    return 1;
  }
  std::printf("%zu inputs, no fault\n", runs);
  return 0;
}
