// wordrt's file names as the kit needs them, from the runner's own rule
// (trialfiles/resultsname.h): the results file a run writes, and the
// experiment and subject read back from such a name.
#pragma once
#include <cstddef>
#include <string>

// How much of the experiment name and of the subject the results file's
// name keeps (5 and 2); a longer name or subject is cut to them.
extern const size_t kExperimentNameKept;
extern const size_t kSubjectKept;
// How much of a file's name wordrt binds the file to (79 characters); -input
// with a longer name opens the file of its first 79.
extern const size_t kFileNameKept;

// The results file's name for an experiment and a subject, as wordrt makes
// it: the first 5 characters of the name, "dat.s", the first 2 of the subject.
std::string ResultsFileName(const std::string& experiment, const std::string& subject);

// Experiment and subject from a results file's name (its last path part):
// up to five characters, "dat.s", up to two characters. False when the name
// is not of that form.
bool ExperimentAndSubjectFromName(const std::string& path, std::string& experiment, std::string& subject);
