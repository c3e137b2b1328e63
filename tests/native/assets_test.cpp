/*
 * Checks how a request path picks an entry from an asset table, how a media type is chosen, and
 * how Brotli data is unpacked. The path and type tests work on small hand-made tables and byte
 * arrays. The Brotli test first packs its own text with the library's encoder, so the decompressor
 * is judged by whether the original comes back.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include "../../shell/assets.hpp"

namespace {

std::vector<std::uint8_t> compress(std::string_view s) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(s.size()) + 16);
  // The buffer's capacity goes in through n and the written size comes back in it, so the vector
  // starts at the encoder's worst case and is cut to the real length afterwards.
  size_t n = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                        reinterpret_cast<const std::uint8_t*>(s.data()), &n, out.data());
  out.resize(n);
  return out;
}

}  // namespace

TEST(Assets, ResolvesPathsWithFallbacks) {
  static const std::uint8_t b[] = {1};
  const shell::AssetEntry table[] = {
      {"/index.html", b, 1}, {"/assets/index.js", b, 1}, {"/about.html", b, 1}, {"/docs/index.html", b, 1},
      {"/a b.css", b, 1}};
  struct Case {
    const char* request;
    const char* served;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/assets/index.js", "/assets/index.js"},
      {"/assets/index.js/", "/assets/index.js"},
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/nope", "/index.html"},
      {"/favicon.svg", "/index.html"},
      {"/a%20b.css", "/a b.css"},
      {"/assets/index.js?v=1", "/assets/index.js"},
      {"/../etc/passwd", "/index.html"},
      {"/%zz", "/index.html"},
  };
  // Requests that match no entry, such as /nope and the undecodable /%zz, still get /index.html,
  // so a null result is a failure in each row.
  for (const auto& c : cases) {
    const shell::AssetEntry* e = shell::resolve_asset(table, c.request);
    ASSERT_NE(e, nullptr) << c.request;
    EXPECT_EQ(e->path, c.served) << c.request;
  }
}

TEST(Assets, MediaTypes) {
  const std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0};
  const std::uint8_t text[] = {'<', 's', 'v', 'g'};
  EXPECT_EQ(shell::media_type_for("/app-icon.png", png), "image/png");
  EXPECT_EQ(shell::media_type_for("/odd.bin", png), "image/png");  // content decides
  EXPECT_EQ(shell::media_type_for("/x.svg", png), "image/svg+xml");  // extension first
  EXPECT_EQ(shell::media_type_for("/index.html", text), "text/html");
  EXPECT_EQ(shell::media_type_for("/assets/index.js", text), "text/javascript");
  EXPECT_EQ(shell::media_type_for("/assets/index.css", text), "text/css");
  EXPECT_EQ(shell::media_type_for("/data.xyz", text), "application/octet-stream");
}

TEST(Assets, BrotliRoundTripAndCorruption) {
  std::string plain(100000, 'x');
  for (size_t i = 0; i < plain.size(); i += 7) plain[i] = static_cast<char>('a' + i % 26);
  auto packed = compress(plain);
  auto out = shell::brotli_decompress(packed.data(), packed.size());
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(std::string(out.value().begin(), out.value().end()), plain);

  // Half a stream stops before its end, and the decoder has to report that instead of returning
  // the part it managed to unpack.
  packed.resize(packed.size() / 2);
  EXPECT_FALSE(shell::brotli_decompress(packed.data(), packed.size()).ok());
}
