// The timing verdicts in a results table (the timing_verdict column that
// `wordrt-kit results` fills from wordrt's timing logs), per subject, for
// `wordrt-kit summary`: the counts, a plain sentence, and the drop of the
// trials timed while the machine was busy.
#pragma once
#include <string>
#include <vector>

#include "kit/analysis/summary.h"
#include "kit/base/csv.h"

struct TimingVerdictCounts {
  std::string experiment, subject;
  long trials = 0, ok = 0, contended = 0, delayed = 0, unknown = 0, none = 0;  // none: no log cell
  long dropped = 0;  // by --drop-contended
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
