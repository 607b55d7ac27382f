// The fixes of `wordrt-kit fix`, on bytes in memory.
#include "kit/stimuli/fix.h"

#include "kit/wordrt/codepage.h"

namespace {

// Brings a stimulus file into code page 437 with CR LF line ends, working on a copy and noting
// each change in words. FixStimulusBytes goes in a fixed order: UTF-16 to UTF-8, byte order mark,
// end marker set aside, UTF-8 to code page 437, line ends, blank tail. A step that cannot be done
// returns early with ok not set and a message.
std::string Count(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

FixResult FixStimulusBytes(const std::string& in, bool cp437) {
  FixResult result;
  // The text that failOffset counts in: the input, or its UTF-8 form once UTF-16 has been
  // converted.
  result.failText = in;
  size_t skipped = 0;
  std::string body = in;
  const Utf16Form utf16 = DetectUtf16(in);
  if (utf16 == Utf16Form::kLittleEndianUnmarked || utf16 == Utf16Form::kBigEndianUnmarked) {
    result.failMessage = "the file is " + Utf16FormName(utf16) +
                         ", which fix cannot tell for sure; save it as UTF-8 and fix that";
    result.failCode = "utf16";
    return result;
  }
  if (utf16 != Utf16Form::kNone) {
    Cp437Failure failure;
    auto utf8 = Utf16ToUtf8(in, failure);
    if (!utf8) {
      result.failMessage = "the file is " + Utf16FormName(utf16) + " but not well-formed: " + failure.character +
                           " at byte " + std::to_string(failure.offset);
      result.failCode = "utf16";
      return result;
    }
    body = *utf8;
    result.failText = body;
    cp437 = false;  // the text is Unicode now, whatever the option said
    result.changes.push_back("converted the file from " + Utf16FormName(utf16) + " to UTF-8");
  }
  if (body.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    body.erase(0, 3);
    skipped = 3;
    result.changes.push_back("removed the UTF-8 byte order mark");
  }
  // Everything from the marker on is kept out of the later steps and put back unchanged at the
  // end, so bytes behind it cannot make the conversion fail.
  size_t marker = body.find('\x1A');
  std::string tail = marker == std::string::npos ? "" : body.substr(marker);
  if (marker != std::string::npos) body.erase(marker);

  if (!cp437 && IsUtf8BeyondAscii(body)) {
    Cp437Failure failure;
    auto converted = Utf8ToCp437(body, failure);
    if (!converted) {
      // The mark was erased from body but is still in failText: byte 5 of body is byte 8 there.
      result.failOffset = static_cast<int64_t>(failure.offset + skipped);
      result.failCharacter = failure.character;
      result.failMessage = "'" + failure.character + "' has no code page 437 character";
      result.failCode = "no-cp437";
      return result;
    }
    size_t characters = 0;
    for (char c : body) characters += static_cast<uint8_t>(c) >= 0xC0;  // lead bytes
    body = *converted;
    result.changes.push_back("converted " + Count(characters, "character", "characters") +
                             " from UTF-8 to code page 437");
  }

  std::string lines;
  lines.reserve(body.size() + body.size() / 8);
  size_t lfAlone = 0, crAlone = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r') {
      lines += "\r\n";
      // A complete CR LF is copied as it is and not counted as a change.
      if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
      else ++crAlone;
    } else if (body[i] == '\n') {
      lines += "\r\n";
      ++lfAlone;
    } else {
      lines += body[i];
    }
  }
  if (lfAlone + crAlone > 0) {
    result.changes.push_back("changed " + Count(lfAlone + crAlone, "line end", "line ends") + " to CR LF (" +
                             std::to_string(lfAlone) + " LF alone, " + std::to_string(crAlone) + " CR alone)");
  }

  // Cut after the line end of the last line that holds more than blanks.
  size_t last = lines.size();
  while (last > 0 && static_cast<uint8_t>(lines[last - 1]) <= 0x20) --last;
  size_t cut = last;
  if (cut + 1 < lines.size() && lines.compare(cut, 2, "\r\n") == 0) cut += 2;
  if (cut < lines.size()) {
    size_t removed = 0;
    // Counts the line ends cut off, plus one for an unfinished last line: behind "1\r\n", the rest
    // "\r\n  " counts as two.
    for (size_t i = cut; i < lines.size(); ++i) removed += lines[i] == '\n';
    if (lines.back() != '\n') ++removed;
    result.changes.push_back("removed " + Count(removed, "blank line", "blank lines") + " after the last trial");
    lines.erase(cut);
  }
  result.bytes = lines + tail;
  result.ok = true;
  return result;
}
