// A study checked as a whole, before its first subject: the study file, the
// items and the lists they make, and every stimulus file its sessions have
// made, each read as wordrt with the study's options will read it.
#pragma once
#include <string>

// Whether path names a study rather than a stimulus file: a folder that
// holds study.toml, or a file whose name ends in .toml.
bool NamesAStudy(const std::string& path);

// Checks the study at path (a folder holding study.toml, or the study file):
// its findings at their line and column, then the lists of every subject
// the study allows made in a scratch folder (the items' findings are the
// lists' own), each of them and every stimulus file in the study's stimuli
// folder checked as wordrt reads it; their findings one a line in the
// compilers' form, then one line of what was checked. Returns check's exit
// status: 0 nothing wrong, 1 an error found, 2 the study cannot be read.
int CheckStudy(const std::string& path);
