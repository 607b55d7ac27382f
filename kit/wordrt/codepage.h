// Text between the kit's UTF-8 and the code page 437 that wordrt's files hold,
// through the C library's iconv.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct Cp437Failure {
  size_t offset = 0;        // byte offset in the input of the character that failed
  std::string character;    // that character as it stands in the input
};

// UTF-8 to code page 437. nullopt when the input is not valid UTF-8 or holds a
// character code page 437 lacks (failure says which and where).
std::optional<std::string> Utf8ToCp437(const std::string& utf8, Cp437Failure& failure);
// Code page 437 to UTF-8; every byte converts (codes below 32 stay as the
// control characters they are in ASCII).
std::string Cp437ToUtf8(const std::string& cp437);
// What the subject sees for these bytes: each code's screen glyph as UTF-8
// (the runner's own glyph table), control codes included.
std::string Cp437Glyphs(const std::string& cp437);
// True when bytes are valid UTF-8 and hold at least one byte above 0x7F.
bool IsUtf8BeyondAscii(const std::string& bytes);
// The length (1 to 4) of the well-formed UTF-8 character at bytes[offset],
// its value in codePoint; 0 when no well-formed character starts there
// (overlong forms and surrogates are not well-formed).
size_t Utf8CharacterLength(const std::string& bytes, size_t offset, uint32_t& codePoint);

// How a file saved as UTF-16 shows itself: by its byte order mark (FF FE for
// little-endian, FE FF for big-endian), or, without one, by the NUL byte
// that stands beside every Latin letter: in the first 512 bytes at least
// four characters, a NUL in nine of ten of the odd (or even) places and in
// none of the others.
enum class Utf16Form { kNone, kLittleEndian, kBigEndian, kLittleEndianUnmarked, kBigEndianUnmarked };
Utf16Form DetectUtf16(const std::string& bytes);
// "UTF-16 (little-endian, with a byte order mark)" and the like.
std::string Utf16FormName(Utf16Form form);
// The text of a file that starts with a UTF-16 byte order mark, as UTF-8
// without the mark. nullopt when it is not well-formed UTF-16 (a surrogate
// without its pair, an odd last byte): failure.offset is the byte offset in
// the input, failure.character a description of what is there.
std::optional<std::string> Utf16ToUtf8(const std::string& bytes, Cp437Failure& failure);
