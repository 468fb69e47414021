/*
 * Tests the table of embedded files and the choice of a MIME type from a path. The fixture packs
 * one large page with Brotli and stores it beside a plain file and three damaged ones, so that
 * loading is tried on good, unpacked and broken data. A lookup has three outcomes that the tests
 * keep apart: no such path, an error, or the bytes.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vtl/fw/context.h"

namespace vtl::fw {
namespace {

std::vector<uint8_t> bytes_of(const std::string& s) {
  return {s.begin(), s.end()};
}

std::vector<uint8_t> compress(const std::vector<uint8_t>& in) {
  // Sized for the worst case. The encoder reads size as the room available and overwrites it with
  // the length used, to which the buffer is then cut.
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(in.size()));
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_DEFAULT_MODE, in.size(),
                                    in.data(), &size, out.data()));
  out.resize(size);
  return out;
}

class AssetTableTest : public ::testing::Test {
 protected:
  AssetTableTest() {
    // Larger than the decoder's output buffer, so the stream runs over several rounds.
    std::string page = "<!doctype html><title>t</title>";
    // Adds 228,890 bytes to the 31 of the head.
    for (int i = 0; i < 20000; ++i) page += "<p>" + std::to_string(i) + "</p>";
    page_ = bytes_of(page);
    std::vector<uint8_t> packed = compress(page_);
    // Half a stream is valid as far as it goes, so only noticing the missing end reveals the
    // damage.
    std::vector<uint8_t> truncated(packed.begin(), packed.begin() + packed.size() / 2);
    std::vector<uint8_t> trailing = packed;
    // The opposite case: a complete stream followed by one byte that does not belong to it.
    trailing.push_back(0x42);
    table_ = EmbeddedAssetTable({
        {"/index.html", Asset{packed, true}},
        {"/plain.txt", Asset{bytes_of("as is"), false}},
        {"/garbage.js", Asset{bytes_of("not brotli at all"), true}},
        {"/truncated.css", Asset{truncated, true}},
        {"/trailing.css", Asset{trailing, true}},
    });
  }
  std::vector<uint8_t> page_;
  EmbeddedAssetTable table_;
};

TEST_F(AssetTableTest, BrotliAssetsAreServedDecompressed) {
  auto loaded = table_.load("/index.html");
  ASSERT_TRUE(loaded.has_value());
  ASSERT_TRUE(loaded->ok()) << loaded->error();
  EXPECT_EQ(loaded->value(), page_);
  EXPECT_NE(table_.find("/index.html")->data, page_);  // stored compressed
}

TEST_F(AssetTableTest, PlainAssetsAreServedAsStored) {
  auto loaded = table_.load("/plain.txt");
  // The outer optional says whether the path exists and the inner result whether it could be read,
  // so both are checked before value().
  ASSERT_TRUE(loaded && loaded->ok());
  EXPECT_EQ(loaded->value(), bytes_of("as is"));
}

// The paths exist, so each must give an error that names the path, not an empty optional and not
// partly decoded bytes.
TEST_F(AssetTableTest, CorruptDataIsAnError) {
  for (const char* path : {"/garbage.js", "/truncated.css", "/trailing.css"}) {
    SCOPED_TRACE(path);
    auto loaded = table_.load(path);
    ASSERT_TRUE(loaded.has_value());
    ASSERT_FALSE(loaded->ok());
    EXPECT_EQ(loaded->error(), std::string("The embedded asset ") + path + " is corrupt");
  }
}

TEST_F(AssetTableTest, UnknownPathsAreNotFound) {
  EXPECT_EQ(table_.find("/missing.html"), nullptr);
  EXPECT_FALSE(table_.load("/missing.html").has_value());
  EXPECT_FALSE(table_.load("index.html").has_value());  // keys are absolute paths
}

TEST(MimeType, FromTheLastExtension) {
  // The less plain cases: ".JS" shows that case is ignored, "/archive.tar.gz" goes by "gz" alone,
  // which has no type here, and the dot in "/dir.html/file" belongs to a folder, so the file
  // counts as having no extension.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/a/app.JS", "text/javascript"},
      {"/m.mjs", "text/javascript"},
      {"/s.css", "text/css"},
      {"/d.json", "application/json"},
      {"/i.svg", "image/svg+xml"},
      {"/i.png", "image/png"},
      {"/i.jpg", "image/jpeg"},
      {"/i.jpeg", "image/jpeg"},
      {"/i.gif", "image/gif"},
      {"/i.webp", "image/webp"},
      {"/favicon.ico", "image/x-icon"},
      {"/f.woff", "font/woff"},
      {"/f.woff2", "font/woff2"},
      {"/r.txt", "text/plain"},
      {"/w.wasm", "application/wasm"},
      {"/archive.tar.gz", "application/octet-stream"},
      {"/no_extension", "application/octet-stream"},
      {"/dir.html/file", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(mime_type_for_path(path), type) << path;
}

}  // namespace
}  // namespace vtl::fw
