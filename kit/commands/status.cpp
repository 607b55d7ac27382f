// `wordrt-kit status STUDY`: who has run, from the run log and the results
// files, and which results files the log does not know.
#include <dirent.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "kit/base/sha256.h"
#include "kit/commands/commands.h"
#include "kit/study/runlog.h"
#include "kit/study/study.h"
#include "kit/study/studyrun.h"
#include "kit/wordrt/wordrtfiles.h"

CommandRun SetupStatusCommand(CLI::App& command) {
  auto studyPath = std::make_shared<std::string>();
  command.add_option("STUDY", *studyPath, "the study file, or the folder that holds study.toml")->required();
  return [studyPath] {
    Study study;
    if (!LoadStudyOrReport(*studyPath, study)) return kExitUsage;
    std::vector<RunLogEntry> log;
    std::string error;
    if (!ReadRunLog(RunLogFor(study), log, error)) {
      std::fprintf(stderr, "wordrt-kit status: %s\n", error.c_str());
      return kExitUsage;
    }
    std::map<std::string, RunLogEntry> last;  // each subject's latest session
    for (const RunLogEntry& e : log) last[e.subject] = e;

    int complete = 0, stopped = 0, waiting = 0, unknown = 0;
    std::set<std::string> known;
    std::printf("%-8s %-10s %-7s %s\n", "subject", "state", "trials", "detail");
    for (const std::string& subject : study.subjects) {
      std::string results = ResultsFileFor(study, subject);
      known.insert(results.substr(results.rfind('/') + 1));
      int records = CountResultRecords(results);
      auto entry = last.find(subject);
      if (entry == last.end()) {
        if (records < 0) {
          ++waiting;
          std::printf("%-8s %-10s %-7s\n", subject.c_str(), "not yet", "-");
        } else {
          ++unknown;
          std::printf("%-8s %-10s %-7d %s exists but the run log does not know it\n", subject.c_str(), "UNLOGGED",
                      records, results.c_str());
        }
        continue;
      }
      const RunLogEntry& e = entry->second;
      if (records < 0 && e.resultsSha256Logged && e.resultsSha256.empty()) {
        // wordrt ended before it made a results file (a refusal, no terminal,
        // a program that could not start): the subject can still run.
        ++waiting;
        std::printf("%-8s %-10s %-7s the session on %s ended with status %d before wordrt made a results file\n",
                    subject.c_str(), "not yet", "-", e.startTime.c_str(), e.exitStatus);
      } else if (records < 0) {
        ++unknown;
        std::printf("%-8s %-10s %-7s logged on %s, but %s is missing\n", subject.c_str(), "MISSING", "-",
                    e.startTime.c_str(), results.c_str());
      } else if (e.exitStatus == 0) {
        ++complete;
        std::printf("%-8s %-10s %-7d list %s, %s\n", subject.c_str(), "complete", records, e.list.c_str(),
                    e.startTime.c_str());
      } else {
        ++stopped;
        const char* how = e.exitStatus == 255 ? "break stop" : "error stop";
        std::printf("%-8s %-10s %-7d %s (status %d), list %s, %s\n", subject.c_str(), "stopped", records, how,
                    e.exitStatus, e.list.c_str(), e.startTime.c_str());
      }
      if (records >= 0 && records != e.trialsRecorded) {
        ++unknown;
        std::printf("%-8s %-10s %-7d the log recorded %d trials; the file has changed since\n", subject.c_str(),
                    "CHANGED", records, e.trialsRecorded);
      } else if (records >= 0 && !e.resultsSha256.empty() && Sha256OfFile(results) != e.resultsSha256) {
        ++unknown;
        std::printf("%-8s %-10s %-7d %s differs from the file the session left (its SHA-256 in the run log)\n",
                    subject.c_str(), "CHANGED", records, results.c_str());
      }
    }
    // Results files of this experiment that no allowed subject explains.
    if (DIR* folder = opendir(study.resultsFolder.c_str())) {
      std::string prefix = ResultsFileName(study.name, "");
      while (dirent* item = readdir(folder)) {
        std::string name = item->d_name;
        if (name.compare(0, prefix.size(), prefix) == 0 && known.count(name) == 0) {
          ++unknown;
          std::printf("%-8s %-10s %-7d %s/%s is no subject's the study allows\n", "?", "UNKNOWN",
                      CountResultRecords(study.resultsFolder + "/" + name), study.resultsFolder.c_str(),
                      name.c_str());
        }
      }
      closedir(folder);
    }
    std::printf("\n%d complete, %d stopped, %d not yet run", complete, stopped, waiting);
    if (unknown > 0) std::printf(", %d to look into", unknown);
    std::printf(" (%zu allowed)\n", study.subjects.size());
    return unknown > 0 ? kExitFindings : kExitOk;
  };
}
