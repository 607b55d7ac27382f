// The timing verdicts in a results table (the timing_verdict column that
// `wordrt-kit results` fills from wordrt's timing logs), per subject, for
// `wordrt-kit summary`: the counts, a plain sentence, and the drop of the
// trials timed while the machine was busy.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kit/tables/summary.h"
#include "kit/base/csv.h"

struct TimingVerdictCounts {
  std::string experiment, subject;
  long trials = 0, ok = 0, contended = 0, delayed = 0, unknown = 0, none = 0;  // none: no log cell
  long dropped = 0;  // by --drop-contended
};

// The counts built row by row, for a table read as a stream.
class TimingVerdictTally {
 public:
  // Counts one row's verdict for its experiment and subject. True when the
  // verdict is contended or delayed; with drop, such a row counts as dropped.
  bool Add(std::string_view experiment, std::string_view subject, std::string_view verdict, bool drop);
  // Per experiment and subject, in the order they first appear.
  std::vector<TimingVerdictCounts> counts;

 private:
  std::unordered_map<std::string, size_t> index_;  // experiment, 0x1F, subject
  size_t last_ = SIZE_MAX;
};

// True when the table has a timing_verdict column.
bool HasTimingVerdicts(const CsvTable& table);
// Per experiment and subject, in the order they first appear.
std::vector<TimingVerdictCounts> CountTimingVerdicts(const CsvTable& table);
// Takes the rows whose verdict is contended or delayed out of table and
// returns them (with the table's header), counting each in counts.
CsvTable DropContendedRows(CsvTable& table, std::vector<TimingVerdictCounts>& counts);
// What the verdicts of one subject say, in one sentence.
std::string TimingSentence(const TimingVerdictCounts& counts);
// The counts as the table timing_by_subject.csv.
TextTable TimingTable(const std::vector<TimingVerdictCounts>& counts);
