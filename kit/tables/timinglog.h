// wordrt's timing log (wordrt -timing FILE) as the kit reads it: the header
// line naming the results file, and per trial its reaction time as recorded,
// the run-queue delay, the CPU stall time and the verdict. A log lies beside
// a results file when it is in the same folder and its header line names
// that file.
#pragma once
#include <map>
#include <string>
#include <vector>

struct TimingLogRow {
  int line = 0;  // where it stands in the log, from 1
  int trial = 0;
  std::string rt, runqUs, cpuStallUs, verdict;
  // The window's (wordrt -display wayland): the frames the prime was shown,
  // where the onset's time came from, the trial's frame verdict (ok, wrong,
  // unknown); empty on the terminal and in logs from before the window.
  std::string primeFrames, onsetSource, frameVerdict;
};

struct TimingLog {
  std::string path;
  std::string resultsName;           // as the header line names it
  std::map<int, TimingLogRow> rows;  // by trial number
};

// The results file's name from a log's first line; "" when the line is no
// wordrt timing log header.
std::string ResultsNameOfTimingHeader(const std::string& firstLine);
// A results file's base name as wordrt's header line shows it: every byte
// that is not visible ASCII as "?".
std::string TimingLogShownName(const std::string& name);

// The logs in the results file's folder whose header names it, as paths
// (folder-relative the way resultsPath is given). folderCache keeps each
// folder's logs (path, named results file) across calls.
std::vector<std::string> TimingLogsBeside(
    const std::string& resultsPath,
    std::map<std::string, std::vector<std::pair<std::string, std::string>>>& folderCache);

// Reads a log whole. False with errorLine and error set when it cannot be
// read, has no header line or column names, or a trial line that does not
// fit them.
bool ReadTimingLog(const std::string& path, TimingLog& log, int& errorLine, std::string& error);

// The verdicts a drop of contended trials drops: "contended" and "delayed"
// (wordrt itself waited, which is worse).
bool IsContendedVerdict(const std::string& verdict);

struct ResultRecord;

// The first record whose trial the log holds with another reaction time
// than the record's, as "trial N has RT ms in the results but RT2 in LOG
// line L"; "" when every trial the log holds agrees.
std::string TimingLogMismatch(const TimingLog& log, const std::vector<ResultRecord>& records, int& recordLine);
// A frame verdict that --drop-frame-errors drops: "wrong".
bool IsFrameError(const std::string& frameVerdict);

// The table's timing cells of a trial, each followed by a comma: the
// verdict, the run-queue delay, the stall time, the prime's frames, the
// onset's source and the frame verdict; empty when the log does not hold
// the trial (or there is no log).
void AppendTimingCells(std::string& out, const TimingLog* log, int trial);
