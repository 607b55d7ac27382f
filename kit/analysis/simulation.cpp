// Simulating the planned study.
#include "kit/analysis/simulation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "kit/analysis/plan.h"
#include "kit/tables/summarystats.h"
#include "kit/base/file.h"
#include "kit/pilot/subjectmodel.h"

namespace {

// Generates made-up trial tables for a planned study and, in the other direction, estimates from a
// real table the sizes that such a simulation needs. SimulateStudy takes the parsed items from
// ReadItemsForSimulation, draws departures for items and then for subjects, and builds one row per
// subject and item, with any planted effect added on top. SizesFromTable works backwards from
// observed times to the same PlannedSizes fields, so its result can be handed to SimulateStudy.
// Both translate the plan's condition names to codes first, because table rows are compared by
// code. The functions share no state beyond their arguments.
std::string Cell(const CsvTable& table, const std::vector<std::string>& row, const char* name) {
  std::optional<size_t> column = table.Column(name);
  return column ? row[*column] : std::string();
}

// The code of a condition named in the plan (a label or a code).
std::string CodeOf(const AnalysisPlan& plan, const std::string& name) {
  for (const auto& [code, label] : plan.conditions) {
    if (label == name) return code;
  }
  return name;
}

// A subject or item never faster than a tenth of the mean.
constexpr double kMinimumScale = 0.1;

std::string Format(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

// A level's code: the levels of a factor spread evenly from -1/2 to +1/2.
double LevelCode(const PlannedFactor& factor, const std::string& level) {
  // With three levels the codes come out as (0 - 1) / 2 = -0.5, 0 and 0.5; with two, as -0.5 and
  // 0.5. A level that is not in the list, or a factor with a single level, codes as 0, so any
  // product it enters vanishes.
  size_t k = std::find(factor.levels.begin(), factor.levels.end(), level) - factor.levels.begin();
  if (k >= factor.levels.size() || factor.levels.size() < 2) return 0;
  return (static_cast<double>(k) - (static_cast<double>(factor.levels.size()) - 1) / 2) /
         (static_cast<double>(factor.levels.size()) - 1);
}

// How much of a planted term's size a trial of these levels gets.
double PlantedShare(const AnalysisPlan& plan, const PlannedEffect& e, const std::vector<std::string>& levels,
                    const std::string& code) {
  // Relies on levels running parallel to plan.factors, one entry per factor in the same order. An
  // unknown factor gives a null pointer, which the product below turns into a share of 0.
  auto levelOf = [&](const std::string& name) -> std::pair<const PlannedFactor*, std::string> {
    for (size_t k = 0; k < plan.factors.size(); ++k) {
      if (plan.factors[k].name == name) return {&plan.factors[k], levels[k]};
    }
    return {nullptr, ""};
  };
  // An effect without a term is a pairwise contrast: its whole size goes to the compare cell and
  // nothing to the others.
  if (e.term.empty()) return code == CodeOf(plan, e.compare) ? 1 : 0;
  if (!e.atFactor.empty() && levelOf(e.atFactor).second != e.atLevel) return 0;
  double share = 1;
  // For a two by two interaction the shares are 0.25 or -0.25. A planted 40 ms thus moves the
  // cells by 10 or -10 ms, and the difference of the differences is 20 - (-20) = 40 ms.
  for (const std::string& name : e.termFactors) {
    auto [factor, level] = levelOf(name);
    share *= factor != nullptr ? LevelCode(*factor, level) : 0;
  }
  return share;
}

}  // namespace

// The two failures read differently: a file that cannot be opened is reported with the reason from
// the read, a malformed one with its path and the line where parsing stopped.
std::optional<CsvTable> ReadItemsForSimulation(const Study& study, std::string& error) {
  std::string text, reason;
  if (!ReadWholeFile(study.items, text, reason)) {
    error = "cannot read " + study.items + ": " + reason;
    return std::nullopt;
  }
  CsvError csvError;
  std::optional<CsvTable> items = ParseCsv(text, csvError);
  if (!items) error = study.items + ":" + std::to_string(csvError.line) + ": " + csvError.message;
  return items;
}

CsvTable SimulateStudy(const Study& study, const CsvTable& items, const SimulationSizes& s, int subjects,
                       uint64_t seed) {
  const AnalysisPlan& plan = study.plan;
  const PlannedSizes& z = s.sizes;
  std::string compare = plan.effects.empty() ? "" : CodeOf(plan, plan.effects[0].compare);
  std::optional<size_t> listColumn = items.Column("list");
  std::optional<size_t> itemColumn = items.Column(plan.item);

  // Each item's intercept and slope, drawn once per study in the items' order.
  SubjectRandom itemRandom(seed, 0);
  std::map<std::string, std::pair<double, double>> itemEffects;
  // Random stream 0 belongs to the items; subjects are numbered from 1, so none of them reuses it.
  // Without an item column every row shares the key "" and so a single pair of departures.
  for (const std::vector<std::string>& row : items.rows) {
    std::string item = itemColumn ? row[*itemColumn] : "";
    // An item may stand on several rows, one per list or condition. Skipping the repeats before
    // drawing gives it the same departures everywhere.
    if (itemEffects.count(item)) continue;
    double intercept = z.itemSdMs * itemRandom.Normal();
    double slope = z.itemSlopeSdMs * itemRandom.Normal();
    itemEffects[item] = {intercept, slope};
  }

  CsvTable table;
  table.header = {"experiment", "subject", "list", "condition", "tag", "stimulus", "rt_ms", "correct", "simulated"};
  std::vector<size_t> carried;  // items columns the fixed ones do not hold
  for (size_t c = 0; c < items.header.size(); ++c) {
    bool fixed = false;
    // The header grows inside the outer loop, so this test leaves out items columns with a fixed
    // name and also a second column of a name already carried.
    for (const std::string& name : table.header) fixed = fixed || name == items.header[c];
    if (!fixed) {
      carried.push_back(c);
      table.header.push_back(items.header[c]);
    }
  }
  // At least one list, since the modulo below would otherwise divide by zero. With three lists,
  // subjects 1 to 4 get lists 1, 2, 3 and 1.
  int lists = std::max(1, study.lists);
  // The mean of an ex-Gaussian is mu + tau; intercepts in ms are divided by it to become relative
  // speeds.
  const double mean = z.muMs + z.tauMs;
  for (int subject = 1; subject <= subjects; ++subject) {
    // Each subject has a generator of its own, so a larger number of subjects adds rows without
    // changing those of the earlier subjects.
    SubjectRandom random(seed, subject);
    double intercept = z.subjectSdMs * random.Normal();
    double slope = z.subjectSlopeSdMs * random.Normal();
    std::string list = std::to_string((subject - 1) % lists + 1);
    char id[16];
    std::snprintf(id, sizeof id, "%02d", subject);
    for (const std::vector<std::string>& row : items.rows) {
      // A row with a blank list, or a table without that column, goes to every subject.
      if (listColumn && !row[*listColumn].empty() && row[*listColumn] != list) continue;
      std::string condition = Cell(items, row, "condition");
      const auto& [itemIntercept, itemSlope] = itemEffects[itemColumn ? row[*itemColumn] : ""];
      // The subject's and the item's own ex-Gaussian: all three parameters
      // scaled by how slow the subject and the item are, so that slower means
      // also spread more, as reaction times do; their intercepts are the
      // departures of their mean from the mean of all.
      double scale = std::fmax(1 + intercept / mean, kMinimumScale) * std::fmax(1 + itemIntercept / mean, kMinimumScale);
      // With a mean of 600, a subject intercept of 60 and an item intercept of -30, the scale is
      // 1.1 * 0.95 = 1.045 and the expected time 627 ms.
      double rt = scale * (z.muMs + z.sigmaMs * random.Normal() + random.Exponential(z.tauMs));
      if (s.planted.empty()) {
        // Added after the scaling, so the effect stays in plain ms for slow and fast subjects
        // alike; only the two slopes make it vary.
        if (condition == compare) rt += s.effectMs + slope + itemSlope;
      } else {
        // One level per plan factor, in the plan's order, as PlantedShare indexes them.
        std::vector<std::string> levels;
        for (const PlannedFactor& f : plan.factors) {
          levels.push_back(LevelOf(f, condition, [&](const std::string& name) { return Cell(items, row, name.c_str()); }));
        }
        for (size_t k = 0; k < s.planted.size(); ++k) {
          double share = PlantedShare(plan, s.planted[k].effect, levels, condition);
          // The slopes are multiplied by the share just as the planted ms are, so they vary the
          // size of the first term and leave trials with share 0 untouched.
          rt += share * (s.planted[k].ms + (k == 0 ? slope + itemSlope : 0));
        }
      }
      // The floor comes last, so that neither the noise nor a large negative effect can push a
      // time below it.
      rt = std::fmax(rt, kMinimumReactionMs);
      bool correct = random.Unit() < z.accuracy;
      // These values must stay in the order of the fixed header, with the carried columns after
      // them. The closing "1" marks the row as simulated.
      std::vector<std::string> out = {study.name,  id, list, condition, Cell(items, row, "tag"),
                                      Cell(items, row, "stimulus"), Format(rt), correct ? "1" : "0", "1"};
      for (size_t c : carried) out.push_back(row[c]);
      table.rows.push_back(out);
      table.rowLines.push_back(static_cast<int>(table.rows.size()) + 1);
    }
  }
  return table;
}

// Works in stages that depend on each other: filter the trials, take subject and item means,
// remove those departures, fit the ex-Gaussian to what is left, then use the residual variance m2
// as the noise to subtract from the spreads.
std::optional<PlannedSizes> SizesFromTable(const Study& study, const CsvTable& table, std::string& error) {
  const AnalysisPlan& plan = study.plan;
  std::optional<size_t> subjectColumn = table.Column("subject"), itemColumn = table.Column(plan.item),
                        conditionColumn = table.Column("condition"), rtColumn = table.Column("rt_ms"),
                        correctColumn = table.Column("correct");
  if (!subjectColumn || !itemColumn || !conditionColumn || !rtColumn || !correctColumn) {
    error = "the table needs the columns subject, condition, rt_ms, correct and " + plan.item;
    return std::nullopt;
  }
  struct Trial {
    std::string subject, item, condition;
    double rt;
  };
  std::vector<Trial> trials;
  long correct = 0;
  for (const std::vector<std::string>& row : table.rows) {
    bool ok = row[*correctColumn] == "1";
    correct += ok;
    // Text that is no number reads as 0 and so fails the lower limit below. Accuracy is counted
    // over all rows before that filter.
    double rt = std::strtod(row[*rtColumn].c_str(), nullptr);
    // Only plausible correct times, as the plan's trimming would keep them.
    if (ok && rt >= 150 && rt <= 3000) trials.push_back({row[*subjectColumn], row[*itemColumn], row[*conditionColumn], rt});
  }
  if (trials.size() < 20) {
    error = "the table has fewer than 20 correct trials to take sizes from";
    return std::nullopt;
  }
  PlannedSizes z;
  z.accuracy = static_cast<double>(correct) / static_cast<double>(table.rows.size());
  std::map<std::string, std::vector<double>> bySubject, byItem;
  std::vector<double> all;
  for (const Trial& t : trials) {
    bySubject[t.subject].push_back(t.rt);
    byItem[t.item].push_back(t.rt);
    all.push_back(t.rt);
  }
  double grand = *MeanOf(all);
  std::map<std::string, double> subjectMean, itemMean;
  for (const auto& [k, v] : bySubject) subjectMean[k] = *MeanOf(v);
  for (const auto& [k, v] : byItem) itemMean[k] = *MeanOf(v);
  // The residual times, each without its subject's and item's departure.
  std::vector<double> residual;
  // For a time of 700 with a grand mean of 600, a subject mean of 650 and an item mean of 580, the
  // residual is 700 - 50 + 20 = 670.
  for (const Trial& t : trials) residual.push_back(t.rt - (subjectMean[t.subject] - grand) - (itemMean[t.item] - grand));
  double mean = *MeanOf(residual), m2 = 0, m3 = 0;
  for (double r : residual) {
    m2 += (r - mean) * (r - mean);
    m3 += (r - mean) * (r - mean) * (r - mean);
  }
  m2 /= static_cast<double>(residual.size());
  m3 /= static_cast<double>(residual.size());
  double sd = std::sqrt(m2);
  // Times without any variance would divide zero by zero here.
  double skew = m2 > 0 ? m3 / (sd * sd * sd) : 0;
  // Ex-Gaussian by moments: skewness 2 tau^3 / sd^3, so tau = sd (skew/2)^(1/3).
  double tau = skew > 0 ? sd * std::cbrt(std::fmin(skew, 1.99) / 2) : 0;
  // With sd 100 and skewness 0.25, tau is 100 * cbrt(0.125) = 50, and sigma below is sqrt(10000 -
  // 2500), about 86.6. The cap of 1.99 keeps tau under sd, and the floor of 1 keeps sigma at 1 ms
  // or more.
  z.tauMs = tau;
  z.sigmaMs = std::sqrt(std::fmax(m2 - tau * tau, 1));
  // Keeps mu + tau equal to the grand mean, which SimulateStudy takes as its baseline.
  z.muMs = grand - tau;
  // Group means differ by chance too, by m2 / n for a group of n trials. If the means have an SD
  // of 50, m2 is 10000 and each group has 25 trials, the spread is sqrt(2500 - 400), about 45.8;
  // where noise explains everything it is 0.
  auto spread = [&](const std::map<std::string, std::vector<double>>& groups) {
    std::vector<double> means;
    double noise = 0;
    for (const auto& [k, v] : groups) {
      means.push_back(*MeanOf(v));
      noise += m2 / static_cast<double>(v.size());
    }
    if (means.size() < 2) return 0.0;
    double sdMeans = *SdOf(means);
    return std::sqrt(std::fmax(sdMeans * sdMeans - noise / static_cast<double>(means.size()), 0));
  };
  z.subjectSdMs = spread(bySubject);
  z.itemSdMs = spread(byItem);
  // Slopes: how much each subject's (each item's) effect of the first
  // planned effect varies beyond its noise.
  if (!plan.effects.empty()) {
    std::string compare = CodeOf(plan, plan.effects[0].compare), against = CodeOf(plan, plan.effects[0].against);
    auto slopeSpread = [&](bool ofSubjects) {
      std::map<std::string, std::pair<std::vector<double>, std::vector<double>>> cells;
      for (const Trial& t : trials) {
        const std::string& key = ofSubjects ? t.subject : t.item;
        // Without the other factor's departures, which the lists would
        // otherwise turn into differences between conditions.
        double rt = t.rt - (ofSubjects ? itemMean[t.item] : subjectMean[t.subject]) + grand;
        if (t.condition == compare) cells[key].first.push_back(rt);
        if (t.condition == against) cells[key].second.push_back(rt);
      }
      std::vector<double> effects;
      double noise = 0;
      for (const auto& [k, c] : cells) {
        // A subject or item seen in only one of the two conditions shows no difference, so it adds
        // neither an effect nor noise.
        if (c.first.empty() || c.second.empty()) continue;
        effects.push_back(*MeanOf(c.first) - *MeanOf(c.second));
        // The variance of a difference is the sum of both means' variances: with m2 10000 and 10
        // trials on each side, 1000 + 1000.
        noise += m2 / static_cast<double>(c.first.size()) + m2 / static_cast<double>(c.second.size());
      }
      if (effects.size() < 2) return 0.0;
      double sdEffects = *SdOf(effects);
      return std::sqrt(std::fmax(sdEffects * sdEffects - noise / static_cast<double>(effects.size()), 0));
    };
    z.subjectSlopeSdMs = slopeSpread(true);
    z.itemSlopeSdMs = slopeSpread(false);
  }
  return z;
}
