// Small stimulus files, one per finding of `wordrt-kit check`, with what check
// must report for each: "LINE:COL: severity [code]" in file order. Shared by
// the kit's tests and the agreement test against the real wordrt.
#pragma once
#include <string>
#include <vector>

// Pairs the raw bytes of small stimulus files with the findings expected for them under given
// options. A single accessor builds the table once and hands out the same list on each call, so
// tests that loop over it see identical cases. Each entry stands alone, and most change one thing
// in a well-formed trial, which ties a failing name to one rule. An empty findings list is an
// expectation too: such a file must raise nothing.
struct StimulusFixture {
  const char* name;
  // They decide how many lines a trial takes: four without options, five with -pairs (a second
  // text), six with -compound (two lines more before the numbers). They can also change the
  // verdict on equal bytes: utf8 and utf8-as-cp437 hold the same file, but only the one without
  // --cp437 expects an error.
  std::vector<std::string> options;  // wordrt's mode options
  // A std::string rather than a C string, because some files hold NUL bytes. Those entries must
  // pass their length, as binary-nul does with 18, or the text would end at the first NUL.
  std::string bytes;
  std::vector<std::string> findings;
};

inline const std::vector<StimulusFixture>& StimulusFixtures() {
  // Literals are split after some escapes on purpose: "\0" "1" would otherwise read as the octal
  // escape \01, and "\x1A" "blorp" would take the b as a hex digit.
  static const std::vector<StimulusFixture> fixtures = {
      {"clean", {}, "house\r\n1\r\n4\r\n101\r\nblorp\r\n0\r\n2\r\n102\r\n", {}},
      {"no-final-line-end", {}, "house\r\n1\r\n4\r\n101", {}},
      {"end-marker-after-crlf", {}, "house\r\n1\r\n4\r\n101\r\n\x1A", {}},
      {"bad-answer", {}, "house\r\n1\r\n4\r\n101\r\nblorp\r\nx1\r\n2\r\n102\r\n", {"6:1: error [bad-number]"}},
      {"bad-tag-after-text", {}, "house\r\n1\r\n4\r\n 3rd\r\n", {"4:2: error [bad-number]"}},
      {"empty-line-between", {}, "house\r\n1\r\n4\r\n101\r\n\r\nblorp\r\n0\r\n2\r\n102\r\n",
       {"6:1: error [bad-number]"}},
      {"bad-split", {"-compound"}, "doghouse\r\n1\r\n4.5\r\n1\r\n3\r\n201\r\n", {"3:1: error [bad-number]"}},
      {"lf-only", {}, "house\n1\n4\n101\n", {"1:6: error [lf-line-ends]", "5:1: error [incomplete-trial]"}},
      {"mixed", {}, "house\r\n1\n4\r\n101\r\n",
       {"2:2: error [mixed-line-ends]", "3:1: note [text-after-number]", "5:1: error [incomplete-trial]"}},
      {"cr-only", {}, "house\r1\r4\r101\r", {"1:6: warning [cr-line-ends]"}},
      {"bom", {}, "\xEF\xBB\xBFhouse\r\n1\r\n4\r\n101\r\n", {"1:1: error [bom]"}},
      {"utf8", {}, "caf\xC3\xA9\r\n1\r\n4\r\n101\r\n", {"1:4: error [utf8-text]"}},
      // UTF-16 is named alone, with its mark or without it.
      {"utf16-marked", {}, std::string("\xFF\xFEh\0o\0\r\0\n\0" "1\0\r\0\n\0" "4\0\r\0\n\0" "9\0\r\0\n\0", 26),
       {"1:1: error [utf16]"}},
      {"utf16-unmarked", {}, std::string("\0h\0o\0\r\0\n\0" "1\0\r\0\n\0" "4\0\r\0\n\0" "9\0\r\0\n", 24),
       {"1:1: error [utf16]"}},
      // One NUL makes a file binary; one control code in twenty bytes does not.
      {"binary-nul", {}, std::string("ho\0se\r\n1\r\n4\r\n101\r\n", 18),
       {"1:3: error [binary]", "1:3: warning [control-char]"}},
      {"one-control-in-twenty", {}, "hou\x01sed\r\n1\r\n4\r\n101\r\n", {"1:4: warning [control-char]"}},
      {"two-controls-in-twenty", {}, "h\x01u\x01e\r\n1\r\n4\r\n101\r\n",
       {"1:2: error [binary]", "1:2: warning [control-char]"}},
      {"utf8-as-cp437", {"--cp437"}, "caf\xC3\xA9\r\n1\r\n4\r\n101\r\n", {}},
      {"cp437", {}, "caf\x82\r\n1\r\n4\r\n101\r\n", {}},
      {"blank-after-last", {}, "house\r\n1\r\n4\r\n101\r\n\r\n \t\r\n", {"5:1: error [blank-after-last]"}},
      {"blank-before-marker", {}, "house\r\n1\r\n4\r\n101\r\n \x1A", {"5:1: error [blank-after-last]"}},
      {"empty", {}, "", {"1:1: error [no-trials]"}},
      {"only-marker", {}, "\x1A\r\n", {"1:1: error [no-trials]"}},
      {"only-blank-lines", {}, "\r\n\r\n", {"1:1: error [no-trials]"}},
      {"long-text", {}, std::string(300, 'w') + "\r\n1\r\n4\r\n101\r\n",
       {"1:1: warning [wide-display]", "1:256: error [long-text]"}},
      {"wide-display", {}, "x " + std::string(70, 'v') + "\r\n1\r\n4\r\n101\r\n",
       {"1:1: warning [wide-display]"}},
      {"wide-second-word", {"-pairs"}, "a\r\n" + std::string(50, 's') + "\r\n1\r\n4\r\n101\r\n",
       {"2:1: warning [wide-display]"}},
      {"after-marker", {}, "house\r\n1\r\n4\r\n101\r\n\x1A" "blorp\r\n0\r\n2\r\n102\r\n", {"5:1: warning [after-end-marker]"}},
      {"control-char", {}, "ta\tb\r\n1\r\n4\r\n101\r\n", {"1:3: warning [control-char]"}},
      {"compound-type", {"-compound"}, "doghouse\r\n3\r\n4\r\n1\r\n3\r\n201\r\n", {"2:1: warning [compound-type]"}},
      {"split-outside-after-offset", {"-compound", "-cond", "3", "5"}, "doghouse\r\n1\r\n4\r\n1\r\n3\r\n201\r\n",
       {"3:1: warning [split-outside]"}},
      {"split-inside", {"-compound", "-cond", "3", "2"}, "doghouse\r\n2\r\n4\r\n1\r\n3\r\n201\r\n", {}},
      {"text-after-numbers", {"-pairs"}, "doctor\r\nnurse\r\n1 related\r\n5 (list B)\r\n301\r\n",
       {"3:3: note [text-after-number]"}},
      {"number-range", {}, "house\r\n40000\r\n4\r\n$FFFF\r\n", {"2:1: warning [number-range]"}},
      {"long-number", {}, "house\r\n1\r\n4\r\n" + std::string(33, '0') + "7\r\n", {"4:1: warning [long-number]"}},
      {"incomplete", {}, "house\r\n1\r\n", {"3:1: error [incomplete-trial]"}},
  };
  return fixtures;
}
