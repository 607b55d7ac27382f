// The self-test's report from made-up measurements: the count of trials the
// machine delayed over the same base as its share, and a verdict that blames
// wordrt only where its own share shows above a quiet machine's noise.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kit/selftest/report.h"

namespace {

using rtmeasure::ProgramResult;

// n trials of a program whose error is base ms, with spikeMs more in every
// spikeEvery-th trial (0: none), and the harness away in the trials given.
ProgramResult Program(const std::string& label, int n, double base, int spikeEvery, double spikeMs,
                      const std::set<int>& disturbed = {}) {
  ProgramResult p;
  p.label = label;
  for (int i = 0; i < n; ++i) {
    p.error.push_back(base + (spikeEvery > 0 && i % spikeEvery == 0 ? spikeMs : 0));
    p.excess.push_back(0);
    p.rateShare.push_back(0);
    p.blindMs.push_back(disturbed.count(i) != 0 ? 1.0 : 0.0);
  }
  return p;
}

std::set<int> Range(int from, int to) {
  std::set<int> s;
  for (int i = from; i < to; ++i) s.insert(i);
  return s;
}

// The report as one line per paragraph: the wrapping undone.
std::string Unwrapped(std::string text) {
  for (size_t at = text.find("\n  "); at != std::string::npos; at = text.find("\n  ", at)) text.replace(at, 3, " ");
  return text;
}

TEST(SelftestReport, VerdictAndTheCountOfDelayedTrials) {
  struct Case {
    const char* what;
    ProgramResult wordrt, floor;
    const char* delayedLine;  // the end of the line of trials the machine delayed
    const char* verdict;
  };
  const Case cases[] = {
      {"quiet, no own share", Program("wordrt", 100, 1.02, 0, 0), Program("floor", 100, 1.0, 0, 0),
       "either in 0 of 100 trials (0.0%); 0 more trials left out", "verdict: good."},
      // wordrt delayed in trials the test could not time for the floor: not
      // counted, since those trials are not judged.
      {"delays only where the other was not judged", Program("wordrt", 100, 1.0, 4, 3.0),
       Program("floor", 100, 1.0, 0, 0, [] {
         std::set<int> s;
         for (int i = 0; i < 100; i += 4) s.insert(i);
         return s;
       }()),
       "wordrt in 0, the floor in 0, either in 0 of 75 trials (0.0%); 25 more trials left out", "verdict: good."},
      // Each program's count over the judged trials, as the union's: wordrt
      // delayed in 25 trials, the floor in 25 others, half of each where the
      // test was held up for the other.
      {"each delayed, half of it where the other was not judged", Program("wordrt", 100, 1.0, 4, 3.0, Range(50, 75)),
       Program("floor", 100, 1.0, 0, 0, Range(0, 25)),
       "wordrt in 12, the floor in 0, either in 12 of 50 trials (24.0%); 50 more trials left out",
       "verdict: cannot tell"},
      {"busy, wordrt below the floor", Program("wordrt", 100, 0.6, 10, 5.0), Program("floor", 100, 1.0, 10, 5.0),
       "wordrt in 10, the floor in 10, either in 10 of 100 trials (10.0%)", "verdict: wordrt itself is fine here, but the machine held"},
      {"busy, wordrt above the floor", Program("wordrt", 100, 1.4, 10, 5.0), Program("floor", 100, 1.0, 10, 5.0),
       "either in 10 of 100 trials (10.0%)", "verdict: cannot tell wordrt's own share from the machine's delays"},
      {"quiet, wordrt above the floor", Program("wordrt", 100, 1.4, 0, 0), Program("floor", 100, 1.0, 0, 0),
       "either in 0 of 100 trials (0.0%)", "verdict: wordrt's own share of the error is larger than expected"},
      {"too few judged", Program("wordrt", 100, 1.0, 0, 0), Program("floor", 100, 1.0, 0, 0, Range(0, 70)),
       "either in 0 of 30 trials (0.0%); 70 more trials left out",
       "verdict: cannot judge. The test itself was held up so often that it timed only 30 of 100 trials "
       "undisturbed (at least 50 are needed)"},
  };
  for (const Case& c : cases) {
    rtmeasure::RunResult run;
    run.programs = {c.wordrt, c.floor};
    const std::string report = Unwrapped(SelftestReport(run, 100));
    EXPECT_NE(report.find(std::string(c.delayedLine)), std::string::npos) << c.what << "\n" << report;
    EXPECT_NE(report.find(std::string("\n") + c.verdict), std::string::npos) << c.what << "\n" << report;
  }
}

}  // namespace
