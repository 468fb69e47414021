/*
 * Looks up embedded assets by path, unpacks those stored with Brotli and derives a MIME type from
 * a path's extension. Loading finds the asset first, then returns a copy of its plain bytes or
 * runs them through the streaming decoder. A missing asset gives an empty optional, while a
 * damaged one gives an error inside it, so callers can tell the two apart.
 */
#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "vtl/fw/context.h"

namespace vtl::fw {

const Asset* EmbeddedAssetTable::find(std::string_view path) const {
  auto it = assets_.find(std::string(path));
  return it == assets_.end() ? nullptr : &it->second;
}

namespace {

// Streams so that no size has to be stored beside the compressed data.
Result<std::vector<uint8_t>> brotli_decompress(const std::vector<uint8_t>& in,
                                               std::string_view path) {
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (decoder == nullptr) return make_error("Could not start decompressing " + std::string(path));
  std::vector<uint8_t> out;
  uint8_t buffer[64 * 1024];
  size_t available_in = in.size();
  const uint8_t* next_in = in.data();
  // This starting value lets the loop run its first pass.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t available_out = sizeof(buffer);
    uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    // The decoder has moved next_out past what it wrote, so just the filled part is appended:
    // 100,000 bytes of output arrive as 65,536 and then 34,464.
    out.insert(out.end(), buffer, next_out);
  }
  BrotliDecoderDestroyInstance(decoder);
  // NEEDS_MORE_INPUT here means the stream was cut short: as corrupt as an error.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) {
    return make_error("The embedded asset " + std::string(path) + " is corrupt");
  }
  return out;
}

}  // namespace

std::optional<Result<std::vector<uint8_t>>> EmbeddedAssetTable::load(std::string_view path) const {
  const Asset* asset = find(path);
  if (asset == nullptr) return std::nullopt;
  if (!asset->brotli) return Result<std::vector<uint8_t>>(asset->data);
  return brotli_decompress(asset->data, path);
}

std::string mime_type_for_path(std::string_view path) {
  size_t slash = path.rfind('/');
  // The dot is sought in the last segment alone, so "v1.2/readme" has no extension instead of
  // "2/readme".
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  // The table is in lower case, so "PNG" must become "png" to match. Taking unsigned char matters
  // because tolower is undefined for negative values other than EOF.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  struct Entry {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr Entry kTypes[] = {
      {"html", "text/html"},      {"htm", "text/html"},         {"js", "text/javascript"},
      {"mjs", "text/javascript"}, {"css", "text/css"},          {"json", "application/json"},
      {"svg", "image/svg+xml"},   {"png", "image/png"},         {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},     {"gif", "image/gif"},         {"webp", "image/webp"},
      {"ico", "image/x-icon"},    {"woff", "font/woff"},        {"woff2", "font/woff2"},
      {"txt", "text/plain"},      {"wasm", "application/wasm"},
  };
  for (const Entry& entry : kTypes) {
    if (entry.ext == ext) return std::string(entry.type);
  }
  return "application/octet-stream";
}

}  // namespace vtl::fw
