/*
 * Turns raw response bytes into UTF-8 text, either chunk by chunk or as a whole body. For a whole
 * body, a byte-order mark or a charset label picks the encoding, and the bytes then go to the
 * UTF-8 decoder, the UTF-16 decoder, a one-line mapping or iconv. The chunked decoder keeps the
 * bytes of a split character in held_ between calls, so finish has to follow the last chunk or
 * that fragment is lost. Trimming works on the decoded text and relies on it being valid UTF-8.
 */
#include "text_decode.hpp"

#include "../shell/ascii.hpp"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <algorithm>

namespace kestrix {

namespace {

// U+FFFD as its three UTF-8 bytes, so one bad input byte can become three output bytes.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Writes one to four bytes depending on the size of cp; for example 0x20AC becomes E2 82 AC.
// Surrogates and values above 0x10FFFF are not checked for, so callers must pass real characters.
void append_code_point(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes in; returns how many bytes at its end form an incomplete but so far
// valid character (those bytes are not decoded). Each invalid sequence, cut
// at the first byte that cannot continue it, becomes one U+FFFD.
std::size_t decode_utf8(std::string_view in, std::string& out) {
  // Read as unsigned, because plain char may be signed and the range tests below would then fail
  // for bytes from 0x80 up.
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  std::size_t i = 0;
  // Enough for valid input, which is copied byte for byte; only replacements can make out grow
  // past this.
  out.reserve(out.size() + n);
  while (i < n) {
    // Runs of ASCII are copied as they are.
    std::size_t ascii = i;
    while (ascii < n && p[ascii] < 0x80) ++ascii;
    if (ascii > i) {
      out.append(in.data() + i, ascii - i);
      i = ascii;
      if (i == n) break;
    }
    const unsigned char b = p[i];
    int need = 0;
    // The allowed range of the first continuation byte; later ones may be anything from 0x80 to
    // 0xBF. The narrower limits set below shut out overlong forms (after E0 and F0), surrogates
    // (after ED) and values above U+10FFFF (after F4).
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      // A stray continuation byte, C0, C1 or F5 to FF cannot start a character, so each is
      // replaced by itself.
      out.append(kReplacement);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool bad = false;
    for (int k = 0; k < need; ++k, ++j) {
      // Tested before p[j] is read. All bytes from i on were acceptable so far: a chunk ending in
      // E2 82 returns 2.
      if (j == n) return n - i;  // incomplete: held for the next chunk
      const unsigned char c = p[j];
      if (c < (k == 0 ? lo : 0x80) || c > (k == 0 ? hi : 0xBF)) {
        bad = true;
        break;
      }
    }
    if (bad) {
      out.append(kReplacement);
      // j is at least i + 1 here, so the loop moves on. With E2 82 41 the first two bytes give a
      // single U+FFFD and 41 is then read as "A".
      i = j;  // the byte that broke the sequence starts over
    } else {
      // A valid sequence is already in the output encoding, so its bytes are copied without
      // working out the code point.
      out.append(in.data() + i, j - i);
      i = j;
    }
  }
  return 0;
}

// The characters with Unicode's White_Space property. The zero-width space U+200B and the
// byte-order mark U+FEFF are not among them, so trimming leaves those in place.
bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// The code point that starts at s[i] of valid UTF-8, and its length.
std::uint32_t code_point_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The low six bits of the byte k places after the lead byte; the size tests below must pass
  // before it is called.
  auto cont = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  if (b < 0x80) {
    len = 1;
    return b;
  }
  if (b < 0xE0 && i + 1 < s.size()) {
    len = 2;
    return ((b & 0x1F) << 6) | cont(1);
  }
  if (b < 0xF0 && i + 2 < s.size()) {
    len = 3;
    return ((b & 0x0F) << 12) | (cont(1) << 6) | cont(2);
  }
  if (i + 3 < s.size()) {
    len = 4;
    return ((b & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
  }
  // Reached when the text ends before the sequence does. A length of 1 keeps a caller that steps
  // by len moving and inside the text.
  len = 1;
  return 0xFFFD;
}

// ---- the Encoding Standard's labels -----------------------------------------------

struct Label {
  // In lower case, since the lookup lowers its input and then compares exactly; an entry with a
  // capital would never match.
  const char* label;
  // Either a name that decode_body_text compares for and handles itself, or one that is handed to
  // iconv_open, so its spelling matters in both cases.
  const char* encoding;
};

// Every label browsers know, with the encoding it names.
constexpr Label kLabels[] = {
    {"unicode-1-1-utf-8", "UTF-8"}, {"unicode11utf8", "UTF-8"}, {"unicode20utf8", "UTF-8"}, {"utf-8", "UTF-8"},
    {"utf8", "UTF-8"}, {"x-unicode20utf8", "UTF-8"},
    {"866", "IBM866"}, {"cp866", "IBM866"}, {"csibm866", "IBM866"}, {"ibm866", "IBM866"},
    {"csisolatin2", "ISO-8859-2"}, {"iso-8859-2", "ISO-8859-2"}, {"iso-ir-101", "ISO-8859-2"},
    {"iso8859-2", "ISO-8859-2"}, {"iso88592", "ISO-8859-2"}, {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"}, {"l2", "ISO-8859-2"}, {"latin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"}, {"iso-8859-3", "ISO-8859-3"}, {"iso-ir-109", "ISO-8859-3"},
    {"iso8859-3", "ISO-8859-3"}, {"iso88593", "ISO-8859-3"}, {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"}, {"l3", "ISO-8859-3"}, {"latin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"}, {"iso-8859-4", "ISO-8859-4"}, {"iso-ir-110", "ISO-8859-4"},
    {"iso8859-4", "ISO-8859-4"}, {"iso88594", "ISO-8859-4"}, {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"}, {"l4", "ISO-8859-4"}, {"latin4", "ISO-8859-4"},
    {"csisolatincyrillic", "ISO-8859-5"}, {"cyrillic", "ISO-8859-5"}, {"iso-8859-5", "ISO-8859-5"},
    {"iso-ir-144", "ISO-8859-5"}, {"iso8859-5", "ISO-8859-5"}, {"iso88595", "ISO-8859-5"},
    {"iso_8859-5", "ISO-8859-5"}, {"iso_8859-5:1988", "ISO-8859-5"},
    {"arabic", "ISO-8859-6"}, {"asmo-708", "ISO-8859-6"}, {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"}, {"csisolatinarabic", "ISO-8859-6"}, {"ecma-114", "ISO-8859-6"},
    {"iso-8859-6", "ISO-8859-6"}, {"iso-8859-6-e", "ISO-8859-6"}, {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-ir-127", "ISO-8859-6"}, {"iso8859-6", "ISO-8859-6"}, {"iso88596", "ISO-8859-6"},
    {"iso_8859-6", "ISO-8859-6"}, {"iso_8859-6:1987", "ISO-8859-6"},
    {"csisolatingreek", "ISO-8859-7"}, {"ecma-118", "ISO-8859-7"}, {"elot_928", "ISO-8859-7"},
    {"greek", "ISO-8859-7"}, {"greek8", "ISO-8859-7"}, {"iso-8859-7", "ISO-8859-7"}, {"iso-ir-126", "ISO-8859-7"},
    {"iso8859-7", "ISO-8859-7"}, {"iso88597", "ISO-8859-7"}, {"iso_8859-7", "ISO-8859-7"},
    {"iso_8859-7:1987", "ISO-8859-7"}, {"sun_eu_greek", "ISO-8859-7"},
    {"csiso88598e", "ISO-8859-8"}, {"csisolatinhebrew", "ISO-8859-8"}, {"hebrew", "ISO-8859-8"},
    {"iso-8859-8", "ISO-8859-8"}, {"iso-8859-8-e", "ISO-8859-8"}, {"iso-ir-138", "ISO-8859-8"},
    {"iso8859-8", "ISO-8859-8"}, {"iso88598", "ISO-8859-8"}, {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"}, {"visual", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8"}, {"iso-8859-8-i", "ISO-8859-8"}, {"logical", "ISO-8859-8"},
    {"csisolatin6", "ISO-8859-10"}, {"iso-8859-10", "ISO-8859-10"}, {"iso-ir-157", "ISO-8859-10"},
    {"iso8859-10", "ISO-8859-10"}, {"iso885910", "ISO-8859-10"}, {"l6", "ISO-8859-10"}, {"latin6", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"}, {"iso8859-13", "ISO-8859-13"}, {"iso885913", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"}, {"iso8859-14", "ISO-8859-14"}, {"iso885914", "ISO-8859-14"},
    {"csisolatin9", "ISO-8859-15"}, {"iso-8859-15", "ISO-8859-15"}, {"iso8859-15", "ISO-8859-15"},
    {"iso885915", "ISO-8859-15"}, {"iso_8859-15", "ISO-8859-15"}, {"l9", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"cskoi8r", "KOI8-R"}, {"koi", "KOI8-R"}, {"koi8", "KOI8-R"}, {"koi8-r", "KOI8-R"}, {"koi8_r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"}, {"koi8-u", "KOI8-U"},
    {"csmacintosh", "MACINTOSH"}, {"mac", "MACINTOSH"}, {"macintosh", "MACINTOSH"}, {"x-mac-roman", "MACINTOSH"},
    {"dos-874", "CP874"}, {"iso-8859-11", "CP874"}, {"iso8859-11", "CP874"}, {"iso885911", "CP874"},
    {"tis-620", "CP874"}, {"windows-874", "CP874"},
    {"cp1250", "CP1250"}, {"windows-1250", "CP1250"}, {"x-cp1250", "CP1250"},
    {"cp1251", "CP1251"}, {"windows-1251", "CP1251"}, {"x-cp1251", "CP1251"},
    {"ansi_x3.4-1968", "CP1252"}, {"ascii", "CP1252"}, {"cp1252", "CP1252"}, {"cp819", "CP1252"},
    {"csisolatin1", "CP1252"}, {"ibm819", "CP1252"}, {"iso-8859-1", "CP1252"}, {"iso-ir-100", "CP1252"},
    {"iso8859-1", "CP1252"}, {"iso88591", "CP1252"}, {"iso_8859-1", "CP1252"}, {"iso_8859-1:1987", "CP1252"},
    {"l1", "CP1252"}, {"latin1", "CP1252"}, {"us-ascii", "CP1252"}, {"windows-1252", "CP1252"},
    {"x-cp1252", "CP1252"},
    {"cp1253", "CP1253"}, {"windows-1253", "CP1253"}, {"x-cp1253", "CP1253"},
    {"cp1254", "CP1254"}, {"csisolatin5", "CP1254"}, {"iso-8859-9", "CP1254"}, {"iso-ir-148", "CP1254"},
    {"iso8859-9", "CP1254"}, {"iso88599", "CP1254"}, {"iso_8859-9", "CP1254"}, {"iso_8859-9:1989", "CP1254"},
    {"l5", "CP1254"}, {"latin5", "CP1254"}, {"windows-1254", "CP1254"}, {"x-cp1254", "CP1254"},
    {"cp1255", "CP1255"}, {"windows-1255", "CP1255"}, {"x-cp1255", "CP1255"},
    {"cp1256", "CP1256"}, {"windows-1256", "CP1256"}, {"x-cp1256", "CP1256"},
    {"cp1257", "CP1257"}, {"windows-1257", "CP1257"}, {"x-cp1257", "CP1257"},
    {"cp1258", "CP1258"}, {"windows-1258", "CP1258"}, {"x-cp1258", "CP1258"},
    {"x-mac-cyrillic", "MAC-CYRILLIC"}, {"x-mac-ukrainian", "MAC-CYRILLIC"},
    // The GBK decoder is the gb18030 decoder.
    {"chinese", "GB18030"}, {"csgb2312", "GB18030"}, {"csiso58gb231280", "GB18030"}, {"gb2312", "GB18030"},
    {"gb_2312", "GB18030"}, {"gb_2312-80", "GB18030"}, {"gbk", "GB18030"}, {"iso-ir-58", "GB18030"},
    {"x-gbk", "GB18030"}, {"gb18030", "GB18030"},
    {"big5", "BIG5-HKSCS"}, {"big5-hkscs", "BIG5-HKSCS"}, {"cn-big5", "BIG5-HKSCS"}, {"csbig5", "BIG5-HKSCS"},
    {"x-x-big5", "BIG5-HKSCS"},
    {"cseucpkdfmtjapanese", "EUC-JP"}, {"euc-jp", "EUC-JP"}, {"x-euc-jp", "EUC-JP"},
    {"csiso2022jp", "ISO-2022-JP"}, {"iso-2022-jp", "ISO-2022-JP"},
    {"csshiftjis", "CP932"}, {"ms932", "CP932"}, {"ms_kanji", "CP932"}, {"shift-jis", "CP932"},
    {"shift_jis", "CP932"}, {"sjis", "CP932"}, {"windows-31j", "CP932"}, {"x-sjis", "CP932"},
    {"cseuckr", "CP949"}, {"csksc56011987", "CP949"}, {"euc-kr", "CP949"}, {"iso-ir-149", "CP949"},
    {"korean", "CP949"}, {"ks_c_5601-1987", "CP949"}, {"ks_c_5601-1989", "CP949"}, {"ksc5601", "CP949"},
    {"ksc_5601", "CP949"}, {"windows-949", "CP949"},
    // Encodings that are unsafe to decode: the whole body is one U+FFFD.
    {"csiso2022kr", "replacement"}, {"hz-gb-2312", "replacement"}, {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"}, {"iso-2022-kr", "replacement"}, {"replacement", "replacement"},
    {"unicodefffe", "UTF-16BE"}, {"utf-16be", "UTF-16BE"},
    {"csunicode", "UTF-16LE"}, {"iso-10646-ucs-2", "UTF-16LE"}, {"ucs-2", "UTF-16LE"}, {"unicode", "UTF-16LE"},
    {"unicodefeff", "UTF-16LE"}, {"utf-16", "UTF-16LE"}, {"utf-16le", "UTF-16LE"},
    {"x-user-defined", "x-user-defined"},
};

// Vertical tab is not in this set, unlike in is_white_space, which serves decoded text rather than
// header values.
bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Returns a view into the same characters, so the result lasts only as long as the storage behind
// s.
std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

using shell::ascii::lower;

const char* encoding_for_label(std::string_view label) {
  // Surrounding blanks and letter case do not count: " Latin1 " finds the entry "latin1".
  std::string l = lower(trim_ascii(label));
  for (const auto& e : kLabels)
    if (l == e.label) return e.encoding;
  // Also the result for an empty label, that is, for a Content-Type without a charset.
  return nullptr;
}

// The charset parameter of a Content-Type value, unquoted; empty if none.
std::string charset_of(std::string_view content_type) {
  std::size_t semi = content_type.find(';');
  while (semi != std::string_view::npos) {
    std::string_view rest = content_type.substr(semi + 1);
    std::size_t next = rest.find(';');
    // When no further ';' follows, next is npos and substr takes everything up to the end.
    std::string_view param = trim_ascii(rest.substr(0, next));
    std::size_t eq = param.find('=');
    if (eq != std::string_view::npos && lower(trim_ascii(param.substr(0, eq))) == "charset") {
      std::string_view value = trim_ascii(param.substr(eq + 1));
      // Quotes go only as a pair; the size test keeps a lone '"' from being taken for both the
      // opening and the closing one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      // The first charset parameter decides, even when its value is empty or unknown.
      return std::string(value);
    }
    // next counts from the start of rest, which lies one past semi. In "a/b;x=1;charset=utf-8"
    // semi goes from 3 to 3 + 1 + 3 = 7, the second ';'.
    semi = next == std::string_view::npos ? next : semi + 1 + next;
  }
  return {};
}

// Joins surrogate pairs and replaces each unpaired surrogate with U+FFFD. It does not look for a
// byte-order mark; the caller has removed the one that chose this encoding.
std::string decode_utf16(std::string_view in, bool big_endian) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  std::size_t i = 0;
  // Reads two bytes at k, so k + 1 must lie inside the input; both callers below test that first.
  auto unit = [&](std::size_t k) -> std::uint32_t {
    return big_endian ? (p[k] << 8) | p[k + 1] : (p[k + 1] << 8) | p[k];
  };
  while (i + 1 < in.size()) {
    std::uint32_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < in.size()) {
        std::uint32_t low = unit(i);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          i += 2;
          // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          append_code_point(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
          continue;
        }
      }
      // The unit after a lone high surrogate has not been consumed, so the next pass decodes it in
      // its own right.
      out.append(kReplacement);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      out.append(kReplacement);
    } else {
      append_code_point(out, u);
    }
  }
  if (i < in.size()) out.append(kReplacement);  // an odd byte at the end
  return out;
}

std::string decode_with_iconv(std::string_view in, const char* encoding) {
  iconv_t cd = iconv_open("UTF-8", encoding);
  // iconv does not know this encoding on the running system, so the bytes are read as UTF-8 and
  // the caller still gets text.
  if (cd == reinterpret_cast<iconv_t>(-1)) return decode_utf8_lossy(in);
  std::string out;
  char buf[4096];
  // iconv's signature wants a non-const pointer, though it only advances src and does not write to
  // the input.
  char* src = const_cast<char*>(in.data());
  std::size_t left = in.size();
  for (;;) {
    char* dst = buf;
    std::size_t room = sizeof buf;
    std::size_t r = iconv(cd, &src, &left, &dst, &room);
    // Done before the result is looked at, because iconv may have converted part of the input into
    // buf before it stopped with an error.
    out.append(buf, static_cast<std::size_t>(dst - buf));
    if (r != static_cast<std::size_t>(-1)) break;
    // The output buffer is full. src and left already point past what was converted, so the next
    // round carries on from there with an empty buffer.
    if (errno == E2BIG) continue;
    out.append(kReplacement);
    // After an invalid sequence (EILSEQ) one byte is skipped and decoding resumes at the next; any
    // other error, such as a character cut off at the end, stops after one U+FFFD.
    if (errno != EILSEQ || left == 0) break;  // an incomplete sequence ends the input
    ++src;
    --left;
  }
  char* dst = buf;
  std::size_t room = sizeof buf;
  // A null input makes iconv write out what it still holds back; some converters keep a character
  // until they have seen the next one, and without this call it would be missing at the end.
  iconv(cd, nullptr, nullptr, &dst, &room);
  out.append(buf, static_cast<std::size_t>(dst - buf));
  iconv_close(cd);
  return out;
}

}  // namespace

// Decodes what is complete and keeps the incomplete tail, at most three bytes, in held_ for the
// next call.
void Utf8Decoder::decode(std::string_view bytes, std::string& out) {
  if (held_.empty()) {
    std::size_t rest = decode_utf8(bytes, out);
    // rest is 0 when the chunk ends on a whole character, which leaves held_ empty and the next
    // call on this copy-free path.
    held_.assign(bytes.substr(bytes.size() - rest));
    return;
  }
  // A character began in the previous chunk; it is decoded together with
  // this chunk (a copy, but only when a character was split).
  std::string joined = std::move(held_);
  joined.append(bytes);
  // rest counts from the end of joined, not of bytes, since a tiny chunk may still not complete
  // the character: E2, then 82, holds both bytes until AC arrives.
  std::size_t rest = decode_utf8(joined, out);
  held_.assign(joined, joined.size() - rest, rest);
}

// Writes one U+FFFD however many bytes were held, and empties held_ so that the decoder can start
// on new input.
void Utf8Decoder::finish(std::string& out) {
  if (!held_.empty()) out.append(kReplacement);
  held_.clear();
}

std::string decode_utf8_lossy(std::string_view bytes) {
  Utf8Decoder d;
  std::string out;
  // Both steps are needed: decode alone would silently drop a character cut off at the end.
  d.decode(bytes, out);
  d.finish(out);
  return out;
}

// Returns a view into text, empty when all of it is white space. Steps by whole characters, so a
// multi-byte character is never cut in half.
std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len;
    if (!is_white_space(code_point_at(text, begin, len))) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Backs up over continuation bytes (10xxxxxx) to the lead byte of the last character; begin is
    // the limit, so the two scans cannot cross.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t len;
    if (!is_white_space(code_point_at(text, start, len))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string decode_body_text(std::string_view bytes, std::string_view content_type) {
  const char* encoding = nullptr;
  // substr cuts the length to what is there, so bodies shorter than a mark need no check of their
  // own. The mark is removed and does not show up in the text.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    encoding = "UTF-8";
    bytes.remove_prefix(3);
  } else if (bytes.substr(0, 2) == "\xFE\xFF") {
    encoding = "UTF-16BE";
    bytes.remove_prefix(2);
  } else if (bytes.substr(0, 2) == "\xFF\xFE") {
    encoding = "UTF-16LE";
    bytes.remove_prefix(2);
  } else {
    // The charset string is a temporary, but the pointer returned is to a literal in kLabels and
    // stays valid.
    encoding = encoding_for_label(charset_of(content_type));
    if (!encoding) encoding = "UTF-8";
  }
  std::string_view enc = encoding;
  if (enc == "UTF-8") return decode_utf8_lossy(bytes);
  if (enc == "UTF-16BE") return decode_utf16(bytes, true);
  if (enc == "UTF-16LE") return decode_utf16(bytes, false);
  // An empty body stays empty; any other gives a single U+FFFD, whatever its length.
  if (enc == "replacement") return bytes.empty() ? std::string() : std::string(kReplacement);
  if (enc == "x-user-defined") {
    std::string out;
    // ASCII stays as it is and the upper half moves to the private use area: 0x80 becomes U+F780
    // and 0xFF becomes U+F7FF.
    for (unsigned char c : bytes) append_code_point(out, c < 0x80 ? c : 0xF780 + (c - 0x80));
    return out;
  }
  return decode_with_iconv(bytes, encoding);
}

}  // namespace kestrix
