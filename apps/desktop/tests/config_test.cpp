/*
 * Checks the built app context and the embedded icons against independently derived values. The
 * helpers form a small PNG decoder: read_png collects the header fields and compressed data, and
 * decode_rgba turns them into plain pixels using paeth for one of the row filters. The tests
 * compare those pixels with the embedded raw window icon, the stored error page with its source
 * file, and the identity and version fields with literals. The decoder handles only 8-bit RGBA
 * without interlacing, a layout that DockIconsAre1024SquareRgba checks for both icons.
 */
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/app_config.h"

namespace vtl::desktop {
namespace {

// Reads four bytes, most significant first: 00 00 04 00 gives 1024. Each byte is widened before
// its shift, because a plain uint8_t would promote to signed int and a high first byte would reach
// the sign bit. The caller ensures that at + 3 is inside the span.
uint32_t be32(std::span<const uint8_t> bytes, size_t at) {
  return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 |
         uint32_t{bytes[at + 3]};
}

// Header fields stay zero if no IHDR chunk is found; idat holds the still compressed bytes.
struct Png {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t depth = 0;
  uint8_t colour_type = 0;
  uint8_t interlace = 0;
  std::vector<uint8_t> idat;
};

// Uses EXPECT checks because gtest's ASSERT macros cannot be used in a function that returns a
// value.
Png read_png(std::span<const uint8_t> file) {
  static constexpr uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Png png;
  EXPECT_GE(file.size(), 8u);
  EXPECT_TRUE(std::equal(std::begin(kSignature), std::end(kSignature), file.begin()));
  // A chunk takes at least 12 bytes even with an empty body: length, kind and checksum, four each.
  for (size_t pos = 8; pos + 12 <= file.size();) {
    uint32_t length = be32(file, pos);
    std::string kind(file.begin() + pos + 4, file.begin() + pos + 8);
    auto body = file.subspan(pos + 8, length);
    if (kind == "IHDR") {
      png.width = be32(body, 0);
      png.height = be32(body, 4);
      png.depth = body[8];
      png.colour_type = body[9];
      png.interlace = body[12];
    } else if (kind == "IDAT") {
      // One zlib stream may be split across several IDAT chunks, so the bodies are joined in file
      // order before inflating.
      png.idat.insert(png.idat.end(), body.begin(), body.end());
    } else if (kind == "IEND") {
      break;
    }
    // The length counts the body alone: a 13-byte IHDR at 8 puts the next chunk at 33.
    pos += 12 + length;
  }
  return png;
}

// Picks the neighbour closest to a + b - c, with ties going to a, then b. For 20, 10, 18 the
// estimate is 12, the distances are 8, 2 and 6, and b wins. Signed ints let the estimate fall
// outside a byte's range.
uint8_t paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Inflates and unfilters an 8-bit RGBA picture.
std::vector<uint8_t> decode_rgba(const Png& png) {
  const size_t stride = size_t{png.width} * 4;
  // Each inflated row starts with one filter byte, so a 1024-pixel row takes 4097 bytes here and
  // 4096 in the output.
  std::vector<uint8_t> raw(png.height * (stride + 1));
  // Goes in as the buffer's capacity and comes back as the bytes written, which lets the later
  // check catch a short stream.
  uLongf raw_size = raw.size();
  EXPECT_EQ(uncompress(raw.data(), &raw_size, png.idat.data(), png.idat.size()), Z_OK);
  EXPECT_EQ(raw_size, raw.size());
  std::vector<uint8_t> out(png.height * stride);
  for (size_t y = 0; y < png.height; ++y) {
    const uint8_t* in = &raw[y * (stride + 1)];
    uint8_t* line = &out[y * stride];
    const uint8_t* up = y ? &out[(y - 1) * stride] : nullptr;
    for (size_t i = 0; i < stride; ++i) {
      // Neighbours are read from finished output, not raw input, so rows and bytes must be decoded
      // in order. Left means four bytes back, the same channel of the previous pixel; neighbours
      // outside the picture count as 0.
      int a = i >= 4 ? line[i - 4] : 0;
      int b = up ? up[i] : 0;
      int c = up && i >= 4 ? up[i - 4] : 0;
      int value = in[1 + i];
      switch (in[0]) {
        case 0:
          break;
        case 1:
          value += a;
          break;
        case 2:
          value += b;
          break;
        case 3:
          value += (a + b) / 2;
          break;
        case 4:
          value += paeth(a, b, c);
          break;
        default:
          ADD_FAILURE() << "filter " << int{in[0]};
          break;
      }
      // Filter sums wrap modulo 256: 200 + 100 is stored as 44.
      line[i] = static_cast<uint8_t>(value);
    }
  }
  return out;
}

std::vector<uint8_t> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(AppConfig, IdentityAndPackageVersion) {
  fw::AppContext ctx = build_app_context(make_embedded_assets());
  EXPECT_EQ(ctx.config.identifier, "test.vortle.desktop");
  EXPECT_EQ(ctx.config.product_name, "Vortle");
  EXPECT_EQ(ctx.config.version, "0.0.0-beta.6.1");
  EXPECT_EQ(ctx.config.bundle_icons,
            (std::vector<std::string>{"icons/icon.png", "icons/icon.ico"}));
  EXPECT_EQ(ctx.config.minimum_system_version, "10.13");

  EXPECT_EQ(ctx.package.name, "Vortle");
  EXPECT_EQ(ctx.package.package_name, "vortle-desktop");
  EXPECT_EQ(ctx.package.description, "Vortle's desktop shell: the engine's web UI in a window");
  EXPECT_EQ(ctx.package.authors, "");
  const SemVer& v = ctx.package.version;
  EXPECT_EQ(v.major, 0u);
  EXPECT_EQ(v.minor, 0u);
  EXPECT_EQ(v.patch, 0u);
  EXPECT_EQ(v.pre_string(), "beta.6.1");
  // Numeric parts are compared as numbers, so 6 held as text would fail here although pre_string()
  // would look the same.
  EXPECT_EQ(v.pre,
            (std::vector<SemVer::Identifier>{std::string("beta"), uint64_t{6}, uint64_t{1}}));
  EXPECT_TRUE(v.build.empty());
}

TEST(AppConfig, ErrorPageIsStoredCompressedAndServedAsItsSource) {
  fw::AppContext ctx = build_app_context(make_embedded_assets());
  ASSERT_TRUE(ctx.assets);
  ASSERT_EQ(ctx.assets->entries().size(), 1u);
  const fw::Asset* page = ctx.assets->find("/index.html");
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->brotli);
  EXPECT_TRUE(std::equal(page->data.begin(), page->data.end(), ERROR_PAGE_BROTLI.begin(),
                         ERROR_PAGE_BROTLI.end()));

  std::vector<uint8_t> source = read_file(VTL_DESKTOP_ERROR_PAGE_SOURCE);
  EXPECT_LT(page->data.size(), source.size());
  auto served = ctx.assets->load("/index.html");
  ASSERT_TRUE(served.has_value());
  ASSERT_TRUE(served->ok()) << served->error();
  EXPECT_EQ(served->value(), source);
}

TEST(AppConfig, DefaultWindowIconIsTheDecodedBlackIcon) {
  Png png = read_png(APP_ICON_BLACK_PNG);
  std::vector<uint8_t> pixels = decode_rgba(png);
  ASSERT_EQ(pixels.size(), 1024u * 1024u * 4u);
  // Must come before std::equal, which takes the second range's length on trust.
  ASSERT_EQ(DEFAULT_WINDOW_ICON_RGBA.size(), pixels.size());
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), DEFAULT_WINDOW_ICON_RGBA.begin()));

  auto alpha = [&](size_t x, size_t y) { return DEFAULT_WINDOW_ICON_RGBA[(y * 1024 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(1023, 0), 0);
  EXPECT_EQ(alpha(0, 1023), 0);
  EXPECT_EQ(alpha(1023, 1023), 0);
  // The margin is 100 pixels on every side; the square is opaque just inside it.
  EXPECT_EQ(alpha(99, 512), 0);
  // The square covers 100 to 923, so 924 is the first margin pixel on the far side.
  EXPECT_EQ(alpha(512, 924), 0);
  EXPECT_EQ(alpha(100, 512), 255);
  EXPECT_EQ(alpha(512, 923), 255);

  fw::AppContext ctx = build_app_context(make_embedded_assets());
  EXPECT_EQ(ctx.default_window_icon.width, 1024u);
  EXPECT_EQ(ctx.default_window_icon.height, 1024u);
  // Equal addresses show that the context points at the embedded pixels instead of copying them.
  EXPECT_EQ(ctx.default_window_icon.pixels.data(), DEFAULT_WINDOW_ICON_RGBA.data());
  EXPECT_EQ(ctx.default_window_icon.pixels.size(), DEFAULT_WINDOW_ICON_RGBA.size());
  // The dock icon is a private copy of the black PNG.
  EXPECT_NE(ctx.dock_icon_png.data(), APP_ICON_BLACK_PNG.data());
  EXPECT_TRUE(std::equal(ctx.dock_icon_png.begin(), ctx.dock_icon_png.end(),
                         APP_ICON_BLACK_PNG.begin(), APP_ICON_BLACK_PNG.end()));
}

TEST(AppConfig, DockIconsAre1024SquareRgba) {
  for (auto [name, file] : {std::pair{"black", APP_ICON_BLACK_PNG}, {"blue", APP_ICON_BLUE_PNG}}) {
    SCOPED_TRACE(name);
    Png png = read_png(file);
    EXPECT_EQ(png.width, 1024u);
    EXPECT_EQ(png.height, 1024u);
    EXPECT_EQ(png.depth, 8);
    EXPECT_EQ(png.colour_type, 6);
    EXPECT_EQ(png.interlace, 0);
    EXPECT_FALSE(png.idat.empty());
  }
  // Same drawing, different square: the blue icon's centre of the square is #2561E7.
  std::vector<uint8_t> blue = decode_rgba(read_png(APP_ICON_BLUE_PNG));
  // Byte offset of column 512 in row 200, 821248, used for both icons.
  size_t at = (200 * 1024 + 512) * 4;
  EXPECT_EQ((std::vector<uint8_t>(blue.begin() + at, blue.begin() + at + 4)),
            (std::vector<uint8_t>{0x25, 0x61, 0xE7, 0xFF}));
  EXPECT_EQ((std::vector<uint8_t>(DEFAULT_WINDOW_ICON_RGBA.begin() + at,
                                  DEFAULT_WINDOW_ICON_RGBA.begin() + at + 4)),
            (std::vector<uint8_t>{0x11, 0x15, 0x1D, 0xFF}));
}

}  // namespace
}  // namespace vtl::desktop
