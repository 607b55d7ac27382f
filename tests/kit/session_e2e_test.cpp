// Sessions through a lab's real day, end to end with the real wordrt in a
// pseudo-terminal: a stop and a resume, a void, hang-ups and signals at
// several moments, kills, a second session of a running subject, inputs
// changed between sessions, a run log that cannot be written.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <regex>

#include "kit/study/studystore.h"
#include "tests/kit/studyfixture.h"

namespace {

using SessionE2E = StudyFixture;

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// The markers of running sessions left in the study.
int Markers(const std::string& study) {
  int n = 0;
  if (DIR* d = opendir((study + "/.wordrt-kit/running").c_str())) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

std::vector<std::string> Column(const CsvTable& table, const std::string& name, const std::string& subject) {
  std::vector<std::string> cells;
  size_t c = *table.Column(name), s = *table.Column("subject");
  for (const std::vector<std::string>& row : table.rows) {
    if (row[s] == subject) cells.push_back(row[c]);
  }
  return cells;
}

TEST_F(SessionE2E, StopResumeVoidAndResumeAgain) {
  Play first;
  first.stopAt = 1;  // one trial done
  ASSERT_EQ(PlaySession("01", first), 255);
  const std::string firstFile = ReadWholeFile(study + "/results/lexsdat.s01");
  // Made in a scratch folder, the lists' summary names where its files went.
  const std::string lists = ReadWholeFile(study + "/stimuli/lexs-s01-lists.csv");
  EXPECT_NE(lists.find("--out '" + study + "/stimuli/lexs-s{subject}.dat'"), std::string::npos) << lists;

  std::string out;
  EXPECT_EQ(Kit({"session", study, "01"}, &out), 1);
  EXPECT_NE(out.find("has run already"), std::string::npos) << out;
  EXPECT_NE(out.find("--resume"), std::string::npos) << out;

  // From trial 2, in the same order, with the break before the list's trial
  // 3: the resumed run's second.
  Play resume;
  resume.extra = {"--resume"};
  resume.session = 2;
  resume.breakAt = 2;
  ASSERT_EQ(PlaySession("01", resume), 0);
  std::vector<RunLogEntry> log = Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].session, 2);
  EXPECT_EQ(log[1].firstTrial, 2);
  EXPECT_EQ(log[1].resultsFile, "results/session2/lexsdat.s01");
  EXPECT_EQ(log[1].trialsRecorded, 5);
  EXPECT_EQ(ReadWholeFile(study + "/results/lexsdat.s01"), firstFile) << "the first session's file untouched";

  EXPECT_EQ(Kit({"status", study}, &out), 0) << out;
  EXPECT_NE(out.find("01       complete   6       list 1, "), std::string::npos) << out;
  EXPECT_NE(out.find(", 2 sessions"), std::string::npos) << out;

  // One subject in the table, in the list's order, with its sessions; the
  // items as session 1's manifest has them.
  std::optional<CsvTable> table = Table();
  ASSERT_TRUE(table);
  EXPECT_EQ(Column(*table, "trial", "01"), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
  EXPECT_EQ(Column(*table, "session", "01"), (std::vector<std::string>{"1", "2", "2", "2", "2", "2"}));
  // When and where each trial's session ran, from the run log.
  std::vector<std::string> starts = Column(*table, "session_start", "01");
  ASSERT_EQ(starts.size(), 6u);
  EXPECT_EQ(starts[0], log[0].startTime);
  EXPECT_EQ(starts[5], log[1].startTime);
  EXPECT_EQ(Column(*table, "station", "01"), std::vector<std::string>(6, log[0].host));
  EXPECT_FALSE(log[0].host.empty());
  std::string err;
  std::optional<Manifest> list = ReadManifest(ManifestPath("01", 1), err);
  ASSERT_TRUE(list) << err;
  std::vector<std::string> stimuli;
  for (size_t r = 0; r < list->rows.size(); ++r) stimuli.push_back(list->Value(r, "stimulus"));
  EXPECT_EQ(Column(*table, "stimulus", "01"), stimuli);

  EXPECT_EQ(Kit({"session", study, "01", "--resume"}, &out), 1);
  EXPECT_NE(out.find("has done all 6 trials"), std::string::npos) << out;

  // The resumed session voided: its files beside the reason, the subject
  // stopped where it was, the table without it.
  EXPECT_EQ(Kit({"void", study, "01", "--why", "fire alarm during the run"}, &out), 0) << out;
  EXPECT_FALSE(Exists(study + "/results/session2/lexsdat.s01"));
  EXPECT_TRUE(Exists(study + "/void/01-session2/lexsdat.s01"));
  EXPECT_NE(ReadWholeFile(study + "/void/01-session2/why.txt").find("fire alarm during the run"), std::string::npos);
  EXPECT_EQ(Kit({"status", study}, &out), 0) << out;
  EXPECT_NE(out.find("01       stopped    1       break stop (status 255)"), std::string::npos) << out;
  EXPECT_NE(out.find("--resume runs trials 2-6"), std::string::npos) << out;
  EXPECT_NE(out.find("subject 01, session 2 ("), std::string::npos) << out;
  EXPECT_NE(out.find("fire alarm during the run"), std::string::npos) << out;
  table = Table();
  ASSERT_TRUE(table);
  EXPECT_EQ(Column(*table, "trial", "01"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(Kit({"void", study, "01", "--session", "2", "--why", "again"}, &out), 1) << out;
  EXPECT_NE(out.find("void already"), std::string::npos) << out;

  // Resumed again: the next session's number, never one used before.
  resume.session = 3;
  ASSERT_EQ(PlaySession("01", resume), 0);
  log = Log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[2].event, "void");
  EXPECT_EQ(log[3].session, 3);
  EXPECT_EQ(Kit({"status", study}, &out), 0) << out;
  EXPECT_NE(out.find("01       complete   6"), std::string::npos) << out;

  // The report names the voided session and the conditions by the lab's labels.
  EXPECT_EQ(Kit({"summary", study + "/analysis/lexs-trials.csv", "--study", study, "-o", study + "/analysis"}, &out), 0)
      << out;
  const std::string report = ReadWholeFile(study + "/analysis/report.html");
  EXPECT_NE(report.find("subject 01, session 2 ("), std::string::npos);
  EXPECT_NE(report.find("fire alarm during the run"), std::string::npos);
  EXPECT_TRUE(std::regex_search(report, std::regex("(high frequency \\(1\\)|low frequency \\(2\\))")));
}

// A hang-up or a stop signal at several moments of a session: each is a
// break stop, logged with every completed trial, and leaves no marker.
TEST_F(SessionE2E, HangUpsAndStopSignalsAreLoggedBreakStops) {
  EditStudy("ids = [\"01-04\"]", "ids = [\"01-12\"]");
  using Where = Play::Where;
  struct Case {
    const char* what;
    int stopAt;     // -2: at the prompt; -3: typed together with the Enter
    Where where;
    bool hangUp;    // else SIGTERM to the kit alone
    int trials;     // the records kept: every completed trial
  };
  const Case cases[] = {
      {"hang-up at the prompt", -2, Where::kFixation, true, 0},
      {"Ctrl-\\ with the Enter", -3, Where::kFixation, false, 0},
      {"hang-up at the first fixation", 0, Where::kFixation, true, 0},
      {"hang-up in the first trial", 0, Where::kAfterSpace, true, 0},
      {"hang-up at the second fixation", 1, Where::kFixation, true, 1},
      {"hang-up at the break screen", 2, Where::kBreakScreen, true, 2},
      {"hang-up after the break", 2, Where::kFixation, true, 2},
      {"hang-up in the fourth trial", 3, Where::kAfterSpace, true, 3},
      {"hang-up at the last fixation", 5, Where::kFixation, true, 5},
      {"SIGTERM to the session alone", 4, Where::kFixation, false, 4},
      {"SIGTERM in the sixth trial", 5, Where::kAfterSpace, false, 5},
  };
  int subject = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++subject;
    const std::string id = (subject < 10 ? "0" : "") + std::to_string(subject);
    if (c.stopAt < 0) {
      PtySession s;
      StartAtPrompt(s, id);
      if (c.stopAt == -2) {
        HangUp(s);
      } else {
        ASSERT_TRUE(TypeKeys(s, "\r\x1c"));
      }
      ASSERT_TRUE(WaitForExit(s)) << s.out << s.err;
      EXPECT_EQ(ExitCode(s), 255) << s.out << s.err;
    } else {
      Play play;
      play.stopAt = c.stopAt;
      play.where = c.where;
      play.stop = [&](PtySession& s) {
        if (c.hangUp) {
          HangUp(s);
        } else {
          EXPECT_TRUE(SendSignal(s, SIGTERM));
        }
        return true;
      };
      EXPECT_EQ(PlaySession(id, play), 255);
    }
    std::vector<RunLogEntry> log = Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().subject, id);
    EXPECT_EQ(log.back().exitStatus, 255);
    EXPECT_EQ(log.back().trialsRecorded, c.trials);
    const int records = CountResultRecords(study + "/results/lexsdat.s" + id);  // -1: none made
    EXPECT_EQ(records < 0 ? 0 : records, c.trials) << "records lost";
    EXPECT_EQ(Markers(study), 0);
  }
  std::string out;
  EXPECT_EQ(Kit({"status", study}, &out), 0) << out;
  EXPECT_NE(out.find("01       not yet    -       the session on "), std::string::npos) << out;
  EXPECT_NE(out.find("10       stopped    4       break stop (status 255)"), std::string::npos) << out;
}

// Killed outright (SIGKILL): the marker the session leaves becomes its
// run-log line at the next status, with the trials its results file holds;
// the subject can then resume.
TEST_F(SessionE2E, KilledSessionsAreLoggedFromTheirMarkers) {
  EditStudy("ids = [\"01-04\"]", "ids = [\"01-06\"]");
  std::string out;
  {  // The whole session killed at the prompt.
    PtySession s;
    StartAtPrompt(s, "01");
    kill(-s.pid, SIGKILL);
    ASSERT_TRUE(WaitForExit(s));
  }
  EXPECT_EQ(Kit({"status", study}, &out), 0) << out;
  EXPECT_NE(out.find("Logged session 1 of subject 01, which ended without a log (no results file)"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("01       not yet    -       the session on "), std::string::npos) << out;

  // Killed with wordrt, three trials done.
  Play kill3;
  kill3.stopAt = 3;
  kill3.tableExpected = false;
  kill3.stop = [](PtySession& s) {
    kill(-s.pid, SIGKILL);
    return true;
  };
  PlaySession("02", kill3);
  // Every completed trial is in the results file, and the line says so.
  const int left = CountResultRecords(study + "/results/lexsdat.s02");
  ASSERT_EQ(left, 3) << "records lost";
  EXPECT_EQ(Kit({"status", study}, &out), 0) << out;
  EXPECT_NE(out.find("Logged session 1 of subject 02, which ended without a log (" + std::to_string(left) + " trial"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("02       stopped    " + std::to_string(left) + "       ended without a log"), std::string::npos)
      << out;
  std::vector<RunLogEntry> log = Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_FALSE(log[1].exitStatusKnown);
  EXPECT_EQ(log[1].note, "ended without a log");
  EXPECT_EQ(log[1].trialsRecorded, left);
  EXPECT_EQ(Kit({"status", study}, &out), 0) << out;
  EXPECT_EQ(Log().size(), 2u) << "logged once";

  Play resume;
  resume.extra = {"--resume"};
  resume.session = 2;
  resume.breakAt = left < 3 ? 3 - left : 0;  // where the break falls in the trials that remain
  EXPECT_EQ(PlaySession("02", resume), 0);
  EXPECT_EQ(Log().back().firstTrial, left + 1);

  // The kit alone killed, wordrt still running: the session shows as
  // running, and another for the subject is refused, until wordrt has
  // ended too (here by the hang-up its terminal gets when the kit, its
  // session leader, dies); then the next status logs it.
  Play kitAlone;
  kitAlone.stopAt = 2;
  kitAlone.tableExpected = false;
  kitAlone.stop = [](PtySession& s) {
    kill(s.pid, SIGKILL);
    return true;
  };
  PlaySession("03", kitAlone);
  bool logged = false;
  for (int k = 0; k < 100 && !logged; ++k) {
    Kit({"status", study}, &out);
    logged = out.find("Logged session 1 of subject 03") != std::string::npos;
    if (!logged) usleep(100000);
  }
  EXPECT_TRUE(logged) << out;
  log = Log();
  EXPECT_EQ(log.back().subject, "03");
  EXPECT_EQ(log.back().trialsRecorded, 2);  // wordrt's own break stop wrote them out
  EXPECT_EQ(CountResultRecords(study + "/results/lexsdat.s03"), 2);
  EXPECT_EQ(Markers(study), 0);

  // Killed at the break screen, and in the middle of a trial (its word on
  // the screen): every completed trial kept and logged.
  const struct {
    const char* id;
    int stopAt;
    Play::Where where;
  } moments[] = {{"04", 2, Play::kBreakScreen}, {"05", 4, Play::kAfterSpace}};
  for (const auto& m : moments) {
    SCOPED_TRACE(m.id);
    Play play;
    play.stopAt = m.stopAt;
    play.where = m.where;
    play.tableExpected = false;
    play.stop = [](PtySession& s) {
      kill(-s.pid, SIGKILL);
      return true;
    };
    PlaySession(m.id, play);
    EXPECT_EQ(CountResultRecords(study + "/results/lexsdat.s" + m.id), m.stopAt) << "records lost";
    Kit({"status", study}, &out);
    EXPECT_EQ(Log().back().subject, m.id) << out;
    EXPECT_EQ(Log().back().trialsRecorded, m.stopAt);
    EXPECT_EQ(Log().back().note, "ended without a log");
  }
}

TEST_F(SessionE2E, ARunningSubjectAndBadInputsAreRefusedBeforeAnythingIsMade) {
  std::string items = ReadWholeFile(study + "/items.csv");
  WriteWholeFile(study + "/items.csv", items + "blorf,x,3,9,,\n");  // an answer that is no number
  std::string out;
  EXPECT_EQ(Kit({"session", study, "01", "--yes"}, &out), 1) << out;
  for (const char* made : {"/stimuli", "/results", "/analysis", "/.wordrt-kit", "/runlog.csv"}) {
    EXPECT_FALSE(Exists(study + made)) << made;
  }
  WriteWholeFile(study + "/items.csv", items);

  PtySession s;
  StartAtPrompt(s, "1");  // "1" is subject 01
  EXPECT_EQ(Kit({"session", study, "01", "--yes"}, &out), 1) << out;
  EXPECT_NE(out.find("subject 01's session is running"), std::string::npos) << out;
  EXPECT_EQ(Kit({"status", study}, &out), 0) << out;
  EXPECT_NE(out.find("01       running    -       session 1 on "), std::string::npos) << out;
  EXPECT_NE(out.find("1 running"), std::string::npos) << out;
  HangUp(s);
  ASSERT_TRUE(WaitForExit(s));
  EXPECT_EQ(ExitCode(s), 255);
  ASSERT_EQ(Log().size(), 1u);
  EXPECT_EQ(Log()[0].subject, "01");
}

TEST_F(SessionE2E, ChangedInputsAreRefusedUntilRevertedOrAccepted) {
  ASSERT_EQ(PlaySession("01"), 0);
  const std::string items = ReadWholeFile(study + "/items.csv");
  std::string edited = items;
  Replace(edited, "house,", "houses,");
  WriteWholeFile(study + "/items.csv", edited);
  std::string out;
  EXPECT_EQ(Kit({"status", study}, &out), 1) << out;
  EXPECT_NE(out.find("items.csv: item edited on line 2: stimulus house -> houses"), std::string::npos) << out;
  EXPECT_EQ(Kit({"session", study, "02", "--yes"}, &out), 1) << out;
  EXPECT_NE(out.find("changed since its first session"), std::string::npos) << out;
  EXPECT_NE(out.find("stimulus house -> houses"), std::string::npos) << out;
  EXPECT_EQ(Log().size(), 1u);
  WriteWholeFile(study + "/items.csv", items);
  EXPECT_EQ(Kit({"status", study}, &out), 0) << out;

  const std::string toml = ReadWholeFile(study + "/study.toml");
  std::smatch seed;
  ASSERT_TRUE(std::regex_search(toml, seed, std::regex("seed = [0-9]+")));
  WriteWholeFile(study + "/study.toml", std::regex_replace(toml, std::regex("seed = [0-9]+"), "seed = 7"));
  EXPECT_EQ(Kit({"status", study}, &out), 1) << out;
  EXPECT_NE(out.find("study.toml: lists.seed " + seed.str().substr(7) + " -> 7"), std::string::npos) << out;
  Play accept;
  accept.extra = {"--accept-change", "a new seed for the second half"};
  ASSERT_EQ(PlaySession("02", accept), 0);
  std::vector<RunLogEntry> log = Log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].event, "accept-change");
  EXPECT_NE(log[1].note.find("a new seed for the second half"), std::string::npos) << log[1].note;
  EXPECT_EQ(log[2].seed, "7");
  EXPECT_EQ(log[2].studySha256, log[1].studySha256);
  EXPECT_EQ(Kit({"status", study}, &out), 0) << out;
}

// A run log that cannot be written fails the session; its marker keeps what
// the line would have said until the log can be written again.
TEST_F(SessionE2E, AFailedLogWriteFailsTheSessionAndIsNotLost) {
  UseWordrt("/bin/true");
  PtySession s;
  StartAtPrompt(s, "02");
  ASSERT_EQ(mkdir((study + "/runlog.csv").c_str(), 0777), 0);
  ASSERT_TRUE(TypeKeys(s, "\r"));
  ASSERT_TRUE(WaitForExit(s));
  EXPECT_NE(ExitCode(s), 0) << s.out << s.err;
  EXPECT_NE(s.err.find("cannot append to " + study + "/runlog.csv"), std::string::npos) << s.err;
  ASSERT_EQ(rmdir((study + "/runlog.csv").c_str()), 0);
  std::string out;
  Kit({"status", study}, &out);
  EXPECT_NE(out.find("Logged session 1 of subject 02"), std::string::npos) << out;
  EXPECT_EQ(Log().size(), 1u);
}

// Options of the subject's own: {subject} in the study's options, and the
// timing log the session adds itself.
TEST_F(SessionE2E, PlaceholdersAndTimingLogs) {
  EditStudy("\"-pause\", \"3\"]", "\"-pause\", \"3\", \"-timing\", \"timing-{subject}.csv\"]");
  ASSERT_EQ(PlaySession("01"), 0);
  ASSERT_EQ(PlaySession("02"), 0);
  EXPECT_TRUE(Exists(study + "/results/timing-01.csv"));
  EXPECT_TRUE(Exists(study + "/results/timing-02.csv"));
  std::optional<CsvTable> table = Table();
  ASSERT_TRUE(table);
  EXPECT_TRUE(table->Column("timing_verdict"));

  EditStudy("\"-pause\", \"3\", \"-timing\", \"timing-{subject}.csv\"]", "\"-pause\", \"3\"]");
  EditStudy("timing = false", "timing = true");
  UseWordrt("/bin/true");
  std::string out;
  EXPECT_EQ(Kit({"session", study, "3", "--yes", "--accept-change", "timing logs from now on"}, &out), 0) << out;
  EXPECT_NE(Log().back().wordrtCommand.find("-timing lexs-s03-timing.csv -name lexs -subject 03"),
            std::string::npos)
      << Log().back().wordrtCommand;
}

// A subject of letters: the stimulus file is named by the subject's number,
// the manifest's copy beside the results file by the identifier that the
// results file's name carries, so the study table joins its trials.
TEST_F(SessionE2E, ASubjectOfLettersIsJoinedInTheStudyTable) {
  EditStudy("ids = [\"01-04\"]", "ids = [\"01-04\", \"a1\"]");
  ASSERT_EQ(PlaySession("a1"), 0);
  EXPECT_TRUE(Exists(study + "/stimuli/lexs-s05.dat"));
  std::optional<CsvTable> table = Table();
  ASSERT_TRUE(table);
  std::optional<size_t> subject = table->Column("subject"), stimulus = table->Column("stimulus");
  ASSERT_TRUE(subject && stimulus);
  ASSERT_FALSE(table->rows.empty());
  for (const std::vector<std::string>& row : table->rows) {
    EXPECT_EQ(row[*subject], "a1");
    EXPECT_FALSE(row[*stimulus].empty()) << "joined to its manifest";
  }
}

// A log written before sessions were numbered, with a line whose end lies
// before its start: read, the subject's results found by name, the clock
// flagged.
TEST_F(SessionE2E, AnOlderRunLogAndAClockSetBack) {
  ASSERT_EQ(mkdir((study + "/results").c_str(), 0777), 0);
  WriteWholeFile(study + "/results/lexsdat.s01", "1\r\n 512.0\r\n1\r\n1\r\n1\r\n1\r\n \r\n");
  WriteWholeFile(study + "/runlog.csv",
                 "start_time,end_time,host,subject,list,seed,stimulus_file,stimulus_sha256,wordrt_command,"
                 "wordrt_sha256,wordrt_version,kit_version,exit_status,trials_recorded\r\n"
                 "2026-12-22T10:00:00+0100,2026-12-22T09:58:00+0100,vm,01,1,1,s.dat,x,wordrt,y,1.0,1.0,255,1\r\n");
  std::string out;
  EXPECT_EQ(Kit({"status", study}, &out), 1) << out;
  EXPECT_NE(out.find("01       stopped    1       break stop (status 255)"), std::string::npos) << out;
  EXPECT_NE(out.find("01       CLOCK      -       session 1 ends (2026-12-22T09:58:00+0100) before it starts"),
            std::string::npos)
      << out;
  // A log without the results file's hash: a file that lost records since is
  // told by their count.
  WriteWholeFile(study + "/results/lexsdat.s01", "");
  EXPECT_EQ(Kit({"status", study}, &out), 1) << out;
  EXPECT_NE(out.find("01       CHANGED    0       the log recorded 1 trials; the file has changed since"),
            std::string::npos)
      << out;
}

// Run-log lines status cannot take as they stand are findings (status 1):
// a number out of range (first_trial 999999999999 must not make the subject
// "complete 0"), and a subject the study does not allow, said once with its
// count of lines.
TEST_F(SessionE2E, RunLogLinesOutOfRangeOrOfStrangersAreFindings) {
  const std::string header =
      "start_time,end_time,host,subject,list,seed,stimulus_file,stimulus_sha256,wordrt_command,wordrt_sha256,"
      "wordrt_version,kit_version,exit_status,trials_recorded,results_sha256,plan_sha256,event,session,first_trial\r\n";
  auto line = [](const std::string& subject, const std::string& exit, const std::string& trials,
                 const std::string& session, const std::string& first) {
    return "2026-12-22T10:00:00+0100,2026-12-22T10:10:00+0100,vm," + subject + ",1,1,s.dat,x,wordrt,y,1.0,1.0," +
           exit + "," + trials + ",,,session," + session + "," + first + "\r\n";
  };
  struct Case {
    std::string lines;
    const char* row;
  } const cases[] = {
      {line("01", "255", "1", "1", "999999999999"), "01       BAD CELL   -       the run log's session line of 2026-12-22T10:00:00+0100 has first_trial '999999999999'"},
      {line("01", "255", "1", "1", "0"), "has first_trial '0'"},
      {line("01", "255", "99999", "1", "1"), "has trials_recorded '99999'"},
      {line("01", "255", "1", "-3", "1"), "has session '-3'"},
      {line("01", "255", "1", "0", "1"), "has session '0'"},
      {line("01", "4294967551", "1", "1", "1"), "has exit_status '4294967551'"},
      {line("01", "255", "1x", "1", "1"), "has trials_recorded '1x'"},
      {line("77", "0", "1", "1", "1") + line("77", "0", "1", "2", "2"),
       "77       UNKNOWN    -       the run log has 2 lines of this subject, which "},
  };
  for (const Case& c : cases) {
    WriteWholeFile(study + "/runlog.csv", header + c.lines);
    std::string out;
    EXPECT_EQ(Kit({"status", study}, &out), 1) << out;
    EXPECT_NE(out.find(c.row), std::string::npos) << c.row << "\n" << out;
    EXPECT_EQ(out.find("complete"), out.rfind("complete")) << "only the count line says complete\n" << out;
    if (std::string(c.row).find("UNKNOWN") != std::string::npos) {
      EXPECT_EQ(out.find("UNKNOWN"), out.rfind("UNKNOWN")) << "once for the subject\n" << out;
    }
  }
}

// The files under a folder, by path relative to it (folders end in "/").
std::vector<std::string> Tree(const std::string& folder, const std::string& under = "") {
  std::vector<std::string> found;
  if (DIR* d = opendir((folder + "/" + under).c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      stat((folder + "/" + under + name).c_str(), &st);
      if (!S_ISDIR(st.st_mode)) {
        found.push_back(under + name);
        continue;
      }
      found.push_back(under + name + "/");
      for (const std::string& inner : Tree(folder, under + name + "/")) found.push_back(inner);
    }
    closedir(d);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Subject 01's one session, logged, its results file of one record in place.
void LoggedSession(const std::string& study) {
  mkdir((study + "/results").c_str(), 0777);
  WriteWholeFile(study + "/results/lexsdat.s01", "1\r\n 512.0\r\n1\r\n1\r\n1\r\n1\r\n \r\n");
  RunLogEntry e;
  e.startTime = "2026-12-22T10:00:00+0100";
  e.endTime = "2026-12-22T10:05:00+0100";
  e.host = "vm";
  e.subject = "01";
  e.list = "1";
  e.trialsRecorded = 1;
  e.resultsFile = "results/lexsdat.s01";
  ASSERT_TRUE(AppendRunLog(study + "/runlog.csv", e));
}

// A void killed after it logged its line and made its folder (before it
// wrote why.txt, or with it empty, or with one file moved) is finished by the
// same call run again, in the same folder: no stray folder beside it.
TEST_F(SessionE2E, AVoidKilledHalfWayIsFinishedInItsOwnFolder) {
  enum Left { kNoWhy, kEmptyWhy, kOneMoved };
  for (Left left : {kNoWhy, kEmptyWhy, kOneMoved}) {
    SCOPED_TRACE(left);
    std::system(("rm -rf '" + study + "/results' '" + study + "/void' '" + study + "/runlog.csv'").c_str());
    LoggedSession(study);
    WriteWholeFile(study + "/results/lexs-s01.manifest.csv", "trial,stimulus\r\n1,house\r\n");
    RunLogEntry line = Log()[0];
    line.event = "void";
    line.note = "fire alarm";
    ASSERT_TRUE(AppendRunLog(study + "/runlog.csv", line));
    ASSERT_EQ(mkdir((study + "/void").c_str(), 0777), 0);
    ASSERT_EQ(mkdir((study + "/void/01-session1").c_str(), 0777), 0);
    if (left == kEmptyWhy) WriteWholeFile(study + "/void/01-session1/why.txt", "");
    if (left == kOneMoved) {
      WriteWholeFile(study + "/void/01-session1/why.txt",
                     "subject 01, session 1 (2026-12-22T10:00:00+0100), voided 2026-12-22T11:00:00+0100 on vm\n"
                     "why: fire alarm\nfiles:\n  results/lexsdat.s01\n  results/lexs-s01.manifest.csv\n");
      ASSERT_EQ(rename((study + "/results/lexsdat.s01").c_str(), (study + "/void/01-session1/lexsdat.s01").c_str()), 0);
    }
    std::string out;
    EXPECT_EQ(Kit({"void", study, "01", "--why", "fire alarm"}, &out), 0) << out;
    EXPECT_EQ(Tree(study + "/void"), (std::vector<std::string>{"01-session1/", "01-session1/lexs-s01.manifest.csv",
                                                               "01-session1/lexsdat.s01", "01-session1/why.txt"}))
        << out;
    const std::string why = ReadWholeFile(study + "/void/01-session1/why.txt");
    EXPECT_NE(why.find("why: fire alarm\n"), std::string::npos) << why;
    EXPECT_NE(why.find("results/lexsdat.s01"), std::string::npos) << why;
    EXPECT_NE(why.find("results/lexs-s01.manifest.csv"), std::string::npos) << why;
    EXPECT_EQ(Log().size(), 2u) << "the void logged once";
    EXPECT_FALSE(Exists(StationStateFolder(study) + "/running/01"));
    Kit({"status", study}, &out);
    EXPECT_NE(out.find("01       not yet    -       session 1 was voided: fire alarm"), std::string::npos) << out;
  }
}

// A refused void or session writes nothing: no marker, no lock, no state
// folder; where the state folder was there before, it is as it was.
TEST_F(SessionE2E, ARefusalWritesNothing) {
  struct Case {
    std::vector<std::string> args;
    const char* refusal;
    bool logged;  // subject 01's session logged first
  } const cases[] = {
      {{"void", study, "01", "--why", "wrong subject"}, "has no session that counts", false},
      {{"void", study, "01", "--session", "4", "--why", "wrong"}, "has no session 4", true},
      {{"session", study, "02", "--yes", "--resume"}, "", false},
      {{"session", study, "01", "--yes"}, "has run already", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.refusal);
    std::system(("rm -rf '" + study + "/results' '" + StationStateFolder(study) + "' '" + study + "/runlog.csv' '" + study +
                 "/stimuli'").c_str());
    if (c.logged) LoggedSession(study);
    const std::vector<std::string> before = Tree(study);
    std::string out;
    EXPECT_EQ(Kit(c.args, &out), 1) << out;
    EXPECT_NE(out.find(c.refusal), std::string::npos) << out;
    EXPECT_EQ(Tree(study), before) << out;
  }
  // The state folder there before (a session ran): only a marker gone.
  std::system(("rm -rf '" + study + "/results' '" + study + "/runlog.csv'").c_str());
  LoggedSession(study);
  const std::string state = StationStateFolder(study);
  ASSERT_EQ(mkdir(state.c_str(), 0777), 0);
  ASSERT_EQ(mkdir((state + "/running").c_str(), 0777), 0);
  WriteWholeFile(state + "/lock", "");
  const std::vector<std::string> before = Tree(study);
  std::string out;
  EXPECT_EQ(Kit({"void", study, "01", "--session", "3", "--why", "x"}, &out), 1) << out;
  EXPECT_EQ(Tree(study), before) << out;
}

// A marker that holds no session's line (empty, binary, garbage) may be the
// only trace of a killed session: status keeps it, names it, and says so
// with status 1, every time until it is looked into.
TEST_F(SessionE2E, AnUnreadableMarkerIsKeptAndNamedByStatus) {
  for (const std::string& bytes : {std::string(), std::string("\x7f" "ELF\0\x01\xff", 7), std::string("hello\n")}) {
    ASSERT_EQ(Kit({"status", study}), 0);
    mkdir(StationStateFolder(study).c_str(), 0777);
    mkdir((StationStateFolder(study) + "/running").c_str(), 0777);
    const std::string marker = StationStateFolder(study) + "/running/03";
    WriteWholeFile(marker, bytes);
    for (int twice = 0; twice < 2; ++twice) {
      std::string out;
      EXPECT_EQ(Kit({"status", study}, &out), 1) << out;
      EXPECT_NE(out.find("wordrt-kit status: " + marker + " is a session marker that holds no session's line"),
                std::string::npos)
          << out;
      EXPECT_NE(out.find("subject 03"), std::string::npos) << out;
      EXPECT_EQ(ReadWholeFile(marker), bytes);
    }
    EXPECT_TRUE(Log().empty());
    unlink(marker.c_str());
  }
}

}  // namespace
