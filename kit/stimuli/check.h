// The findings of `wordrt-kit check` for one stimulus file: what the bytes
// hold (line ends, byte order mark, UTF-8, end marker) and what wordrt's
// reader makes of them (bad numbers, extra trials, long texts, displays that
// do not fit, compound previews).
#pragma once
#include <string>
#include <vector>

#include "kit/wordrt/findings.h"
#include "kit/wordrt/trialreader.h"

struct CheckOptions {
  bool cp437 = false;  // the file is code page 437 even where it reads as UTF-8
};

// Every finding for bytes (the whole file) and read (the reader's trials over
// the same bytes), in file order.
std::vector<Finding> CheckStimulus(const std::string& bytes, const KitReadResult& read, const CheckOptions& options);

// True when findings hold an error.
bool HasError(const std::vector<Finding>& findings);

// The offset of the end marker 0x1A, or the size: the bytes wordrt can read.
size_t ReadableEnd(const std::string& bytes);

// A text for a finding or a listing: code page 437 bytes as their characters
// in UTF-8, with control codes and the backslash escaped (\t, \xNN, \\).
std::string EscapedText(const std::string& cp437);
