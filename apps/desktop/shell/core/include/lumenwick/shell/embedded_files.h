#pragma once
// The front end compiled into the program: a constant table from path ("/index.html",
// "/assets/...") to the file's Brotli-compressed bytes, and serve(), which turns a web view's
// request of our URL scheme into one of those files. Nothing is read from disk at run time.
//
// The table is read-only: serve() may run on any thread, any number at once; each call
// decompresses into its own buffer and keeps nothing.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lumenwick::shell::assets {

// Our URL scheme and the origin the pages are served from ("lumenwick://localhost/index.html").
inline constexpr std::string_view kScheme = "lumenwick";
inline constexpr std::string_view kOrigin = "lumenwick://localhost";

// One file: its path (begins with "/", matched exactly, case included) and its bytes compressed
// with Brotli.
struct EmbeddedFile {
  std::string_view path{};
  const unsigned char* data = nullptr;
  std::size_t size = 0;
};

class EmbeddedFileTable {
 public:
  // Indexes `files`, which must outlive the table (the generated tables are static arrays).
  explicit EmbeddedFileTable(std::span<const EmbeddedFile> files);

  // The entry at exactly `path`, or null.
  const EmbeddedFile* find(std::string_view path) const;
  std::span<const EmbeddedFile> files() const { return files_; }

 private:
  std::span<const EmbeddedFile> files_{};
  std::unordered_map<std::string_view, const EmbeddedFile*> index_;
};

// The decoded bytes of an entry; false when its data is not a whole Brotli stream.
bool decompress(const EmbeddedFile& file, std::string& out);

struct Response {
  int status = 0;
  std::string content_type{};
  std::string body{};

  friend bool operator==(const Response&, const Response&) = default;
};

// Answers one request of our scheme. The URL is cut at its first "?" or "#"; the rest after our
// origin is the path (another origin gives an empty path); one trailing "/" is dropped and the
// path percent-decoded (bytes that are not UTF-8 become U+FFFD); an empty path means
// "index.html". The lookups, in order: the path, the path + ".html", the path + "/index.html",
// "/index.html"; an entry that does not decompress counts as missing. Found: 200 with the decoded
// bytes and a type from the path's extension ("text/html" for html and anything unknown,
// "text/javascript" for js, "text/css" for css). Nothing found: 500 "text/plain"
// "asset not found: {path}".
Response serve(const EmbeddedFileTable& table, std::string_view url);

}  // namespace lumenwick::shell::assets
