// The browser run of a subject: the command line the page runs it with, and
// the run as the page hands it over (a text file, one field a line; the
// results file and the timing log in it as base64), read strictly: a record
// from a participant's browser is data from outside the lab.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "kit/study/study.h"

// wordrt's arguments for subject's run in the browser (no program name):
// the session's command line, the list by its name in the page's files,
// and always a timing log; its name.
struct WebArguments {
  std::vector<std::string> argv;  // empty when the command line cannot be made
  std::string timingLog;
};
WebArguments WebRunArguments(const Study& study, const std::string& subject, const std::string& listName);

// The first line of every record.
extern const char* const kWebRunMark;

struct WebRunRecord {
  std::string study;
  std::string subject;
  std::string state;           // finished, stopped (break key, a fault), unfinished (page left)
  int exitStatus = -1;         // -1: the run did not end
  long long startSeconds = 0;  // UTC, seconds since 1970; 0 when not told
  long long endSeconds = 0;
  std::string browser;         // "Chromium/156"
  std::string userAgent;
  std::string check;           // the screen check's figures, key=value words
  std::string stimulusSha256;  // of the list the page ran
  std::string runnerSha256;    // of the page's wordrt.wasm
  std::vector<std::string> events;  // "MS WHAT": focus lost, fullscreen left ...
  std::vector<std::pair<std::string, std::string>> files;  // name, bytes
};

// The most a record may hold, so that a hostile file cannot exhaust memory.
constexpr size_t kWebRunMaxBytes = 64u << 20;

// Reads a record; false with why ("line 3: ...") for anything that is not
// one: another first line, an unknown or repeated field, a file name that
// is not a plain name, base64 that is not, a missing field.
bool ParseWebRun(const std::string& text, WebRunRecord& run, std::string& why);
