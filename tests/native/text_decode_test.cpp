// Bytes to text: chunked UTF-8 with characters split anywhere, the line
// splitter, white-space trimming and whole-body decoding by charset.
#include <gtest/gtest.h>

#include "../../src/text_decode.hpp"

using kestrix::decode_body_text;
using kestrix::LineSplitter;

namespace {

// Feeds hand-written byte strings to the decoders and compares the UTF-8 that comes out, byte for
// byte. LineSplitter and Utf8Decoder carry state between calls, so they get the same input cut at
// every offset and must give one answer; both need a finish call after the last piece.
// decode_body_text and trim_white_space take their whole input at once. kFFFD is U+FFFD in UTF-8
// and marks the places where bytes could not be decoded.
const std::string kFFFD = "\xEF\xBF\xBD";

// Both halves go through one splitter, so a line or character left open by the first must be
// completed by the second. With at 0 or body.size() one half is empty.
std::vector<std::string> split_in_two(const std::string& body, std::size_t at) {
  LineSplitter s;
  std::vector<std::string> lines;
  auto on_line = [&](std::string_view l) { lines.emplace_back(l); };
  s.feed(std::string_view(body).substr(0, at), on_line);
  s.feed(std::string_view(body).substr(at), on_line);
  s.finish(on_line);
  return lines;
}

}  // namespace

TEST(TextDecode, LinesDoNotDependOnWhereChunksSplit) {
  // Holds characters of two, three and four bytes, so some cuts fall inside each kind. The blank
  // second line yields nothing, and the ideographic space E3 80 80 is trimmed like a plain one.
  const std::string body = "a\r\n\n  \xE4\xBD\xA0\xE5\xA5\xBD \n\xF0\x9F\x98\x80\xC3\xA9\xE3\x80\x80\nlast";
  const std::vector<std::string> expected{"a", "\xE4\xBD\xA0\xE5\xA5\xBD", "\xF0\x9F\x98\x80\xC3\xA9", "last"};
  for (std::size_t at = 0; at <= body.size(); ++at) EXPECT_EQ(split_in_two(body, at), expected) << "split at " << at;

  // Byte by byte, too.
  LineSplitter s;
  std::vector<std::string> lines;
  for (char c : body) s.feed(std::string_view(&c, 1), [&](std::string_view l) { lines.emplace_back(l); });
  s.finish([&](std::string_view l) { lines.emplace_back(l); });
  EXPECT_EQ(lines, expected);
}

TEST(TextDecode, InvalidUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string bytes;
    // E2 82 is a valid start, so it costs one replacement; after ED, A0 is already out of range,
    // so ED A0 80 costs three.
    std::string text;
  } cases[] = {
      {"a\xFF" "b", "a" + kFFFD + "b"},
      {"\xC0\xAF", kFFFD + kFFFD},                      // overlong
      {"\xED\xA0\x80", kFFFD + kFFFD + kFFFD},          // surrogate
      {"\xF0\x80\x80", kFFFD + kFFFD + kFFFD},          // F0 may not go on with 80
      {"\xE2\x82" "x", kFFFD + "x"},                    // cut short by an ASCII byte
      {"\xE2\x82", kFFFD},                              // cut short by the end
      {"\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kestrix::decode_utf8_lossy(c.bytes), c.text);
    // The same whichever way the bytes are split.
    for (std::size_t at = 0; at <= c.bytes.size(); ++at) {
      // For a lone E2 82 only finish can tell that the third byte will not come.
      kestrix::Utf8Decoder d;
      std::string out;
      d.decode(std::string_view(c.bytes).substr(0, at), out);
      d.decode(std::string_view(c.bytes).substr(at), out);
      d.finish(out);
      EXPECT_EQ(out, c.text) << "split at " << at;
    }
  }
}

TEST(TextDecode, WholeBodiesByByteOrderMarkThenCharset) {
  struct Case {
    std::string bytes;
    std::string content_type;
    std::string text;
  } cases[] = {
      {"plain", "", "plain"},
      {"caf\xC3\xA9", "text/plain", "caf\xC3\xA9"},
      {"\xEF\xBB\xBFhi", "text/plain; charset=iso-8859-1", "hi"},  // the mark wins and is dropped
      {std::string("\xFF\xFEh\0i\0", 6), "", "hi"},
      {std::string("\xFE\xFF\0h\0i", 6), "", "hi"},
      {std::string("h\0i\0", 4), "text/plain; charset=utf-16", "hi"},
      {"caf\xE9 \x80", "text/plain; charset=ISO-8859-1", "caf\xC3\xA9 \xE2\x82\xAC"},  // the windows-1252 table
      {"caf\xE9", "text/plain;charset=\"latin1\"", "caf\xC3\xA9"},
      {"\x82\xA0", "text/html; charset=Shift_JIS", "\xE3\x81\x82"},
      {"\xC4\xE3\xBA\xC3", "text/plain; charset=gbk", "\xE4\xBD\xA0\xE5\xA5\xBD"},
      {"\xC1", "text/plain; charset=koi8-r", "\xD0\xB0"},
      {"caf\xE9", "text/plain; charset=no-such-thing", "caf" + kFFFD},
      {"anything", "text/plain; charset=iso-2022-kr", kFFFD},
      {"\x41\xF7", "text/plain; charset=x-user-defined", "A\xEF\x9F\xB7"},
  };
  // UTF-16 bodies are built with an explicit length because they contain zero bytes. An unknown
  // charset falls back to UTF-8, where a final E9 is an unfinished character.
  for (const auto& c : cases) EXPECT_EQ(decode_body_text(c.bytes, c.content_type), c.text) << c.content_type;
}

TEST(TextDecode, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(kestrix::trim_white_space(" \t\r\v\f\xC2\x85\xC2\xA0\xE2\x80\x80\xE2\x80\xA8\xE3\x80\x80x y\xE2\x80\xAF "),
            "x y");
  // Zero-width space and the byte-order mark are not white space.
  EXPECT_EQ(kestrix::trim_white_space("\xE2\x80\x8Bx\xEF\xBB\xBF"), "\xE2\x80\x8Bx\xEF\xBB\xBF");
  EXPECT_EQ(kestrix::trim_white_space(" \r\n "), "");
}
