// `wordrt-kit summary`: the command line of the summary and its report.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "kit/analysis/summary.h"
#include "kit/analysis/summaryreport.h"
#include "kit/analysis/timingsummary.h"
#include "kit/base/csv.h"
#include "kit/commands/commands.h"

namespace {

struct SummaryOptions {
  std::string table;
  std::string folder = ".";
  std::vector<std::string> trims;
  bool dropContended = false;
};

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

int RunSummary(const SummaryOptions& options) {
  std::string error;
  std::optional<std::vector<TrimRule>> rules = ParseTrimRules(options.trims, error);
  if (!rules) {
    std::fprintf(stderr, "wordrt-kit summary: %s\n", error.c_str());
    return kExitUsage;
  }
  std::ifstream in(options.table, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "wordrt-kit summary: cannot read %s: %s\n", options.table.c_str(), std::strerror(errno));
    return kExitUsage;
  }
  std::string text((std::istreambuf_iterator<char>(in)), {});
  CsvError csvError;
  std::optional<CsvTable> table = ParseCsv(text, csvError);
  // A spreadsheet that saved the table again may have put semicolons between the cells.
  const std::string firstLine = text.substr(0, text.find_first_of("\r\n"));
  if (firstLine.find(';') != std::string::npos && firstLine.find(',') == std::string::npos &&
      firstLine.find('\t') == std::string::npos) {
    std::fprintf(stderr,
                 "%s:1:1: error: the table is separated by semicolons (a spreadsheet saved it so); give the table "
                 "as `wordrt-kit results` wrote it, or save it with commas [csv]\n",
                 options.table.c_str());
    return kExitUsage;
  }
  if (!table) {
    std::fprintf(stderr, "%s:%d:1: error: %s [csv]\n", options.table.c_str(), csvError.line, csvError.message.c_str());
    return kExitUsage;
  }
  std::string().swap(text);  // the parsed table is all that is needed from here
  if (options.dropContended && !HasTimingVerdicts(*table)) {
    std::fprintf(stderr, "wordrt-kit summary: --drop-contended: %s has no timing_verdict column (no timing log was "
                 "joined)\n", options.table.c_str());
    return kExitUsage;
  }
  std::vector<TimingVerdictCounts> timing = CountTimingVerdicts(*table);
  CsvTable droppedForTiming;
  if (options.dropContended) droppedForTiming = DropContendedRows(*table, timing);
  std::optional<Summary> summary = Summarise(*table, *rules, error);
  if (!summary) {
    std::fprintf(stderr, "%s:%s\n", options.table.c_str(), error.c_str());
    return kExitUsage;
  }
  if (mkdir(options.folder.c_str(), 0777) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "wordrt-kit summary: cannot make %s: %s\n", options.folder.c_str(), std::strerror(errno));
    return kExitUsage;
  }
  std::string name = options.table.substr(options.table.find_last_of('/') + 1);
  std::vector<std::pair<std::string, std::string>> files;
  for (const TextTable* t : {&summary->bySubject, &summary->bySubjectCondition, &summary->bySubjectConditionSide,
                             &summary->byCondition, &summary->byItem, &summary->trimmed, &summary->trimCounts}) {
    files.emplace_back(t->name, TableCsv(*t));
  }
  files.emplace_back("report.html", ReportHtml(*summary, name));
  if (!timing.empty()) files.emplace_back("timing_by_subject.csv", TableCsv(TimingTable(timing)));
  if (options.dropContended) {
    std::string dropped = CsvRow(droppedForTiming.header);
    for (const std::vector<std::string>& row : droppedForTiming.rows) dropped += CsvRow(row);
    files.emplace_back("timing_dropped.csv", dropped);
  }
  for (const auto& [file, bytes] : files) {
    std::string path = options.folder + "/" + file;
    if (!WriteFile(path, bytes)) {
      std::fprintf(stderr, "wordrt-kit summary: cannot write %s\n", path.c_str());
      return kExitFindings;
    }
  }
  // The log: what the rules dropped, and who is at chance.
  std::fprintf(stderr, "wordrt-kit summary: %zu trials, trimming %s\n", summary->trials.size(),
               DescribeTrimRules(*rules).c_str());
  std::vector<long> perRule(rules->size(), 0);
  for (const SummaryTrial& t : summary->trials) {
    if (t.dropped >= 0) ++perRule[static_cast<size_t>(t.dropped)];
  }
  for (size_t r = 0; r < rules->size(); ++r) {
    std::fprintf(stderr, "wordrt-kit summary: %s dropped %ld correct trials (per subject and condition in %s)\n",
                 (*rules)[r].name.c_str(), perRule[r], summary->trimCounts.name.c_str());
  }
  for (const SubjectFlag& f : summary->flags) {
    if (f.atChance) {
      std::fprintf(stderr, "wordrt-kit summary: subject %s is at chance (accuracy %.3f, p = %.3g)\n",
                   f.subject.c_str(), f.accuracy, f.pChance);
    }
  }
  for (const TimingVerdictCounts& c : timing) std::fprintf(stderr, "wordrt-kit summary: %s\n", TimingSentence(c).c_str());
  if (summary->simulatedRows > 0) {
    std::fprintf(stderr, "wordrt-kit summary: %lld rows are from simulated runs\n", summary->simulatedRows);
  }
  std::fprintf(stderr, "wordrt-kit summary: wrote %s/report.html and its tables\n", options.folder.c_str());
  return kExitOk;
}

}  // namespace

CommandRun SetupSummaryCommand(CLI::App& command) {
  auto options = std::make_shared<SummaryOptions>();
  command.add_option("TABLE", options->table, "the table of `wordrt-kit results`")->required();
  command.add_option("-o,--output", options->folder, "the folder for report.html and the tables (default: here)");
  command.add_option("--trim", options->trims,
                     "none (the default), abs:LOW:HIGH (keep correct RTs from LOW to HIGH ms), sd:K (drop beyond K "
                     "SD per subject and condition, after the absolute cut); may be given twice or as a,b")
      ->type_name("RULE")
      ->allow_extra_args(false);  // one rule per --trim, so TABLE may follow it
  command.add_flag("--drop-contended", options->dropContended,
                   "leave out the trials that wordrt's timing log marks contended or delayed (timed while the "
                   "machine was busy); they are kept in timing_dropped.csv");
  return [options] { return RunSummary(*options); };
}
