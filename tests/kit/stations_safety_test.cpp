// What one station sends through the shared store is data, never a command:
// a pulled study file that names another wordrt or a path out of the study,
// a pulled symbolic link out of it, hooks and attributes of the shared
// repository: the receiving station refuses or overrides them before
// anything of its own runs or is written.
#include <algorithm>

#include "tests/kit/stationsfaults.h"

namespace {

struct PulledData : StationsFixture {
  std::string room1, room2, outside = root + "/outside", ran = root + "/outside/ran";

  void SetUp() override {
    StationsFixture::SetUp();
    if (HasFatalFailure()) return;
    Share();
    if (HasFatalFailure()) return;
    room1 = AddStation("room1");
    room2 = AddStation("room2");
    ASSERT_EQ(mkdir(outside.c_str(), 0777), 0);
    WriteWholeFile(outside + "/items.csv", ReadWholeFile(lab + "/items.csv"));
    // A program a changed study file could name: it leaves a trace when run.
    WriteWholeFile(outside + "/wordrt", "#!/bin/sh\ntouch '" + ran + "'\n");
    ASSERT_EQ(chmod((outside + "/wordrt").c_str(), 0755), 0);
  }

  // room1 commits what change does to its folder and sends it; room2 syncs
  // (exit 1 when what came in is a link out where room2 writes).
  void Send(const std::string& change, int synced = 0) {
    std::string out;
    ASSERT_EQ(Kit({"sync", room1}, &out), 0) << out;
    ASSERT_EQ(Sh("cd '" + room1 + "' && " + change + " && git add -A . && git -c user.name=room1 -c "
                 "user.email=r@x commit -q --allow-empty -m change && git push -q origin HEAD"),
              0);
    ASSERT_EQ(Kit({"sync", room2}, &out), synced) << out;
  }
  // room1 commits what change does and sends it; room2 does not sync, so
  // that what came arrives by the fetch of room2's own next command.
  void Push(const std::string& change) {
    std::string out;
    ASSERT_EQ(Kit({"sync", room1}, &out), 0) << out;
    // Forced past .gitignore for the state folder, but not the station's
    // own study table (a fresh station makes one at its first sync).
    ASSERT_EQ(Sh("cd '" + room1 + "' && " + change + " && git add -f -A . ':!analysis' && git -c user.name=room1 -c "
                 "user.email=r@x commit -qm change && git push -q origin HEAD"),
              0);
  }
  void ChangeStudy(const std::string& from, const std::string& to) {
    std::string toml = ReadWholeFile(room1 + "/study.toml");
    Replace(toml, from, to);
    WriteWholeFile(room1 + "/study.toml", toml);
  }
  // The line of study.toml in room2 that holds text, 1-based.
  int LineOf(const std::string& text) {
    std::string toml = ReadWholeFile(room2 + "/study.toml");
    size_t at = toml.find(text);
    return at == std::string::npos ? 0 : 1 + static_cast<int>(std::count(toml.begin(), toml.begin() + at, '\n'));
  }

  // A session of room2 is refused with message, and nothing of it was made
  // or run: no marker, no results or stimulus folder, no log, no commit, the
  // program outside not run.
  void ExpectRefused(const std::string& message, int status = 1) {
    const std::string head = GitOut(room2, "rev-parse HEAD");
    std::string out;
    EXPECT_EQ(Kit({"session", room2, "01", "--yes"}, &out), status) << out;
    EXPECT_NE(out.find(message), std::string::npos) << out;
    EXPECT_FALSE(Exists(ran));
    EXPECT_FALSE(Exists(room2 + "/.git/wordrt-kit/running/01"));
    EXPECT_EQ(Sh("find '" + room2 + "' -name '*dat.s*' -o -name 'runlog*' | grep ."), 1);
    EXPECT_EQ(GitOut(room2, "rev-parse HEAD"), head);
    EXPECT_EQ(Sh("ls -A '" + outside + "' | grep -v -x -e items.csv -e wordrt"), 1);  // nothing new outside
  }
};

TEST_F(PulledData, AStudyFileNamingAnotherWordrtIsRefusedWhereItArrives) {
  ChangeStudy("wordrt = \"\"", "wordrt = \"" + outside + "/wordrt\"");
  Send("true");
  if (HasFatalFailure()) return;
  const std::string at = room2 + "/study.toml:" + std::to_string(LineOf("wordrt = \"/")) + ":10: error: ";
  ExpectRefused(at + "the study file names wordrt '" + outside + "/wordrt', but this station runs '" + fakeWordrt +
                "'");
  std::string out;
  EXPECT_EQ(Kit({"status", room2}, &out), 1) << out;
  EXPECT_NE(out.find("config --local wordrt-kit.wordrt " + outside + "/wordrt; else set 'wordrt' back to \"\" "
                     "[pulled-wordrt]"),
            std::string::npos)
      << out;
  // The lab makes the change on this station on purpose: it runs.
  ASSERT_EQ(Sh("git -C '" + room2 + "' config --local wordrt-kit.wordrt '" + outside + "/wordrt'"), 0);
  Kit({"session", room2, "01", "--yes"}, &out);
  EXPECT_TRUE(Exists(ran)) << out;
}

// A station's wordrt in a folder beside the study whose name begins with the
// study folder's ("room2-bin" beside "room2") lies outside the study: it runs.
TEST_F(PulledData, AWordrtBesideTheStudyUnderALongerNameIsOutsideIt) {
  const std::string beside = room2 + "-bin";
  ASSERT_EQ(mkdir(beside.c_str(), 0777), 0);
  WriteWholeFile(beside + "/wordrt", "#!/bin/sh\ntouch '" + ran + "'\n");
  ASSERT_EQ(chmod((beside + "/wordrt").c_str(), 0755), 0);
  ASSERT_EQ(Sh("git -C '" + room2 + "' config --local wordrt-kit.wordrt '" + beside + "/wordrt'"), 0);
  std::string out;
  Kit({"status", room2}, &out);
  EXPECT_EQ(out.find("lies inside the study folder"), std::string::npos) << out;
  Kit({"session", room2, "01", "--yes"}, &out);
  EXPECT_EQ(out.find("lies inside the study folder"), std::string::npos) << out;
  EXPECT_TRUE(Exists(ran)) << out;
}

// A study file naming a wordrt that is not there is refused as well: it is
// not the station's own.
TEST_F(PulledData, AStudyFileNamingAWordrtThatIsNotThereIsRefused) {
  ChangeStudy("wordrt = \"\"", "wordrt = \"" + outside + "/nowhere/wordrt\"");
  Send("true");
  if (HasFatalFailure()) return;
  std::string out;
  EXPECT_EQ(Kit({"status", room2}, &out), 1) << out;
  EXPECT_NE(out.find("[pulled-wordrt]"), std::string::npos) << out;
}

// Paths of the study file out of the study, and links that lead out of it:
// refused at load with the key's line and column, before any is read.
TEST_F(PulledData, PathsAndLinksOutOfTheStudyAreRefusedBeforeAnythingRuns) {
  struct Case {
    const char* what;
    std::string change;  // a shell command in room1's folder
    std::string message;
    int synced = 0;  // room2's sync: 1 for a link where it writes
  } const cases[] = {
      {"items with ..", "sed -i 's|^items = .*|items = \"../outside/items.csv\"|' study.toml",
       ":9: error: 'items' steps out of the study with '..', '../outside/items.csv'"},
      {"absolute items", "sed -i 's|^items = .*|items = \"" + outside + "/items.csv\"|' study.toml",
       ":9: error: 'items' is an absolute path"},
      {"items through a link", "ln -s '" + outside + "' lists && sed -i 's|^items = .*|items = \"lists/items.csv\"|' "
                               "study.toml",
       "'items' = 'lists/items.csv' goes through the symbolic link lists, which leads out of the study (to " +
           outside + ")"},
      {"results folder a link", "ln -s '" + outside + "' results",
       "error: 'results' = 'results' goes through the symbolic link results, which leads out of the study", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Send(c.change, c.synced);
    if (HasFatalFailure()) return;
    // FILE:LINE:COL, as the study file's other findings.
    const std::string message =
        c.message[0] == ':' ? room2 + "/study.toml:" + std::to_string(LineOf("\nitems = ") + 1) + c.message : c.message;
    ExpectRefused(message, 2);  // the study file does not load
    std::string out;
    EXPECT_EQ(Kit({"status", room2}, &out), 2) << out;  // the study does not load
    EXPECT_NE(out.find(message), std::string::npos) << out;
    Send("git rm -q -r --cached lists results 2>/dev/null; rm -f lists results; git checkout -q HEAD~1 -- study.toml");
    if (HasFatalFailure()) return;
  }
}

// A link sent as one of this station's own files (a results file, its
// station folder, its run log) never arrives: the merge keeps the station's
// files as it wrote them and says so; its sessions write only its own.
TEST_F(PulledData, ALinkSentAsASessionFileIsRefusedAtTheMerge) {
  for (const std::string link : {"results/room2/lexsdat.s01", "runlogs/room2.csv", "results/room2"}) {
    SCOPED_TRACE(link);
    Push("mkdir -p results/room2 runlogs && rm -rf " + link + " && ln -s '" + outside + "/victim' " + link);
    if (HasFatalFailure()) return;
    std::string out;
    EXPECT_EQ(Kit({"sync", room2}, &out), 0) << out;
    EXPECT_NE(out.find("Refused   changes other stations sent to this station's own files, kept as this station "
                       "wrote them: "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(link + " ("), std::string::npos) << out;
    EXPECT_EQ(Kit({"session", room2, "next", "--yes"}, &out), 0) << out;
    EXPECT_FALSE(Exists(outside + "/victim"));
    EXPECT_EQ(Sh("find '" + room2 + "' -path '*/.git' -prune -o -type l -print | grep ."), 1);  // no link here
  }
}

// The station's state (locks, markers, kept copies) lies in its git folder,
// out of reach of a merge: what another station sends as .wordrt-kit is
// never written through nor read, and a link that arrives by the fetch of
// `session next` itself is found before anything is written.
TEST_F(PulledData, WhatArrivesByTheReservationsFetchIsCheckedBeforeTheSessionWrites) {
  const std::string marker = "start_time,end_time,host,subject\n2026-12-22T10:00:00+0100,,lab,09\n";
  struct Case {
    const char* what;
    std::string change;  // in room1's folder, sent without room2 syncing
    int status;          // of room2's `session next`
    std::string message;
    std::string undo;    // what room1 sends after it
  } const cases[] = {
      {"the station's run log a link out", "mkdir -p runlogs && ln -s '" + outside + "/victim' runlogs/room2.csv", 0,
       "Refused   changes other stations sent to this station's own files", "true"},
      {"the run logs' folder a link out", "rm -rf runlogs && ln -s '" + outside + "' runlogs", 0,
       "Refused   changes other stations sent to this station's own files", "true"},
      {"the state folder a link out", "ln -s '" + outside + "' .wordrt-kit", 0, "Sent      to the shared store",
       "git rm -q .wordrt-kit"},
      {"its running folder a link out", "mkdir -p .wordrt-kit && ln -s '" + outside + "' .wordrt-kit/running", 0,
       "Sent      to the shared store", "git rm -q .wordrt-kit/running"},
      {"a marker sent as a file", "mkdir -p .wordrt-kit/running && printf '" + marker + "' > .wordrt-kit/running/09",
       0, "Sent      to the shared store", "git rm -q .wordrt-kit/running/09"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Push(c.change);
    if (HasFatalFailure()) return;
    std::string out;
    EXPECT_EQ(Kit({"session", room2, "next", "--yes"}, &out), c.status) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_EQ(Sh("ls -A '" + outside + "' | grep -v -x -e items.csv -e wordrt"), 1);  // nothing new outside
    EXPECT_EQ(Kit({"status", room2}, &out), c.status) << out;
    EXPECT_EQ(out.find("ended without a log"), std::string::npos) << out;
    EXPECT_NE(Sh("grep -s ',09,' '" + room2 + "/runlogs/room2.csv'"), 0);
    Send(c.undo);
    if (HasFatalFailure()) return;
  }
}

// A copy of a marker put into this station's state folder by hand (another
// host's, another station's) is named, never logged as this station's.
TEST_F(PulledData, AMarkerThisStationDidNotMakeIsNotLogged) {
  std::string out;
  ASSERT_EQ(Kit({"session", room2, "01", "--yes"}, &out), 0) << out;
  ASSERT_EQ(Sh("mkdir -p '" + room2 + "/.git/wordrt-kit/running' && printf 'start_time,end_time,host,subject,list,seed,"
               "stimulus_file,stimulus_sha256,wordrt_command,wordrt_sha256,wordrt_version,kit_version,exit_status,"
               "trials_recorded\n2026-12-22T10:00:00+0100,,elsewhere,09,1,1,,,,,,,,0\n' > '" + room2 +
               "/.git/wordrt-kit/running/09'"),
            0);
  EXPECT_EQ(Kit({"status", room2}, &out), 0) << out;
  EXPECT_NE(out.find("running/09 holds a session of station '' on host 'elsewhere', not one of this station's"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("ended without a log"), std::string::npos) << out;
  EXPECT_TRUE(Exists(room2 + "/.git/wordrt-kit/running/09"));
}

// A station of an earlier kit kept its state in .wordrt-kit/: it is moved
// once into the git folder, said so, and its kept copies still name a change.
TEST_F(PulledData, AnEarlierKitsStateFolderIsMovedOnce) {
  std::string out;
  ASSERT_EQ(Kit({"session", room2, "01", "--yes"}, &out), 0) << out;
  ASSERT_EQ(Sh("mv '" + room2 + "/.git/wordrt-kit' '" + room2 + "/.wordrt-kit'"), 0);
  WriteWholeFile(room2 + "/study.toml", ReadWholeFile(room2 + "/study.toml") + "\n[stations]\nroom9 = [\"12\"]\n");
  EXPECT_EQ(Kit({"status", room2}, &out), 1) << out;
  EXPECT_NE(out.find("note: this station's state (locks, markers, copies of the inputs) moved from " + room2 +
                     "/.wordrt-kit into " + room2 + "/.git/wordrt-kit"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("study.toml: stations.room9 added"), std::string::npos) << out;
  EXPECT_FALSE(Exists(room2 + "/.wordrt-kit"));
  EXPECT_EQ(Kit({"status", room2}, &out), 1) << out;
  EXPECT_EQ(out.find("moved from"), std::string::npos) << out;
}

// The table sync makes after a merge is not written through a link the
// merge brought.
TEST_F(PulledData, ALinkSentAsTheAnalysisFolderIsNotWrittenThroughBySync) {
  std::string out;
  ASSERT_EQ(Kit({"session", room1, "01", "--yes"}, &out), 0) << out;
  ASSERT_EQ(Kit({"sync", room1}, &out), 0) << out;
  ASSERT_EQ(Sh("cd '" + room1 + "' && rm -rf analysis && ln -s '" + outside + "' analysis && git add analysis && "
               "git -c user.name=room1 -c user.email=r@x commit -qm link && git push -q origin HEAD"),
            0);
  EXPECT_EQ(Kit({"sync", room2}, &out), 1) << out;
  EXPECT_NE(out.find(room2 + "/analysis is a symbolic link that leads out of the study (to "), std::string::npos)
      << out;
  EXPECT_FALSE(Exists(outside + "/lexs-trials.csv"));
}

// A study file changed by another station: status and the refused session
// name that station; once the lab accepts the change, sessions run.
TEST_F(PulledData, AStudyFileChangedByAnotherStationRunsOnlyOnceAccepted) {
  std::string out;
  ASSERT_EQ(Kit({"session", room2, "01", "--yes"}, &out), 0) << out;
  ChangeStudy("\"-iti\", \"0\"", "\"-iti\", \"100\"");
  Send("true");
  if (HasFatalFailure()) return;
  const std::string commit = GitOut(room1, "rev-parse --short HEAD");
  const std::string who = "study.toml was changed in commit " + commit.substr(0, commit.size() - 1) + " (";
  const std::string from = "), which came from the shared store; its author calls itself room1\n";
  EXPECT_EQ(Kit({"session", room2, "02", "--yes"}, &out), 1) << out;
  EXPECT_NE(out.find("the study's inputs changed since its first session"), std::string::npos) << out;
  EXPECT_NE(out.find(who), std::string::npos) << out;
  EXPECT_NE(out.find(from), std::string::npos) << out;
  EXPECT_EQ(Kit({"status", room2}, &out), 1) << out;
  EXPECT_NE(out.find(who), std::string::npos) << out;
  EXPECT_NE(out.find(from), std::string::npos) << out;
  EXPECT_EQ(Kit({"session", room2, "02", "--yes", "--accept-change", "a longer pause, agreed"}, &out), 0) << out;
  EXPECT_EQ(Kit({"status", room2}, &out), 0) << out;
  // A change made here and not committed is said so.
  WriteWholeFile(room2 + "/study.toml", ReadWholeFile(room2 + "/study.toml") + "\n");
  EXPECT_EQ(Kit({"status", room2}, &out), 1) << out;
  EXPECT_NE(out.find("study.toml was changed on this station (room2) and not committed"), std::string::npos) << out;
  // A commit that gives this station's name as its author is still not
  // taken for one of this station's.
  ASSERT_EQ(Sh("git -C '" + room2 + "' checkout -q study.toml"), 0);
  ChangeStudy("\"-iti\", \"100\"", "\"-iti\", \"200\"");
  ASSERT_EQ(Kit({"sync", room1}, &out), 0) << out;
  ASSERT_EQ(Sh("cd '" + room1 + "' && git -c user.name=room2 -c user.email=r@x commit -qam as-room2 && git push -q "
               "origin HEAD"),
            0);
  ASSERT_EQ(Kit({"sync", room2}, &out), 0) << out;
  EXPECT_EQ(Kit({"status", room2}, &out), 1) << out;
  EXPECT_NE(out.find("its author calls itself room2, this station's name, but this station did not make it"),
            std::string::npos)
      << out;
}

// Nothing of git's own configuration runs: a hook the repository's settings
// point at, filters and line-end rules a pulled .gitattributes sets.
TEST_F(PulledData, HooksAndPulledAttributesDoNotReachTheFiles) {
  // A hook folder among the study's files, named in room2's settings.
  Send("mkdir hooks && printf '#!/bin/sh\\ntouch %s\\n' '" + ran + "' > hooks/pre-commit && chmod +x "
       "hooks/pre-commit && cp hooks/pre-commit hooks/post-commit && cp hooks/pre-commit hooks/pre-push");
  if (HasFatalFailure()) return;
  ASSERT_EQ(Sh("git -C '" + room2 + "' config --local core.hooksPath hooks"), 0);
  // A .gitattributes that converts line ends and runs a filter, and a
  // station whose git would convert them.
  ASSERT_EQ(Sh("git config --global filter.trace.clean 'touch " + ran + "; cat'"), 0);
  Send("printf '* text eol=lf filter=trace\\n' > .gitattributes");
  if (HasFatalFailure()) return;
  ASSERT_EQ(Sh("git -C '" + room2 + "' config core.autocrlf true"), 0);
  std::string out;
  ASSERT_EQ(Kit({"session", room2, "01", "--yes"}, &out), 0) << out;
  EXPECT_FALSE(Exists(ran)) << out;
  EXPECT_NE(out.find("Sent      to the shared store"), std::string::npos) << out;
  // The results file reaches the other station as wordrt wrote it.
  ASSERT_EQ(Kit({"sync", room1}, &out), 0) << out;
  std::vector<std::string> files = ResultsFilesIn(store, true);
  ASSERT_EQ(files.size(), 1u);
  const std::string written = ReadWholeFile(room2 + "/" + files[0]);
  EXPECT_NE(written.find(" 481.5\r\n"), std::string::npos) << written;
  EXPECT_EQ(ReadWholeFile(room1 + "/" + files[0]), written);
  EXPECT_EQ(GitOut(store, "cat-file blob HEAD:" + files[0]), written);
  EXPECT_FALSE(Exists(ran));
}

}  // namespace
