// Random stimulus files for the agreement tests: mostly good trials with a
// mix of the faults people make (bad numbers, empty lines, odd line ends,
// long texts, end markers, blank lines at the end), and random mode options.
#pragma once
#include <random>
#include <string>
#include <vector>

struct GeneratedFile {
  std::vector<std::string> options;  // wordrt's mode options
  std::string bytes;
};

// One file from seed; the same seed always gives the same file. Texts avoid
// the star '*' and stay within 40 characters unless a long line is planted,
// so a run's fixation star cannot be mistaken for a stimulus.
inline GeneratedFile GenerateStimulusFile(unsigned seed, int maxTrials = 6) {
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto chance = [&](int percent) { return pick(100) < percent; };

  GeneratedFile file;
  bool pairs = false, compound = false;
  switch (pick(5)) {
    case 1: file.options = {"-pairs"}, pairs = true; break;
    case 2: file.options = {"-compound", "-cond", "2", std::to_string(pick(5) - 2)}, compound = true; break;
    case 3: file.options = {"-prime", "0", "-compound"}, pairs = compound = true; break;
    case 4: file.options = {"-multiple"}; break;
    default: break;
  }
  const char* eol = "\r\n";
  int eolKind = pick(100);
  if (eolKind < 6) eol = "\n";
  else if (eolKind < 10) eol = "\r";

  auto word = [&] {
    static const char* words[] = {"house", "blorp", "doghouse", "a big house", "tree ", " lead", "x",
                                  "caf\xC3\xA9", "na\xEFve", "tab\there", "", "  "};
    std::string w = words[pick(12)];
    if (chance(3)) w = std::string(static_cast<size_t>(250 + pick(60)), 'w');
    return w;
  };
  auto number = [&]() -> std::string {
    static const char* good[] = {"0", "1", "-1", "+7", "$1f", "$FFFF", "40000", "12 right hand", "3\tx", "-0"};
    static const char* bad[] = {"3rd", "1.5", "2,0", "-", "$", "2147483648", "x"};
    if (chance(4)) return bad[pick(7)];
    if (chance(70)) return std::to_string(pick(12) - 1);
    return good[pick(10)];
  };

  int trials = pick(maxTrials + 1);
  if (chance(5)) file.bytes = "\xEF\xBB\xBF";
  for (int t = 0; t < trials; ++t) {
    std::vector<std::string> lines;
    lines.push_back(word());
    if (pairs) lines.push_back(word());
    if (compound) {
      lines.push_back(std::to_string(pick(4)));
      lines.push_back(std::to_string(pick(9)));
    }
    for (int k = 0; k < 3; ++k) lines.push_back(number());
    if (chance(3)) lines.insert(lines.begin() + pick(static_cast<int>(lines.size())), "");
    for (size_t k = 0; k < lines.size(); ++k) {
      file.bytes += lines[k];
      bool last = t == trials - 1 && k + 1 == lines.size();
      if (!last || chance(85)) file.bytes += eol;
    }
  }
  if (chance(10)) file.bytes += chance(50) ? "\r\n" : "  \r\n\t\r\n";
  if (chance(8)) file.bytes += chance(50) ? "\x1A" : "\x1A" "more\r\n";
  return file;
}
