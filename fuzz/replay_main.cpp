// The replay driver: runs the fuzz target over a corpus and then over
// inputs made from it by random edits, under whatever sanitizers the build
// has. It needs no libFuzzer, so the ordinary GCC test build runs it; the
// edits favour what trips a CSV reader (quotes, delimiters, line ends, byte
// order marks, ill-formed bytes, NUL, long runs of lines).
//
//   import_fuzz_replay [--runs N] [--seed S] [--max-len BYTES] PATH...
//
// PATH is a corpus folder or a single file. The same seed makes the same
// inputs, so a failure reproduces; the input that failed is written to
// crash-input in the working folder before it runs.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

const std::string_view kTokens[] = {
    ",",
    ";",
    "\"",
    "\"\"",
    "\n",
    "\r\n",
    "\r",
    " ",
    "\t",
    "\xEF\xBB\xBF",
    "\xC2\xA0",
    "\xE2\x80\xA8",
    "\xFF",
    "\xC3",
    std::string_view("\0", 1),
    "|",
    "yes",
    "no",
    "maybe",
    "0",
    "1",
    "0.5",
    "2.5",
    "1,5",
    "12.50",
    "1,250.00",
    "-1",
    "1000000000",
    "1000000.001",
    "99999999999999999999",
    "GH\xE2\x82\xB5 5",
    "product",
    "variant",
    "category",
    "base_unit",
    "sku",
    "unit",
    "factor",
    "price",
    "default",
    "opening_qty",
    "opening_cost",
    "reorder_level",
    "aliases",
    "Colour",
    "piece",
    "kg",
    "litre",
    "Sugar",
    "sg-1",
    "drinks",
    "\xE2\x80\xA6",
};

class Mutator {
 public:
  Mutator(std::uint64_t seed, std::size_t max_len) : rng_(seed), max_len_(max_len) {}

  std::string Make(const std::vector<std::string>& corpus) {
    std::string s = corpus.empty() ? std::string() : corpus[Below(corpus.size())];
    const std::size_t edits = 1 + Below(6);
    for (std::size_t i = 0; i < edits; ++i) Edit(s, corpus);
    if (s.size() > max_len_) s.resize(max_len_);
    return s;
  }

 private:
  std::size_t Below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng_() % n); }
  std::string_view Token() { return kTokens[Below(std::size(kTokens))]; }

  void Edit(std::string& s, const std::vector<std::string>& corpus) {
    const std::size_t at = Below(s.size() + 1);
    switch (Below(7)) {
      case 0:  // overwrite a byte
        if (!s.empty()) s[Below(s.size())] = Token()[0];
        break;
      case 1:
        s.insert(at, Token());
        break;
      case 2:  // erase a little
        s.erase(at, 1 + Below(16));
        break;
      case 3: {  // repeat a piece elsewhere
        const std::string piece = s.substr(Below(s.size() + 1), 1 + Below(64));
        s.insert(Below(s.size() + 1), piece);
        break;
      }
      case 4:  // splice in part of another input
        if (!corpus.empty()) {
          const std::string& other = corpus[Below(corpus.size())];
          s.insert(at, other.substr(Below(other.size() + 1), 1 + Below(256)));
        }
        break;
      case 5:  // a random byte
        s.insert(at, 1, static_cast<char>(Below(256)));
        break;
      case 6:  // now and then, one line many times over: the row limit
        if (Below(200) == 0) {
          const std::size_t start = s.rfind('\n', at == 0 ? 0 : at - 1);
          const std::size_t from = start == std::string::npos ? 0 : start + 1;
          const std::size_t end = s.find('\n', from);
          std::string line = s.substr(from, end == std::string::npos ? std::string::npos : end - from + 1);
          if (line.empty() || line.back() != '\n') line += '\n';
          std::string many;
          for (std::size_t n = 1990 + Below(20); n > 0; --n) many += line;
          s.insert(from, many);
        }
        break;
    }
  }

  std::mt19937_64 rng_;
  std::size_t max_len_;
};

bool ReadFile(const std::filesystem::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

void Run(const std::string& input) {
  {
    std::ofstream keep("crash-input", std::ios::binary | std::ios::trunc);
    keep.write(input.data(), static_cast<std::streamsize>(input.size()));
  }
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

int Usage() {
  std::fprintf(stderr, "usage: import_fuzz_replay [--runs N] [--seed S] [--max-len BYTES] PATH...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t runs = 1000, seed = 1;
  std::size_t max_len = 256 << 10;
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--runs" || arg == "--seed" || arg == "--max-len") && i + 1 < argc) {
      const std::uint64_t v = std::strtoull(argv[++i], nullptr, 10);
      (arg == "--runs" ? runs : arg == "--seed" ? seed : max_len) = v;
      continue;
    }
    if (arg.starts_with("--")) return Usage();
    std::error_code ec;
    if (std::filesystem::is_directory(arg, ec)) {
      for (const auto& entry : std::filesystem::directory_iterator(arg))
        if (entry.is_regular_file()) files.push_back(entry.path());
    } else {
      files.emplace_back(arg);
    }
  }
  std::sort(files.begin(), files.end());

  std::vector<std::string> corpus;
  for (const auto& f : files) {
    std::string data;
    if (!ReadFile(f, data)) {
      std::fprintf(stderr, "import_fuzz_replay: cannot read %s\n", f.c_str());
      return 1;
    }
    corpus.push_back(std::move(data));
  }
  for (const std::string& input : corpus) Run(input);

  Mutator m(seed, max_len);
  for (std::uint64_t i = 0; i < runs; ++i) Run(m.Make(corpus));
  std::filesystem::remove("crash-input");
  std::printf("import_fuzz_replay: %zu corpus inputs and %llu edited ones passed (seed %llu)\n",
              corpus.size(), static_cast<unsigned long long>(runs), static_cast<unsigned long long>(seed));
  return 0;
}
