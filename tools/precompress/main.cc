// skyvane-precompress <file> <out-prefix>: writes <out-prefix>.gz and <out-prefix>.br, the
// gzip and brotli forms of <file>, for the build to embed beside the file itself.

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "lib/compress/compress.h"

namespace {

bool writeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: skyvane-precompress <file> <out-prefix>\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  if (!in) {
    std::cerr << "skyvane-precompress: cannot read " << argv[1] << "\n";
    return 1;
  }
  const std::string data = content.str();
  const std::string prefix = argv[2];
  auto gzip = skyvane::compress::Gzip(data);
  auto brotli = skyvane::compress::Brotli(data);
  for (const auto* failed : {&gzip, &brotli}) {
    if (!*failed) {
      std::cerr << "skyvane-precompress: " << argv[1] << ": " << failed->error().Text() << "\n";
      return 1;
    }
  }
  if (!writeFile(prefix + ".gz", *gzip) || !writeFile(prefix + ".br", *brotli)) {
    std::cerr << "skyvane-precompress: cannot write " << prefix << ".gz/.br\n";
    return 1;
  }
  return 0;
}
