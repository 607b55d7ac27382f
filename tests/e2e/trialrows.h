// Rows 11 to 14 of a trial as the end-to-end tests see them, step by step:
// the frame a step should show, and the wait for each step in turn.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/ptyharness.h"

// count centred dots (U+00B7).
inline std::string Dots(int count) {
  std::string dots;
  for (int i = 0; i < count; ++i) dots += "\xC2\xB7";
  return dots;
}

// A row as RowTrimmed gives it: text from the 1-based column.
inline std::string At(int column, const std::string& text) {
  return std::string(static_cast<size_t>(column - 1), ' ') + text;
}

// Rows 11 to 14, trimmed, as they stand at one step of a trial.
struct Frame {
  std::string rows[4];
};

// Waits for each frame in order; the first that does not come is a failure
// naming the case, the step, what was expected and what stood there.
inline void ExpectSteps(PtySession& s, const char* what, const std::vector<Frame>& frames) {
  auto shown = [&s] {
    std::string text;
    for (int row = 11; row <= 14; ++row) text += std::to_string(row) + "|" + RowTrimmed(s, row) + "\n";
    return text;
  };
  for (size_t i = 0; i < frames.size(); ++i) {
    const Frame& f = frames[i];
    bool stands = WaitUntil(s, [&] {
      for (int k = 0; k < 4; ++k) {
        if (RowTrimmed(s, 11 + k) != f.rows[k]) return false;
      }
      return true;
    });
    if (!stands) {
      std::string expected;
      for (int k = 0; k < 4; ++k) expected += std::to_string(11 + k) + "|" + f.rows[k] + "\n";
      ADD_FAILURE() << what << ", step " << i + 1 << "\nexpected:\n" << expected << "saw:\n" << shown();
      return;
    }
  }
}
