/*
 * Maps a request path to an entry of the embedded table, unpacks that entry and names its media
 * type. resolve_asset normalises the path into a key and tries it with fallbacks,
 * brotli_decompress expands the bytes of the chosen entry, and media_type_for needs both the
 * entry's path and the unpacked bytes, so it comes last. No state is kept between calls.
 */
#include "assets.hpp"

#include "ascii.hpp"

#include <brotli/decode.h>

#include <cstring>

namespace shell {

namespace {

const AssetEntry* find_exact(AssetTable table, std::string_view key) {
  for (const auto& e : table) {
    if (e.path == key) return &e;
  }
  return nullptr;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view in) { return ascii::percent_decode(in, true); }

const AssetEntry* resolve_asset(AssetTable table, std::string_view request_path) {
  std::string_view path = request_path;
  // The query and fragment never name a file.
  if (auto q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // Decoding follows the cut at '?' and '#', so an escaped %3F stays in the name as a plain '?'
  // instead of starting a query.
  auto decoded = percent_decode(path);
  // A malformed escape is not an error here: "/a%2" fails the strict decoding and is looked up as
  // written.
  std::string key = decoded ? *decoded : std::string(path);
  while (!key.empty() && key.front() == '/') key.erase(0, 1);
  if (key.empty()) key = "index.html";
  // The key now has exactly one leading slash, as the table's paths do: "//docs/" becomes "/docs",
  // then "/docs.html" and "/docs/index.html" are tried.
  key.insert(0, "/");
  // Lookup is by exact key, so a path holding ".." names nothing and ends
  // at the index page.
  if (const AssetEntry* e = find_exact(table, key)) return e;
  if (const AssetEntry* e = find_exact(table, key + ".html")) return e;
  if (const AssetEntry* e = find_exact(table, key + "/index.html")) return e;
  return find_exact(table, "/index.html");
}

Result<std::vector<std::uint8_t>> brotli_decompress(const std::uint8_t* data, std::size_t size) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return Error{"brotli: out of memory"};
  std::vector<std::uint8_t> out;
  std::size_t avail_in = size;
  const std::uint8_t* next_in = data;
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::uint8_t buf[64 * 1024];
  // The whole input is offered at once, so a decoder that asks for more input has met a truncated
  // file; that ends the loop and is reported as an error below.
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t avail_out = sizeof buf;
    std::uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // The decoder moves next_out forward, so buf up to next_out is just what this pass wrote, even
    // when the buffer is only partly filled.
    out.insert(out.end(), buf, next_out);
  }
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return Error{"brotli: corrupt embedded file"};
  return out;
}

std::string_view media_type_for(std::string_view path, std::span<const std::uint8_t> content) {
  if (ends_with(path, ".svg")) return "image/svg+xml";
  static const std::uint8_t png_sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The size test must come first, as memcmp reads eight bytes. The content outranks the
  // extensions below.
  if (content.size() >= 8 && std::memcmp(content.data(), png_sig, 8) == 0) return "image/png";
  if (ends_with(path, ".html")) return "text/html";
  if (ends_with(path, ".js") || ends_with(path, ".mjs")) return "text/javascript";
  if (ends_with(path, ".css")) return "text/css";
  if (ends_with(path, ".json")) return "application/json";
  if (ends_with(path, ".png")) return "image/png";
  if (ends_with(path, ".woff2")) return "font/woff2";
  return "application/octet-stream";
}

}  // namespace shell
