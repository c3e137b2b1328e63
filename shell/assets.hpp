// The embedded front-end files: a constant table of Brotli-compressed files,
// looked up by path and decompressed on each request.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace shell {

struct AssetEntry {
  std::string_view path;  // "/index.html", "/assets/index.js", ...
  const std::uint8_t* data;
  std::size_t size;  // compressed size
};

using AssetTable = std::span<const AssetEntry>;

// Turns a request path into a table key and finds the entry, with the
// fallbacks: exact key, key + ".html", key + "/index.html", then
// "/index.html". Returns nullptr only when the table has no index page.
const AssetEntry* resolve_asset(AssetTable table, std::string_view request_path);

// Decodes percent escapes; returns nullopt for a malformed escape.
std::optional<std::string> percent_decode(std::string_view in);

Result<std::vector<std::uint8_t>> brotli_decompress(const std::uint8_t* data, std::size_t size);

// Media type of a served file: from the content where it is recognisable
// (PNG), else from the extension; ".svg" by extension first.
std::string_view media_type_for(std::string_view path, std::span<const std::uint8_t> content);

}  // namespace shell
