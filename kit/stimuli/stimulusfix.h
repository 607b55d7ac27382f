// The file wordrt needs, made from a stimulus file as an editor saved it:
// CR LF line ends, no byte order mark, UTF-8 text in code page 437, and no
// blank lines after the last trial. Nothing else is changed; what follows an
// end marker (0x1A) is kept as it is.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct FixResult {
  bool ok = false;
  std::string bytes;                 // the fixed file, when ok
  std::vector<std::string> changes;  // what was changed, one sentence each
  int64_t failOffset = 0;            // not ok: the input offset of the character code page 437 lacks
  std::string failCharacter;         // that character, as UTF-8
};

// Fixes in. cp437: the text is code page 437 already, even where it reads as
// UTF-8, so no character is converted. Text that is not valid UTF-8 is taken
// as code page 437 too.
FixResult FixStimulusBytes(const std::string& in, bool cp437);
