#include "lumenwick/shell/embedded_files.h"

#include <brotli/decode.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lumenwick/shell/percent_decode.h"
#include "lumenwick/util/utf8.h"

namespace lumenwick::shell::assets {
namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

std::string key_of(std::string_view name) {
  if (name.starts_with('/')) return std::string(name);
  return "/" + std::string(name);
}

std::string_view content_type_of(std::string_view path) {
  const auto dot = path.rfind('.');
  const auto ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  if (ext == "js") return "text/javascript";
  if (ext == "css") return "text/css";
  return "text/html";
}

}  // namespace

EmbeddedFileTable::EmbeddedFileTable(std::span<const EmbeddedFile> files) : files_(files) {
  index_.reserve(files.size());
  for (const auto& f : files_) index_.emplace(f.path, &f);
}

const EmbeddedFile* EmbeddedFileTable::find(std::string_view path) const {
  const auto it = index_.find(path);
  return it == index_.end() ? nullptr : it->second;
}

bool decompress(const EmbeddedFile& file, std::string& out) {
  out.clear();
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return false;
  std::size_t available_in = file.size;
  const std::uint8_t* next_in = file.data;
  std::uint8_t buffer[16384];
  for (;;) {
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    const auto result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                      &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS: return available_in == 0;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the stream ends before its last block
      case BROTLI_DECODER_RESULT_ERROR: return false;
    }
    return false;
  }
}

Response serve(const EmbeddedFileTable& table, std::string_view url) {
  const auto cut = url.find_first_of("?#");
  const std::string_view head = url.substr(0, cut);
  std::string_view raw_path;
  if (head.starts_with(kOrigin)) raw_path = head.substr(kOrigin.size());
  if (raw_path.ends_with('/')) raw_path.remove_suffix(1);
  std::string path = util::utf8_lossy(percent_decode(raw_path));
  if (path.empty()) {
    path = "index.html";
  } else if (path.starts_with('/')) {
    path.erase(0, 1);
  }

  const std::string candidates[] = {key_of(path), key_of(path + ".html"),
                                    key_of(path + "/index.html"), "/index.html"};
  std::string body;
  for (const auto& key : candidates) {
    const EmbeddedFile* file = table.find(key);
    if (file != nullptr && decompress(*file, body)) {
      return Response{.status = 200,
                      .content_type = std::string(content_type_of(path)),
                      .body = std::move(body)};
    }
  }
  return Response{.status = 500, .content_type = "text/plain", .body = "asset not found: " + path};
}

}  // namespace lumenwick::shell::assets
