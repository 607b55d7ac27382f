// The browser run's command line and its handed-over record.
#include "kit/study/webrun.h"

#include <cstdint>
#include <set>

#include "kit/base/file.h"
#include "kit/study/studyhistory.h"
#include "kit/study/studyrun.h"

// Makes the arguments for a browser run and reads back the text record such a run hands over.
// WebRunArguments derives them from the session's own command line, and both the export and the
// import call it, so the two agree on the timing log's name. ParseWebRun reads the record line by
// line as "key value", starting with this mark, and stops at the first fault with a reason. It
// checks only the record's form; whether the study, subject and files belong together is for the
// caller to compare.
const char* const kWebRunMark = "# wordrt web run";

namespace {

// The characters wordrt keeps of a file name.
constexpr size_t kFileNameKept = 79;

int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Strict base64: groups of four, '=' only as the last one or two.
bool DecodeBase64(const std::string& text, std::string& bytes) {
  // An empty text passes and gives no bytes, so a file of length zero can be handed over.
  if (text.size() % 4 != 0) return false;
  bytes.clear();
  for (size_t at = 0; at < text.size(); at += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const unsigned char c = static_cast<unsigned char>(text[at + k]);
      if (c == '=' && at + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      // Once a '=' has been seen only another may follow, so "TW=E" is refused.
      if (pad > 0) return false;
      v[k] = Base64Value(c);
      if (v[k] < 0) return false;
    }
    // Four 6-bit values make 24 bits, and each '=' drops one byte from the end: "TWE=" is 19, 22,
    // 4, 0, which is 0x4D6100, and gives the two bytes "Ma".
    const uint32_t group = static_cast<uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
    bytes += static_cast<char>(group >> 16 & 0xFF);
    if (pad < 2) bytes += static_cast<char>(group >> 8 & 0xFF);
    if (pad < 1) bytes += static_cast<char>(group & 0xFF);
  }
  return true;
}

// A name the runner could have written in its folder: printable ASCII, no
// '/', not "." or "..", at most what wordrt keeps.
bool PlainName(const std::string& name) {
  if (name.empty() || name.size() > kFileNameKept || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    // A space is refused too, as it ends the name in a file row.
    if (c <= 0x20 || c >= 0x7F || c == '/' || c == '\\') return false;
  }
  return true;
}

bool Number(const std::string& text, long long& out) {
  // Eighteen characters hold at most 18 digits, which fit a long long, so the loop below cannot
  // overflow. A lone "-" is refused, and out is set only on success.
  if (text.empty() || text.size() > 18) return false;
  long long value = 0;
  size_t at = text[0] == '-' ? 1 : 0;
  if (at == text.size()) return false;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return false;
    value = value * 10 + (text[at] - '0');
  }
  out = text[0] == '-' ? -value : value;
  return true;
}

}  // namespace

WebArguments WebRunArguments(const Study& study, const std::string& subject, const std::string& listName) {
  WebArguments out;
  // The session's command line with the list beside the results, so that
  // -input names it alone; the page's folder is the runner's.
  std::vector<std::string> argv = WordrtCommand(study, subject, 1, 1, SessionResultsFolder(study, 1) + "/" + listName);
  // An empty argv is the sign of failure, which callers must check before using the result.
  if (argv.empty()) return out;
  argv.erase(argv.begin());
  bool timing = false;
  // Stops one short of the end because the option needs a value after it.
  for (size_t k = 0; k + 1 < argv.size(); ++k) {
    if (argv[k] == "-timing") {
      timing = true;
      out.timingLog = argv[k + 1];
    }
  }
  if (!timing) {
    out.timingLog = study.name + "-s" + subject + "-timing.csv";
    // This counts on the command ending in three option and value pairs: six places back is just
    // before -name. If WordrtCommand's last options change, this offset has to change too.
    argv.insert(argv.end() - 6, {"-timing", out.timingLog});  // before -name, -subject and -input
  }
  out.argv = argv;
  return out;
}

bool ParseWebRun(const std::string& text, WebRunRecord& run, std::string& why) {
  // Starts from a fresh record, so nothing from an earlier parse is left in run. After a failure
  // run may be partly filled and should not be used.
  run = WebRunRecord{};
  if (text.size() > kWebRunMaxBytes) {
    why = "it is larger than a run's record can be";
    return false;
  }
  std::set<std::string> seen;
  size_t at = 0;
  int line = 0;
  bool first = true;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // The last line may lack its newline; at then moves past the end and the loop stops.
    if (end == std::string::npos) end = text.size();
    const std::string row = text.substr(at, end - at);
    at = end + 1;
    ++line;
    const std::string where = "line " + std::to_string(line) + ": ";
    if (first) {
      if (row != kWebRunMark) {
        why = "it is no run record of wordrt's page (its first line is not \"" + std::string(kWebRunMark) + "\")";
        return false;
      }
      first = false;
      continue;
    }
    if (row.empty()) continue;
    // Only the first space separates, so a value keeps its own: "browser A B" gives "A B". A row
    // without a space is a key with an empty value.
    const size_t blank = row.find(' ');
    const std::string key = row.substr(0, blank);
    const std::string value = blank == std::string::npos ? "" : row.substr(blank + 1);
    // A tab or carriage return counts as well, so a record with "\r\n" line ends is refused. The
    // browser and check values, which ImportWebRun puts in the run log's note, are thus free of
    // control characters.
    for (unsigned char c : row) {
      if (c < 0x20 || c == 0x7F) {
        why = where + "a control character";
        return false;
      }
    }
    const bool repeats = key == "event" || key == "file";
    // Every key but event and file may appear once, so a later row cannot replace an earlier
    // value. The set also serves the check for needed keys at the end.
    if (!repeats && !seen.insert(key).second) {
      why = where + "'" + key + "' given twice";
      return false;
    }
    long long number = 0;
    if (key == "version") {
      if (value != "1") {
        why = where + "version " + value + " of the record is not one this kit reads";
        return false;
      }
    } else if (key == "study") {
      run.study = value;
    } else if (key == "subject") {
      run.subject = value;
    } else if (key == "state") {
      if (value != "finished" && value != "stopped" && value != "unfinished") {
        why = where + "state '" + value + "' is none of finished, stopped, unfinished";
        return false;
      }
      run.state = value;
    } else if (key == "exit_status") {
      if (!value.empty() && (!Number(value, number) || number < 0 || number > 255)) {
        why = where + "exit status '" + value + "' is no status";
        return false;
      }
      // -1 stands for a run that gave no status; it lies outside the accepted 0 to 255.
      run.exitStatus = value.empty() ? -1 : static_cast<int>(number);
    } else if (key == "start" || key == "end") {
      if (!Number(value, number) || number < 0) {
        why = where + "'" + value + "' is no time";
        return false;
      }
      (key == "start" ? run.startSeconds : run.endSeconds) = number;
    } else if (key == "browser") {
      run.browser = value;
    } else if (key == "user_agent") {
      run.userAgent = value;
    } else if (key == "check") {
      run.check = value;
    } else if (key == "stimulus_sha256") {
      run.stimulusSha256 = value;
    } else if (key == "runner_sha256") {
      run.runnerSha256 = value;
    } else if (key == "event") {
      run.events.push_back(value);
    } else if (key == "file") {
      const size_t gap = value.find(' ');
      const std::string name = value.substr(0, gap);
      if (!PlainName(name)) {
        why = where + "'" + name + "' is no file name the runner writes";
        return false;
      }
      // ImportWebRun picks files by name and relies on each name appearing once.
      for (const auto& file : run.files) {
        if (file.first == name) {
          why = where + "file " + name + " given twice";
          return false;
        }
      }
      std::string bytes;
      if (gap == std::string::npos || !DecodeBase64(value.substr(gap + 1), bytes)) {
        why = where + "file " + name + " is not base64";
        return false;
      }
      run.files.emplace_back(name, bytes);
    } else {
      // Unknown keys are errors, so a field added to the page's record has to be added here as
      // well.
      why = where + "unknown field '" + key + "'";
      return false;
    }
  }
  // Still true only when the text had no bytes at all, since any first line either matches the
  // mark or returns.
  if (first) {
    why = "it is empty";
    return false;
  }
  // Asks only that these keys were given, not that they have a value. The order of rows after the
  // mark is free, so this can be checked only at the end.
  for (const char* needed : {"version", "study", "subject", "state"}) {
    if (seen.count(needed) == 0) {
      why = std::string("it names no ") + needed;
      return false;
    }
  }
  return true;
}
