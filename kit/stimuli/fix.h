// The file wordrt needs, made from a stimulus file as an editor saved it:
// CR LF line ends, no byte order mark, UTF-8 (or UTF-16 with its byte order
// mark) text in code page 437, and no blank lines after the last trial.
// Nothing else is changed; what follows an end marker (0x1A) is kept as it
// is.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct FixResult {
  bool ok = false;
  std::string bytes;                 // the fixed file, when ok
  std::vector<std::string> changes;  // what was changed, one sentence each
  // Not ok: what stands in the way, at failOffset in failText (the input, or
  // the UTF-8 text a UTF-16 file holds), and the finding's code.
  int64_t failOffset = 0;
  std::string failText;
  std::string failMessage;
  std::string failCode;
  std::string failCharacter;         // a character code page 437 lacks, as UTF-8 (code "no-cp437")
};

// Fixes in. cp437: the text is code page 437 already, even where it reads as
// UTF-8, so no character is converted. Text that is not valid UTF-8 is taken
// as code page 437 too. UTF-16 is converted when it has its byte order mark
// and refused without one.
FixResult FixStimulusBytes(const std::string& in, bool cp437);
