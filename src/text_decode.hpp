// Turning response bytes into text: UTF-8 decoding that carries a character
// split between two chunks over to the next one, the line splitter of the
// streamed relay, white-space trimming, and the decoding of a whole body by
// its byte-order mark or Content-Type charset.
#pragma once
#include <string>
#include <string_view>

namespace kestrix {

// Decodes UTF-8 chunk by chunk. Invalid sequences become U+FFFD; an
// incomplete character at the end of a chunk is held for the next chunk.
class Utf8Decoder {
 public:
  // Appends the text of bytes (after any held bytes) to out.
  void decode(std::string_view bytes, std::string& out);
  // Appends U+FFFD when a character was left incomplete.
  void finish(std::string& out);

 private:
  std::string held_;
};

std::string decode_utf8_lossy(std::string_view bytes);

// Removes leading and trailing Unicode white space (carriage return and
// U+3000 included) from valid UTF-8 text.
std::string_view trim_white_space(std::string_view text);

// Splits a body that arrives in chunks into trimmed, non-empty lines.
class LineSplitter {
 public:
  template <class OnLine>
  void feed(std::string_view bytes, OnLine&& on_line) {
    decoder_.decode(bytes, buffer_);
    std::size_t start = 0;
    for (;;) {
      std::size_t nl = buffer_.find('\n', scanned_);
      if (nl == std::string::npos) break;
      std::string_view line = trim_white_space(std::string_view(buffer_).substr(start, nl - start));
      if (!line.empty()) on_line(line);
      start = scanned_ = nl + 1;
    }
    buffer_.erase(0, start);
    scanned_ = buffer_.size();
  }

  // How many bytes wait for their line feed.
  std::size_t pending() const { return buffer_.size(); }

  // The body has ended: the text after the last line feed is a last line.
  template <class OnLine>
  void finish(OnLine&& on_line) {
    decoder_.finish(buffer_);
    std::string_view line = trim_white_space(buffer_);
    if (!line.empty()) on_line(line);
    buffer_.clear();
    scanned_ = 0;
  }

 private:
  Utf8Decoder decoder_;
  std::string buffer_;       // text after the last line feed
  std::size_t scanned_ = 0;  // how far buffer_ is known to hold no line feed
};

// Decodes a whole body as browsers do: a byte-order mark decides first, then
// the charset parameter of content_type; UTF-8 when neither names a known
// encoding. Invalid sequences become U+FFFD.
std::string decode_body_text(std::string_view bytes, std::string_view content_type);

}  // namespace kestrix
