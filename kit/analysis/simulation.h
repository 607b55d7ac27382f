// Simulated studies of the planned design, for `power`: every subject the
// plan counts, each given its list as sessions give it, every item of that
// list once, reaction times drawn as the pilot's virtual subjects draw them
// (ex-Gaussian, the kit's own generator), each subject and item with its own
// (the three parameters scaled by how slow it is), random slopes of subjects
// and items, and an effect planted on the plan's first effect.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit/base/csv.h"
#include "kit/study/study.h"

// A term of a factorial plan planted in the simulated times: ms times the
// product of its factors' codes, each level coded evenly from -1/2 to +1/2
// (so the main effect of two levels is their difference in ms, and an
// interaction of two by two the difference of their differences); a simple
// effect only at its level; a pairwise contrast added to its compare cell.
struct PlantedTerm {
  PlannedEffect effect;
  double ms = 0;
};

struct SimulationSizes {
  PlannedSizes sizes;
  double effectMs = 0;  // added to the compare condition's times
  // A factorial plan's planted terms; the first one also carries the
  // random slopes of subjects and items. Empty: effectMs on the plan's first
  // effect, as for a two-condition plan.
  std::vector<PlantedTerm> planted;
};

// The items file read as the simulation needs it; nullopt with error when it
// cannot be read.
std::optional<CsvTable> ReadItemsForSimulation(const Study& study, std::string& error);

// One simulated study of subjects subjects in the form of the study table
// (experiment, subject, list, condition, tag, stimulus, rt_ms, correct,
// simulated, and every items column). The same seed gives the same study.
CsvTable SimulateStudy(const Study& study, const CsvTable& items, const SimulationSizes& sizes, int subjects,
                       uint64_t seed);

// The sizes a table shows (a pilot or an earlier study, as `results` writes
// it): the ex-Gaussian of the residual times by its moments, the spread of
// subjects and items and of their effects beyond what the trials' own noise
// explains, and the accuracy. nullopt with error for a table without enough
// correct trials.
std::optional<PlannedSizes> SizesFromTable(const Study& study, const CsvTable& table, std::string& error);
