// The study file (study.toml): the items, wordrt's options for the run, the
// lists' settings, the subjects allowed and the study's folders. Loading it
// checks every key before anything runs; a mistake names the key and line.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct StudyFinding {
  int line = 0;    // 1-based; 0 when the finding is about the file as a whole
  int column = 0;  // 1-based
  std::string message;
  std::string code;  // short stable name
};

// One effect of interest: the condition compare against the condition
// against (labels from [analysis.conditions], or codes), optionally only on
// the trials whose column onlyColumn holds onlyValue (e.g. answer=1: words).
//
// In a factorial plan an effect may instead name a term of the one model:
// a factor (its main effect), an interaction ("prime:frequency") or a simple
// effect ("prime at frequency = low"); compare and against are then empty.
struct PlannedEffect {
  std::string name;
  std::string compare, against;
  std::string onlyColumn, onlyValue;  // both empty: every trial of the two conditions
  std::string term;                     // as given; "" for compare/against
  std::vector<std::string> termFactors;  // the term's factors, in the plan's order of factors
  std::string atFactor, atLevel;         // a simple effect's factor held at a level
};

// A factor of a factorial plan ([analysis.factors]): its levels by condition
// codes (prime = {related = [1, 3], unrelated = [2, 4]}) or by the values of
// an items column (frequency = "item column freq").
struct PlannedFactor {
  std::string name;
  std::string column;  // the items column; "" for a factor of conditions
  std::vector<std::string> levels;  // as the plan orders them (a column's: as the items file first has them)
  std::vector<std::vector<std::string>> codes;  // a factor of conditions: each level's condition codes
};

// What a simulated study draws (`power`), when no table gives the sizes.
struct PlannedSizes {
  double muMs = 500, sigmaMs = 50, tauMs = 150;  // ex-Gaussian of the residual time
  double subjectSdMs = 50, itemSdMs = 30;        // random intercepts
  double subjectSlopeSdMs = 10, itemSlopeSdMs = 10;
  double accuracy = 0.95;
};

// The confirmatory analysis, fixed before the first subject: [analysis].
struct AnalysisPlan {
  bool given = false;  // the study file has [analysis]
  std::string item;    // the items column that names an item the same in every list
  std::vector<std::string> trim;  // as `summary --trim` takes them
  double minSubjectAccuracy = 0;  // subjects below it are excluded
  bool excludeAtChance = true;    // and subjects whose accuracy guessing explains
  double minItemAccuracy = 0;     // items below it are excluded
  std::string model = "lmer-log";
  bool accuracy = true;           // also the binomial model of accuracy
  std::string random = "maximal";  // or "intercepts"
  std::vector<std::string> simplify = {"correlations", "item-slope", "subject-slope"};
  double alpha = 0.05;
  bool dropFrameErrors = false;  // trials whose frames were wrong (frame_verdict) left out
  bool dropContended = false;    // trials of busy timing (timing_verdict contended or delayed) left out
  int subjects = 0;  // planned; 0: every allowed identifier
  std::string stopping;
  std::vector<std::pair<std::string, std::string>> conditions;  // code -> label, as given
  std::vector<PlannedEffect> effects;
  PlannedSizes sizes;
  std::vector<PlannedFactor> factors;  // none: every effect its own two-condition model
  double minRt = 0;                    // given: correct times below it are trimmed first (min_rt)
  std::string correction = "none";     // of the simple effects and pairwise contrasts: none, holm, bonferroni
};

// The subjects a station may take without the shared store ([stations]):
// offline stations cannot collide when their blocks do not overlap.
struct StationBlock {
  std::string station;
  std::vector<std::string> subjects;  // as [subjects] writes them, in the block's order
};

// [web]: the browser page of `wordrt-kit web`.
struct WebSettings {
  std::string title;         // the page's title; the study's name when empty
  std::string instructions;  // shown before the start button
  std::string post;          // the results are POSTed here; "" for none
  std::string server;        // "jatos": handed to the study server's API when the page runs in it
};

struct Study {
  std::string folder;      // the folder that holds study.toml (absolute)
  std::string file;        // study.toml's path as given or found
  std::string name;        // the experiment name, at most 5 characters
  std::string items;       // the items file, absolute
  std::vector<std::string> wordrtOptions;  // wordrt's options, without -name/-subject/-input
  std::string wordrt;      // wordrt's path as the file gives it; "" to look beside the kit, then PATH
  int wordrtLine = 0, wordrtColumn = 0;  // where the file gives it (0: it does not)
  bool timingLogs = false;  // the session adds -timing (a timing log beside each results file)
  uint64_t seed = 1;
  int lists = 1;
  std::vector<std::string> maxRun;   // COLUMN=N, as for `lists --max-run`
  std::vector<std::string> minGap;   // COLUMN=N, as for `lists --min-gap`
  std::vector<std::string> subjects;  // every identifier allowed, in order
  // `session STUDY next`: whether a subject who stopped early keeps the list
  // (false: the list is given back for the balance), and the age in hours
  // after which a subject's reservation may be released by hand.
  bool keepStopped = false;
  double reservationHours = 24;
  std::vector<StationBlock> stationBlocks;  // [stations], in the file's order
  std::string stimuliFolder;   // absolute
  std::string resultsFolder;   // absolute
  std::string analysisFolder;  // absolute
  AnalysisPlan plan;
  WebSettings web;
};

// Loads STUDY: a study file, or a folder holding study.toml. Returns false
// with at least one finding when the file cannot be read or holds a mistake
// (unknown key, wrong type, missing items file, an option wordrt does not
// have, an experiment name wordrt would cut, a subject identifier wordrt
// would cut or that repeats another, and in a study shared through git a
// path of the items or a folder that leads out of the study folder, found
// before any file it names is read).
bool LoadStudy(const std::string& studyPath, Study& study, std::vector<StudyFinding>& findings);

// The block of subjects station may take, or nullptr when it has none.
const StationBlock* BlockOf(const Study& study, const std::string& station);
// The station whose block holds subject (as the study writes it); "" when none.
std::string BlockOwner(const Study& study, const std::string& subject);

// Expands "01-40", "7", "a1" into identifiers; a range keeps the width of
// its first bound ("01-10" -> 01 02 ... 10). False when a range is malformed.
bool ExpandSubjectIds(const std::string& entry, std::vector<std::string>& ids);

// The results file wordrt writes for subject: first 5 of the name + "dat.s" +
// first 2 of the subject, in the results folder.
std::string ResultsFileFor(const Study& study, const std::string& subject);

// The identifier as the study writes it for what was typed: the same text,
// or for digits the allowed identifier of the same value ("2" and "002" are
// "02" where the study allows "01-40"); "" when the study allows none.
std::string CanonicalSubject(const Study& study, const std::string& typed);

// The subject's number for the lists' Latin square and file names: its value
// when the identifier is all digits (and not 0), else the largest such value
// plus its place among the other identifiers, so no two subjects share one;
// 0 when the study does not allow it.
int SubjectNumber(const Study& study, const std::string& subject);

// The path of the subject's stimulus file, in the stimuli folder, named as
// `lists --out` names it: NAME-sNN.dat with the subject's number.
std::string StimulusFileFor(const Study& study, const std::string& subject);

// The name of the manifest's copy that a session puts beside the subject's
// results file, where `results` finds it by the subject the results file's
// name carries: the stimulus file's manifest name for a subject of digits
// (NAME-s07.manifest.csv), else the identifier itself (NAME-sa1.manifest.csv,
// whose stimulus file is named by the subject's number).
std::string ManifestBesideResultsFor(const Study& study, const std::string& subject);

// The run log this station appends to: runlogs/STATION.csv in a study
// folder that is a git repository, runlog.csv in one that is not.
std::string RunLogFor(const Study& study);
