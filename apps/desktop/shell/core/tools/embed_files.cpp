// Build-time generator of an embedded-files table: compresses every file of a folder with Brotli
// and writes a C++ source that defines one function answering the table.
//
//   lumenwick_embed_files --dir DIST --out TABLE.cpp --record TABLE.inputs
//                         --namespace lumenwick::shell::assets --function front_end_files
//
// It embeds exactly the folder's regular files, keyed "/" + their path inside it. It fails (exit
// status 1, nothing written) when a page (an .html file) names, in a src or href attribute, a file
// of its own that the folder does not hold.
//
// The build runs it every time, because the folder may be rebuilt earlier in the same build. It
// stays cheap and incremental: the record holds the names, sizes and modification times of what
// it read last, and when they are unchanged (and the source exists) it does nothing; the source
// is rewritten only when its text changes, so an unchanged table is not compiled again.

#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "lumenwick/shell/percent_decode.h"

namespace fs = std::filesystem;

namespace {

using lumenwick::shell::assets::percent_decode;

struct Options {
  fs::path dir;
  fs::path out;
  fs::path record;
  std::string ns;
  std::string function;
};

std::optional<Options> parse_args(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--dir") {
      o.dir = value;
    } else if (flag == "--out") {
      o.out = value;
    } else if (flag == "--record") {
      o.record = value;
    } else if (flag == "--namespace") {
      o.ns = value;
    } else if (flag == "--function") {
      o.function = value;
    } else {
      return std::nullopt;
    }
  }
  if (argc % 2 == 0 || o.dir.empty() || o.out.empty() || o.record.empty() || o.ns.empty() ||
      o.function.empty()) {
    return std::nullopt;
  }
  return o;
}

std::optional<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

bool write_whole(const fs::path& path, const std::string& data) {
  const fs::path tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  return !ec;
}

std::optional<std::string> compress(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             data.size(), reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

// The table key a page's reference names, or nothing when it names no file of ours (another
// origin, a scheme such as data: or mailto:, a fragment of the page itself).
std::optional<std::string> local_key(std::string_view page_key, std::string_view ref) {
  static const std::regex scheme("^[A-Za-z][A-Za-z0-9+.-]*:");
  if (ref.empty() || ref.starts_with('#') || ref.starts_with("//")) return std::nullopt;
  const std::string text(ref);
  if (std::regex_search(text, scheme)) return std::nullopt;
  std::string path = percent_decode(text.substr(0, text.find_first_of("?#")));
  if (path.empty()) return std::nullopt;
  if (!path.starts_with('/')) {
    path = std::string(page_key.substr(0, page_key.rfind('/') + 1)) + path;
  }
  std::vector<std::string> parts;
  std::stringstream segments(path);
  for (std::string seg; std::getline(segments, seg, '/');) {
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(seg);
  }
  std::string key;
  for (const auto& p : parts) key += "/" + p;
  return key.empty() ? "/" : key;
}

std::vector<std::string> references(const std::string& html) {
  static const std::regex attribute(
      R"re([\s<](?:src|href)\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'>]+)))re", std::regex::icase);
  std::vector<std::string> refs;
  for (std::sregex_iterator it(html.begin(), html.end(), attribute), end; it != end; ++it) {
    for (int g = 1; g <= 3; ++g) {
      if ((*it)[g].matched) refs.push_back((*it)[g].str());
    }
  }
  return refs;
}

std::string cpp_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_args(argc, argv);
  if (!options) {
    std::cerr << "usage: lumenwick_embed_files --dir DIR --out FILE.cpp --record FILE "
                 "--namespace NS --function NAME\n";
    return 2;
  }
  std::error_code ec;
  if (!fs::is_directory(options->dir, ec)) {
    std::cerr << "embed: " << options->dir.string() << " is not a folder (build the front end)\n";
    return 1;
  }

  // What this run reads: every folder and file with its size and modification time.
  std::string inputs;
  const auto note = [&](const fs::path& path) {
    const auto stamp = fs::last_write_time(path, ec).time_since_epoch().count();
    const auto size = fs::is_regular_file(path, ec) ? fs::file_size(path, ec) : 0;
    inputs +=
        path.generic_string() + "\t" + std::to_string(size) + "\t" + std::to_string(stamp) + "\n";
  };
  note(fs::read_symlink("/proc/self/exe", ec));  // a rebuilt generator writes the table again
  note(options->dir);
  std::map<std::string, fs::path> files;  // key -> file, in key order
  for (auto it = fs::recursive_directory_iterator(options->dir, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const auto& entry = *it;
    const auto rel = entry.path().lexically_relative(options->dir).generic_string();
    if (entry.is_directory()) {
      note(entry.path());
    } else if (entry.is_regular_file()) {
      note(entry.path());
      files.emplace("/" + rel, entry.path());
    } else {
      std::cerr << "embed: " << entry.path().string() << " is not a regular file\n";
      return 1;
    }
  }
  if (ec) {
    std::cerr << "embed: cannot list " << options->dir.string() << ": " << ec.message() << "\n";
    return 1;
  }
  inputs = "out\t" + options->out.generic_string() + "\n" + inputs;
  if (fs::exists(options->out, ec) && read_whole(options->record) == inputs) return 0;

  std::map<std::string, std::string> contents;
  for (const auto& [key, path] : files) {
    auto data = read_whole(path);
    if (!data) {
      std::cerr << "embed: cannot read " << path.string() << "\n";
      return 1;
    }
    contents.emplace(key, std::move(*data));
  }

  bool missing = false;
  for (const auto& [key, data] : contents) {
    if (!key.ends_with(".html")) continue;
    for (const auto& ref : references(data)) {
      const auto target = local_key(key, ref);
      if (target && !contents.contains(*target)) {
        std::cerr << "embed: " << key << " names " << ref << ", which " << options->dir.string()
                  << " does not hold\n";
        missing = true;
      }
    }
  }
  if (missing) return 1;

  std::ostringstream src;
  src << "// Generated by lumenwick_embed_files from " << options->dir.generic_string()
      << ". Do not edit.\n"
      << "#include \"lumenwick/shell/embedded_files.h\"\n\nnamespace {\n\n";
  std::size_t n = 0;
  for (const auto& [key, data] : contents) {
    const auto packed = compress(data);
    if (!packed) {
      std::cerr << "embed: cannot compress " << key << "\n";
      return 1;
    }
    src << "// " << key << ": " << data.size() << " bytes, " << packed->size()
        << " compressed\nconst unsigned char kFile" << n << "[] = {";
    for (std::size_t i = 0; i < packed->size(); ++i) {
      if (i % 20 == 0) src << "\n   ";
      src << ' ' << static_cast<unsigned>(static_cast<unsigned char>((*packed)[i])) << ',';
    }
    if (packed->empty()) src << "0";
    src << "\n};\n\n";
    ++n;
  }
  src << "const ::lumenwick::shell::assets::EmbeddedFile kFiles[] = {\n";
  n = 0;
  for (const auto& [key, data] : contents) {
    src << "    {" << cpp_string(key) << ", kFile" << n << ", sizeof kFile" << n << "},\n";
    ++n;
  }
  if (contents.empty()) src << "    {\"\", nullptr, 0},\n";
  src << "};\n\n}  // namespace\n\nnamespace " << options->ns << " {\n\n"
      << "const ::lumenwick::shell::assets::EmbeddedFileTable& " << options->function << "();\n"
      << "const ::lumenwick::shell::assets::EmbeddedFileTable& " << options->function << "() {\n"
      << "  static const ::lumenwick::shell::assets::EmbeddedFileTable table{\n"
      << "      std::span<const ::lumenwick::shell::assets::EmbeddedFile>(kFiles)"
      << (contents.empty() ? ".first(0)" : "") << "};\n"
      << "  return table;\n}\n\n}  // namespace " << options->ns << "\n";

  const std::string text = src.str();
  if (read_whole(options->out) != text && !write_whole(options->out, text)) {
    std::cerr << "embed: cannot write " << options->out.string() << "\n";
    return 1;
  }
  if (!write_whole(options->record, inputs)) {
    std::cerr << "embed: cannot write " << options->out.string() << "\n";
    return 1;
  }
  return 0;
}
