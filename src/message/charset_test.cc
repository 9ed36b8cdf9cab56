// The UTF-8 to code page 437 conversion: which files count as UTF-8, and
// what each character becomes.
#include "message/charset.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/cp437.h"

namespace {

// One bad sequence decides for the whole text, wherever it stands: in the last row é has already
// been seen as beyond ASCII, yet the 0xFF after it makes the answer false. ASCII alone and empty
// input are false for another reason, as they hold nothing to convert.
TEST(Charset, WhichFilesAreUtf8) {
  struct Case {
    const char* what;
    // Filled from a literal, so a row's bytes end at the first NUL; a row that needs a zero byte
    // must be built with an explicit length.
    std::string bytes;
    bool converted;
  };
  // The overlong, surrogate and out-of-range rows have well-formed lead and continuation bytes, so
  // only the decoded value rejects them. C0 AF gives 0x2F, below the 0x80 that two bytes must
  // reach; ED A0 80 gives 0xD800; F4 90 80 80 gives 0x110000, one past the last code point.
  const Case cases[] = {
      {"ASCII alone", "Dear John,\r\n", false},
      {"empty", "", false},
      {"two-byte characters", "Caf\xC3\xA9 \xC3\x9F", true},
      {"three- and four-byte characters", "\xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"a code page 437 file (a lone 0x82)", "Caf\x82", false},
      {"a Latin-1 byte", "Caf\xE9 ok", false},
      {"a lone continuation byte", "a\x80z", false},
      {"an overlong slash", "\xC0\xAF", false},
      {"an overlong three-byte form", "\xE0\x80\xAF", false},
      {"an encoded surrogate", "\xED\xA0\x80", false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
      {"a character cut at the end", "ok \xC3", false},
      {"valid then invalid", "\xC3\xA9 \xFF", false},
  };
  for (const Case& c : cases) EXPECT_EQ(message::needs_cp437_conversion(c.bytes), c.converted) << c.what;
}

TEST(Charset, EachCharacterBecomesItsByteOrAQuestionMark) {
  struct Case {
    std::string utf8;
    std::string cp437;
  };
  // In the last row é takes two bytes and becomes 0x82. ED A0 80 then decodes to a surrogate and
  // is refused, so 0xED is kept and the conversion moves on by one byte; A0 and 80 cannot start a
  // character and are kept the same way. The pictures of 0x01 and 0x7F become '?' because the
  // lookup is built from bytes 0x80 to 0xFF only.
  const Case cases[] = {
      {"plain ASCII\r\n", "plain ASCII\r\n"},
      {"\xC3\x87", "\x80"},             // Ç
      {"\xC3\xA9", "\x82"},             // é
      {"\xC3\x9F", "\xE1"},             // ß
      {"\xC2\xBD", "\xAB"},             // ½
      {"\xE2\x96\x91", "\xB0"},         // ░
      {"\xE2\x95\x90", "\xCD"},         // ═
      {"\xE2\x96\xA0", "\xFE"},         // ■
      {"\xC2\xA0", "\xFF"},             // the no-break space is 0xFF
      {"\xE2\x82\xAC", "EUR"},          // € is not in the code page: its nearest text
      {"\xF0\x9F\x98\x80", "?"},        // nor an emoji
      {"\xE2\x98\xBA", "?"},            // ☺ is the picture of 0x01, not a character to store
      {"\xE2\x8C\x82", "?"},            // ⌂ likewise for 0x7F
      {"\xC3\xA9\xED\xA0\x80", "\x82\xED\xA0\x80"},  // what is not UTF-8 stays as it is
  };
  for (const Case& c : cases) EXPECT_EQ(message::utf8_to_cp437(c.utf8), c.cp437) << c.utf8;
}

TEST(Charset, WhatTheCodePageLacksBecomesItsNearestTextAndSaysHow) {
  struct Case {
    const char* what;
    std::string utf8, cp437;
    message::Conversion how;
  };
  using message::Conversion;
  // An empty result still counts as transliterated: the zero-width space takes three bytes and
  // adds nothing, so the output's growth cannot tell how much input was used.
  const Case cases[] = {
      {"right single quote", "\xE2\x80\x99", "'", Conversion::transliterated},
      {"left single quote", "\xE2\x80\x98", "'", Conversion::transliterated},
      {"left double quote", "\xE2\x80\x9C", "\"", Conversion::transliterated},
      {"right double quote", "\xE2\x80\x9D", "\"", Conversion::transliterated},
      {"em dash", "\xE2\x80\x94", "-", Conversion::transliterated},
      {"en dash", "\xE2\x80\x93", "-", Conversion::transliterated},
      {"ellipsis", "\xE2\x80\xA6", "...", Conversion::transliterated},
      {"euro sign", "\xE2\x82\xAC", "EUR", Conversion::transliterated},
      {"A with tilde", "\xC3\x83", "A", Conversion::transliterated},
      {"o with stroke", "\xC3\xB8", "o", Conversion::transliterated},
      {"OE ligature", "\xC5\x92", "OE", Conversion::transliterated},
      {"zero-width space", "\xE2\x80\x8B", "", Conversion::transliterated},
      {"e acute, in the code page", "\xC3\xA9", "\x82", Conversion::exact},
      {"an emoji, nothing fits", "\xF0\x9F\x98\x80", "?", Conversion::replaced},
      {"not UTF-8: kept", "\xFF", "\xFF", Conversion::exact},
  };
  for (const Case& c : cases) {
    std::string out;
    message::Conversion how = message::Conversion::exact;
    // A row holds exactly one character, or one stray byte, so the length returned must cover the
    // whole input.
    EXPECT_EQ(message::cp437_of_utf8(c.utf8, out, how), c.utf8.size()) << c.what;
    EXPECT_EQ(out, c.cp437) << c.what;
    EXPECT_EQ(how, c.how) << c.what;
  }
  // The literal is split before "fine" because a hex escape takes in all hex digits that follow,
  // and the f would become part of \x9C.
  EXPECT_EQ(message::utf8_to_cp437("It\xE2\x80\x99s \xE2\x80\x9C" "fine\xE2\x80\x9D \xE2\x80\x94 5\xE2\x82\xAC\xE2\x80\xA6"),
            "It's \"fine\" - 5EUR...");
}

// The base letter of each Latin letter with a diacritic, the letters code
// page 437 holds kept as its bytes; count: the characters transliterated.
TEST(Charset, EveryLatinLetterWithADiacriticBecomesItsBaseLetterAndCodePageLettersStay) {
  struct Case {
    const char* what;
    std::string utf8, cp437;
    // Counts characters, not output bytes: Þ becomes "Th" but adds one. Characters with a byte of
    // their own and those turned into '?' add nothing.
    int transliterated;
  };
  // These rows are spelled as characters, so the source must be saved and compiled as UTF-8. Case
  // matters to the counts: ó has a code page byte, 0xA2, while Ó has none and becomes O, which
  // adds one.
  const Case cases[] = {
      {"Polish", "Zażółć gęślą jaźń ŻÓŁTY ĄĘŚŹĆŃ", "Zaz\xA2lc gesla jazn Z" "OLTY AESZCN", 17},
      {"Czech", "Dvořák, Čapek, Šťastný, ěščřžýůďňť ĚŮĎŇŤ", "Dvor\xA0k, Capek, Stastn" "y, escrzyudnt EUDNT", 20},
      {"Turkish", "Şişli, Ağrı, İzmir, Iğdır, Çiğdem, Öğün", "Sisli, Agri, Izmir, Igdir, \x80igdem, \x99g\x81n", 9},
      {"Romanian, comma below and the older cedilla", "Și țară, Ţ ş ţ, ăâî ĂÂÎ", "Si tara, T s t, a\x83\x8C AAI", 10},
      {"Hungarian", "Árvíztűrő tükörfúrógép ŐŰ ÍÓÚ", "Arv\xA1zturo t\x81k\x94rf\xA3r\xA2g\x82p OU IOU", 8},
      {"Vietnamese, letters with two marks", "Việt Nam, Đà Nẵng, phở", "Viet Nam, D\x85 Nang, pho", 4},
      {"strokes and hooks without a decomposition", "ł Ł đ Đ ø Ø ħ ƀ ɓ", "l L d D o O h b b", 9},
      {"æ under a mark becomes code page 437's æ", "ǽ Ǣ Ǿ", "\x91 \x92 O", 3},
      {"code page 437 letters keep their byte", "é É ü Ü ñ Ñ ó á í ú ç Ç ä Ä å Å æ Æ ß ÿ ƒ",
       "\x82 \x90 \x81 \x9A \xA4 \xA5 \xA2 \xA0 \xA1 \xA3 \x87 \x80 \x84 \x8E \x86 \x8F \x91 \x92 \xE1 \x98 \x9F", 0},
      {"letters with a spelling of their own", "Þór, Œuvre, ð", "Th\xA2r, OEuvre, d", 3},
      {"a letter with no base", "ŋ", "?", 0},
      {"the sentence of the README", "Zażółć gęślą jaźń, Dvořák, Čapek, Şişli",
       "Zaz\xA2lc gesla jazn, Dvor\xA0k, Capek, Sisli", 12},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message::utf8_to_cp437(c.utf8), c.cp437) << c.what;
    int transliterated = 0;
    std::string out;
    // Walks the text again one character at a time, because utf8_to_cp437 does not hand on how
    // each was converted. The walk ends because a call on non-empty input takes at least one byte.
    for (std::string_view rest = c.utf8; !rest.empty();) {
      message::Conversion how = message::Conversion::exact;
      rest.remove_prefix(message::cp437_of_utf8(rest, out, how));
      transliterated += how == message::Conversion::transliterated;
    }
    EXPECT_EQ(transliterated, c.transliterated) << c.what;
  }
}

TEST(Charset, EveryCharacterOfTheUpperHalfComesBackAsItsByte) {
  // The counter is an int since an 8-bit one would wrap from 0xFF to 0 and the loop would not end.
  for (int b = 0x80; b <= 0xFF; ++b) {
    std::string utf8 = platform::cp437_text(static_cast<std::uint8_t>(b));
    // Also shows that no two bytes share a character: the lookup keeps the first byte it meets for
    // a code point, so the second would come back as the wrong one.
    EXPECT_EQ(message::utf8_to_cp437(utf8), std::string(1, static_cast<char>(b))) << std::hex << b;
    EXPECT_TRUE(message::needs_cp437_conversion(utf8)) << std::hex << b;
  }
}

}  // namespace
