// `wordrt-kit results`: results files joined to their items, as one tidy CSV
// table with one row per trial.
#pragma once
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct ResultsTableOptions {
  std::vector<std::string> files;        // results files, in the order given
  std::string subject;                   // overrides the subject from the names
  std::string experiment;                // overrides the experiment from the names
  std::string manifest;                  // one manifest for every file
  std::string manifestFolder;            // where to look for the manifests instead of beside each file
  std::string stimuli;                   // the stimulus file every file ran
  std::vector<std::string> modeOptions;  // wordrt's options, for reading stimuli
  bool keepGoing = false;                // write the valid records despite faults
  bool includeSimulated = false;         // allow simulated runs beside real ones
  bool excel = false;                    // byte order mark first
  // A study's run logs (runlog.csv, runlogs/STATION.csv): each file's
  // session line gives the columns session_start and station (the station
  // that ran it, or its host in a log older than that column), after the
  // fixed ones.
  std::vector<std::string> runLogs;
  // out is a file of the caller's own that it throws away unless the table
  // was written: the rows go there at once, with no temporary copy first.
  bool outIsPending = false;
  std::string tableName;  // the file out becomes, for messages; "" for standard output
  // Called before each file is read, with the files done and in all.
  std::function<void(size_t done, size_t files)> progress;
};

// The table's fixed columns, in order; when a timing log lies beside any of
// the files, timing_verdict, runq_us and cpu_stall_us follow them; then the
// manifests' own columns, then "source".
extern const char* const kResultsColumns[];
extern const int kResultsColumnCount;

struct ResultsTableRun {
  int status = 0;                      // 0, or 1 after any finding
  std::vector<std::string> findings;   // "FILE:LINE:COL: error: text [code]" lines
  std::vector<std::string> notes;      // warnings and counts, for standard error
  long long rows = 0;                  // rows written
  bool written = false;                // the whole table reached out
};

// Reads every results file, joins it to its items and writes the table to
// out (an open stream) when there is no finding, or with keepGoing the valid
// rows of every file. Nothing reaches out when it returns a finding without
// keepGoing: the table is built in a temporary file first (unless
// outIsPending: then out itself is thrown away by the caller).
ResultsTableRun WriteResultsTable(const ResultsTableOptions& options, std::FILE* out);
