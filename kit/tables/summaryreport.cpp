// report.html: three plots drawn as inline SVG (correct reaction times per
// condition, accuracy per condition, per-subject means) and the tables.
#include "kit/tables/summaryreport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "kit/tables/summarystats.h"

namespace {

constexpr int kHistogramBins = 40;
constexpr size_t kLongestTableShown = 500;  // rows; longer tables stay in their CSV
constexpr size_t kMostSubjectsJoined = 60;   // beyond this, a subject's means are not joined by a line
const char* const kPalette[] = {"#4477aa", "#ee6677", "#228833", "#ccbb44", "#66ccee", "#aa3377", "#bbbbbb"};
// Must equal the number of entries in kPalette: ColourOf takes its index modulo this, so a larger
// value would read past the end of the array and a smaller one would leave the last colours
// unused.
constexpr int kPaletteSize = 7;

// The format must take exactly one double. snprintf cuts a result that does not fit to 63
// characters, so the buffer is not overrun.
std::string Fmt(const char* format, double a) {
  char text[64];
  std::snprintf(text, sizeof text, format, a);
  return text;
}
std::string Px(double v) { return Fmt("%.1f", v); }

// Round tick steps (1, 2, 5 times a power of ten) over [low, high].
std::vector<double> Ticks(double low, double high, int wanted) {
  // The raw step is rounded up to the next of 1, 2, 5 or 10 times its power of ten. For 312 to
  // 1240 with 8 wanted, raw is 116 and power 100, so step becomes 200 and the ticks are 400, 600,
  // 800, 1000 and 1200. A step stays within 2.5 times raw, so with the 6 or 8 asked for here the
  // list is not empty and callers may take front() and back().
  std::vector<double> ticks;
  // A range of no width gives its one value as the only tick; going on would take the logarithm of
  // 0.
  if (!(high > low)) return {low};
  double raw = (high - low) / wanted;
  double power = std::pow(10, std::floor(std::log10(raw)));
  double step = power;
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * power >= raw) {
      step = m * power;
      break;
    }
  }
  // Starts at the first multiple of step not below low. The small tolerance keeps a last tick that
  // repeated addition has pushed a hair above high.
  for (double t = std::ceil(low / step) * step; t <= high + step * 1e-9; t += step) ticks.push_back(t);
  return ticks;
}

// Only text is escaped. anchor and extra go into the tag as they are, so they must be fixed
// attribute text, and extra must start with a space.
std::string Text(double x, double y, const std::string& text, const char* anchor = "middle", const char* extra = "") {
  return "<text x=\"" + Px(x) + "\" y=\"" + Px(y) + "\" text-anchor=\"" + anchor + "\"" + extra + ">" +
         HtmlEscape(text) + "</text>";
}
std::string Line(double x1, double y1, double x2, double y2, const char* style) {
  return "<line x1=\"" + Px(x1) + "\" y1=\"" + Px(y1) + "\" x2=\"" + Px(x2) + "\" y2=\"" + Px(y2) + "\" " + style +
         "/>";
}
// A negative width or height is drawn as 0, since SVG does not allow negative ones.
std::string Rect(double x, double y, double w, double h, const std::string& fill) {
  return "<rect x=\"" + Px(x) + "\" y=\"" + Px(y) + "\" width=\"" + Px(std::max(w, 0.0)) + "\" height=\"" +
         Px(std::max(h, 0.0)) + "\" fill=\"" + fill + "\"/>";
}
// The viewBox equals the size, so the plots can compute all coordinates in pixels. The element is
// left open: each plot must append the closing svg tag on every return path.
std::string SvgOpen(const char* id, int width, int height, const std::string& title) {
  return "<svg id=\"" + std::string(id) + "\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
         "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " " +
         std::to_string(height) + "\" role=\"img\"><title>" + HtmlEscape(title) + "</title>";
}

// Colours repeat after seven: the condition at index 7 gets the colour of index 0. The plots pass
// the condition's place in Summary::conditions, so a condition keeps its colour from plot to plot.
const char* ColourOf(size_t index) { return kPalette[index % kPaletteSize]; }

std::string DistributionPlot(const Summary& s) {
  const std::vector<std::vector<double>>& kept = s.keptByCondition;
  // Infinity marks that no time has been seen. If every condition is empty, low stays infinite and
  // the plot ends below with a message instead of an axis.
  double low = INFINITY, high = -INFINITY;
  for (const auto& rts : kept) {
    for (double rt : rts) {
      low = std::min(low, rt);
      high = std::max(high, rt);
    }
  }
  const int width = 760, left = 150, right = 20, panel = 80, gap = 14, top = 10;
  // Each condition takes a panel of 80 and a gap of 14, and 40 are left for the axis: three
  // conditions give 10 + 3 * 94 + 40 = 332.
  int height = top + static_cast<int>(kept.size()) * (panel + gap) + 40;
  std::string svg = SvgOpen("rt-distribution", width, height, "Distribution of correct reaction times per condition");
  if (!std::isfinite(low)) {
    return svg + Text(width / 2.0, height / 2.0, "no correct reaction time kept") + "</svg>";
  }
  std::vector<double> ticks = Ticks(low, high, 8);
  double from = std::min(low, ticks.front()), to = std::max(high, ticks.back());
  // When all times are equal the range has no width and xOf would divide by zero, so it is
  // widened: 500 alone becomes 450 to 550.
  if (!(to > from)) {
    from -= 50;
    to += 50;
  }
  double binWidth = (to - from) / kHistogramBins;
  double plotWidth = width - left - right;
  auto xOf = [&](double v) { return left + (v - from) / (to - from) * plotWidth; };
  // One scale for all panels: proportions of each condition's trials.
  std::vector<std::vector<double>> shares(kept.size(), std::vector<double>(kHistogramBins, 0));
  double tallest = 0;
  for (size_t c = 0; c < kept.size(); ++c) {
    for (double rt : kept[c]) {
      // For 300 to 1100 a bin is 20 wide, so 450 falls in bin 7. The largest time would give bin
      // 40, one past the end, and the clamp puts it into the last bin, 39.
      int bin = std::clamp(static_cast<int>((rt - from) / binWidth), 0, kHistogramBins - 1);
      // Each time adds one part of its condition's count, so the shares of a condition sum to 1
      // and conditions with different numbers of trials can be compared.
      shares[c][static_cast<size_t>(bin)] += 1.0 / static_cast<double>(kept[c].size());
    }
    for (double share : shares[c]) tallest = std::max(tallest, share);
  }
  for (size_t c = 0; c < kept.size(); ++c) {
    double base = top + static_cast<double>(c) * (panel + gap) + panel;
    svg += Text(left - 10, base - panel / 2.0, "condition " + s.conditions[c], "end");
    svg += Text(left - 10, base - panel / 2.0 + 16, "n = " + std::to_string(kept[c].size()), "end",
                " class=\"small\"");
    svg += Line(left, base, width - right, base, "stroke=\"#888\"");
    for (int b = 0; b < kHistogramBins; ++b) {
      double share = shares[c][static_cast<size_t>(b)];
      if (share <= 0) continue;
      // Heights are relative to the tallest bin of all conditions, which gets 76 of the panel's 80
      // pixels. With a tallest share of 0.2, a share of 0.1 is drawn 38 high.
      double h = tallest > 0 ? share / tallest * (panel - 4) : 0;
      // The half pixel on the left and the width less 1 leave a gap of one pixel between
      // neighbouring bars.
      svg += Rect(xOf(from + b * binWidth) + 0.5, base - h, plotWidth / kHistogramBins - 1, h, ColourOf(c));
    }
    // A condition with no time kept has no median; its panel still shows the label, n = 0 and the
    // base line.
    if (std::optional<double> median = MedianOf(kept[c])) {
      svg += Line(xOf(*median), base - panel, xOf(*median), base, "stroke=\"#000\" stroke-dasharray=\"4 3\"");
    }
  }
  // One gap below the last panel's base line, so axis - gap is that base line and the tick marks
  // hang from it. With three conditions axis is 292 and the last base 278.
  double axis = top + static_cast<double>(kept.size()) * (panel + gap);
  for (double t : ticks) {
    svg += Line(xOf(t), axis - gap, xOf(t), axis - gap + 5, "stroke=\"#000\"");
    svg += Text(xOf(t), axis + 8, Fmt("%g", t));
  }
  svg += Text(left + plotWidth / 2, axis + 28, "correct reaction time (ms); dashed: median");
  return svg + "</svg>";
}

// Mean of subject values per condition with its standard error, from the
// by-condition table.
struct ConditionValue {
  std::optional<double> mean, se;
};

// The plots read their numbers back from the text cells of the summary tables. NA and an empty
// cell mean no value, which must stay apart from 0, or a condition without data would be drawn as
// a real zero.
std::optional<double> CellNumber(const std::string& text) {
  if (text == "NA" || text.empty()) return std::nullopt;
  return std::strtod(text.c_str(), nullptr);
}

std::string AccuracyPlot(const Summary& s) {
  const int width = 760, height = 300, left = 60, bottom = 50, top = 15;
  std::string svg = SvgOpen("accuracy", width, height, "Accuracy per condition (mean of subjects, SE)");
  const TextTable& t = s.byCondition;
  size_t n = t.rows.size();
  double plotHeight = height - top - bottom;
  double plotRight = width - 60.0;  // room for the chance label
  // SVG y grows downwards, so the proportion is turned over: 1 is at y = 15, 0.5 at 132.5 and 0 at
  // 250.
  auto yOf = [&](double v) { return top + (1 - v) * plotHeight; };
  for (double tick : {0.0, 0.25, 0.5, 0.75, 1.0}) {
    svg += Line(left - 5, yOf(tick), plotRight, yOf(tick), "stroke=\"#ddd\"");
    svg += Text(left - 8, yOf(tick) + 4, Fmt("%.2f", tick), "end");
  }
  svg += Line(left, yOf(0.5), plotRight, yOf(0.5), "stroke=\"#c00\" stroke-dasharray=\"6 4\"");
  svg += Text(plotRight + 6, yOf(0.5) + 4, "chance", "start", " class=\"small\" fill=\"#c00\"");
  double slot = n > 0 ? (plotRight - left) / static_cast<double>(n) : 0;
  for (size_t k = 0; k < n; ++k) {
    const std::vector<std::string>& row = t.rows[k];
    // Cells are taken by position: 0 is the experiment, 1 the condition, 4 and 5 the mean time and
    // its SE, 6 and 7 the mean accuracy and its SE. A change to the column order of byCondition
    // must be followed here and in SubjectMeansPlot.
    std::optional<double> mean = CellNumber(row[6]), se = CellNumber(row[7]);
    double x = left + slot * static_cast<double>(k);
    // The colour follows the condition's place in s.conditions, not the row number, so rows of
    // different experiments with the same condition look alike.
    size_t colour = static_cast<size_t>(std::find(s.conditions.begin(), s.conditions.end(), row[1]) - s.conditions.begin());
    if (mean) {
      svg += Rect(x + slot * 0.2, yOf(*mean), slot * 0.6, yOf(0) - yOf(*mean), ColourOf(colour));
      if (se) {
        double mid = x + slot / 2;
        // The error line is cut to the range 0 to 1, so it stays inside the plot: a mean of 0.96
        // with an SE of 0.05 ends at 1.
        svg += Line(mid, yOf(std::min(1.0, *mean + *se)), mid, yOf(std::max(0.0, *mean - *se)), "stroke=\"#000\"");
      }
      svg += Text(x + slot / 2, yOf(*mean) - 6, Fmt("%.3f", *mean), "middle", " class=\"small\"");
    }
    // The experiment goes into the labels only when the rows hold more than one. rows[0] exists
    // here because the loop runs only for n above 0.
    bool experiments = std::any_of(t.rows.begin(), t.rows.end(), [&](const auto& other) { return other[0] != t.rows[0][0]; });
    std::string label = (experiments ? row[0] + " " : std::string()) + "condition " + row[1];
    svg += Text(x + slot / 2, height - bottom + 18, label);
  }
  svg += Line(left, yOf(0), plotRight, yOf(0), "stroke=\"#000\"");
  svg += Text(left + (width - left) / 2.0, height - 10, "condition; bar: mean accuracy of the subjects, line: ±1 SE");
  return svg + "</svg>";
}

std::string SubjectMeansPlot(const Summary& s) {
  const int width = 760, height = 360, left = 70, bottom = 50, top = 15;
  std::string svg = SvgOpen("subject-means", width, height, "Mean correct reaction time per subject and condition");
  // subject -> condition index -> mean
  std::map<std::string, std::map<size_t, double>> means;
  std::map<std::string, bool> atChance;
  // The separator character keeps experiment and subject apart in the key: without it "ab" with
  // "c" and "a" with "bc" would be one subject. The keys of means are built the same way and must
  // stay so for the lookup to work.
  for (const SubjectFlag& f : s.flags) atChance[f.experiment + "\x1f" + f.subject] = f.atChance;
  double low = INFINITY, high = -INFINITY;
  for (const std::vector<std::string>& row : s.bySubjectCondition.rows) {
    std::optional<double> mean = CellNumber(row[8]);
    // A subject without a mean in a condition gets no dot there and does not affect the range of
    // the axis.
    if (!mean) continue;
    size_t c = static_cast<size_t>(std::find(s.conditions.begin(), s.conditions.end(), row[2]) - s.conditions.begin());
    means[row[0] + "\x1f" + row[1]][c] = *mean;
    low = std::min(low, *mean);
    high = std::max(high, *mean);
  }
  if (!std::isfinite(low)) return svg + Text(width / 2.0, height / 2.0, "no subject has a mean") + "</svg>";
  std::vector<double> ticks = Ticks(low, high, 6);
  double from = std::min(low, ticks.front()), to = std::max(high, ticks.back());
  if (!(to > from)) {
    from -= 50;
    to += 50;
  }
  double plotHeight = height - top - bottom;
  auto yOf = [&](double v) { return top + (to - v) / (to - from) * plotHeight; };
  for (double t : ticks) {
    svg += Line(left - 5, yOf(t), width - 10, yOf(t), "stroke=\"#ddd\"");
    svg += Text(left - 8, yOf(t) + 4, Fmt("%g", t), "end");
  }
  size_t n = s.conditions.size();
  double slot = (width - left - 10.0) / static_cast<double>(std::max<size_t>(n, 1));
  // Spreads the subjects over the middle 40 % of a condition's slot so that their dots do not lie
  // on one another. With two conditions a slot is 340 wide, so the first subject sits 68 left of
  // the centre and the last 68 right. A subject has the same offset in every condition.
  auto xOf = [&](size_t c, size_t subject, size_t subjects) {
    double spread = subjects > 1 ? (static_cast<double>(subject) / static_cast<double>(subjects - 1) - 0.5) : 0;
    return left + slot * (static_cast<double>(c) + 0.5) + spread * slot * 0.4;
  };
  size_t subjects = means.size(), index = 0;
  for (const auto& [subject, byCondition] : means) {
    // A subject with no entry in flags is added here as false and drawn grey.
    const char* colour = atChance[subject] ? "#c00" : "#555";
    std::string points;
    // The inner map is ordered by condition index, so the line runs from left to right; a
    // condition the subject lacks is simply skipped over.
    for (const auto& [c, mean] : byCondition) points += Px(xOf(c, index, subjects)) + "," + Px(yOf(mean)) + " ";
    if (byCondition.size() > 1 && subjects <= kMostSubjectsJoined) {
      svg += "<polyline points=\"" + points + "\" fill=\"none\" stroke=\"" + colour + "\" stroke-opacity=\"0.35\"/>";
    }
    for (const auto& [c, mean] : byCondition) {
      // The key is cut after the separator, so the tooltip names the subject without its
      // experiment.
      svg += "<circle cx=\"" + Px(xOf(c, index, subjects)) + "\" cy=\"" + Px(yOf(mean)) + "\" r=\"4\" fill=\"" +
             colour + "\" fill-opacity=\"0.8\"><title>subject " + HtmlEscape(subject.substr(subject.find('\x1f') + 1)) +
             ": " + Fmt("%.1f", mean) + " ms</title></circle>";
    }
    ++index;
  }
  for (const std::vector<std::string>& row : s.byCondition.rows) {
    std::optional<double> mean = CellNumber(row[4]), se = CellNumber(row[5]);
    if (!mean) continue;
    size_t c = static_cast<size_t>(std::find(s.conditions.begin(), s.conditions.end(), row[1]) - s.conditions.begin());
    double mid = left + slot * (static_cast<double>(c) + 0.5);
    // The temporary string behind c_str() lives until the end of the whole statement, so it is
    // still valid while Line copies it.
    svg += Line(mid - slot * 0.3, yOf(*mean), mid + slot * 0.3, yOf(*mean),
                (std::string("stroke=\"") + ColourOf(c) + "\" stroke-width=\"4\"").c_str());
    if (se) svg += Line(mid, yOf(*mean - *se), mid, yOf(*mean + *se), "stroke=\"#000\" stroke-width=\"2\"");
  }
  for (size_t c = 0; c < n; ++c) {
    svg += Text(left + slot * (static_cast<double>(c) + 0.5), height - bottom + 18, "condition " + s.conditions[c]);
  }
  svg += Line(left, top, left, height - bottom, "stroke=\"#000\"");
  svg += Text(left + (width - left) / 2.0, height - 10,
              subjects <= kMostSubjectsJoined
                  ? "dots: each subject's mean (ms; red: at chance), joined per subject; bar: mean of subject means, line: ±1 SE"
                  : "dots: each subject's mean (ms; red: at chance); bar: mean of subject means, line: ±1 SE");
  return svg + "</svg>";
}

std::string HtmlTable(const TextTable& t, const std::string& caption) {
  std::string html = "<div class=\"wide\"><table id=\"" + HtmlEscape(t.name) + "\"><caption>" + HtmlEscape(caption) + " (" +
                     HtmlEscape(t.name) + ")</caption><thead><tr>";
  for (const std::string& h : t.header) html += "<th>" + HtmlEscape(h) + "</th>";
  html += "</tr></thead><tbody>";
  // Without an at_chance column this is header.size(), and the test in the loop then flags no row.
  // The same function can therefore show every table.
  size_t atChance = std::find(t.header.begin(), t.header.end(), "at_chance") - t.header.begin();
  for (size_t r = 0; r < t.rows.size() && r < kLongestTableShown; ++r) {
    bool flagged = atChance < t.header.size() && t.rows[r][atChance] == "1";
    html += flagged ? "<tr class=\"flag\">" : "<tr>";
    for (const std::string& v : t.rows[r]) html += "<td>" + HtmlEscape(v) + "</td>";
    html += "</tr>";
  }
  html += "</tbody></table></div>";
  if (t.rows.size() > kLongestTableShown) {
    html += "<p>The first " + std::to_string(kLongestTableShown) + " of " + std::to_string(t.rows.size()) +
            " rows; all of them are in " + HtmlEscape(t.name) + ".</p>";
  }
  return html;
}

std::string RuleNames(const std::vector<TrimRule>& rules) {
  std::string names;
  for (const TrimRule& rule : rules) names += (names.empty() ? "" : ", ") + rule.name;
  return names;
}

}  // namespace

// Works character by character in one pass, so the ampersands it adds are not escaped again. Both
// kinds of quote are replaced too, which lets the result stand inside an attribute, as the table
// id does. Text must pass through once only, or the entities themselves would be shown.
std::string HtmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Builds the page as one string with its style and plots inline, so it needs no other file to be
// displayed. Table name, subjects, conditions, cells and voided sessions can hold any text and are
// escaped on their way in, here or in the helpers; the helpers' finished HTML is added as it is.
std::string ReportHtml(const Summary& s, const std::string& tableName, const std::vector<std::string>& voided) {
  const long long dropped = static_cast<long long>(s.dropped.size()), errors = s.errors;
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<title>wordrt summary of " + HtmlEscape(tableName) + "</title><style>"
      "body{font-family:sans-serif;margin:2em;max-width:60em;color:#222}"
      "svg{display:block;margin:1em 0;font-size:13px}svg .small{font-size:11px}"
      "table{border-collapse:collapse;margin:1em 0;font-size:13px}"
      "td,th{border:1px solid #bbb;padding:2px 6px;text-align:right}th{background:#eee}"
      "caption{text-align:left;font-weight:bold;padding:4px 0}tr.flag td{background:#fdd}"
      ".wide{overflow-x:auto}.warn{background:#fdd;padding:0.5em;border:1px solid #c00}"
      "</style></head><body>\n";
  html += "<h1>Summary of " + HtmlEscape(tableName) + "</h1>\n";
  html += "<p>Trimming: " + HtmlEscape(s.rules.empty() ? std::string("none") : RuleNames(s.rules)) + ".</p>\n";
  html += "<p>" + std::to_string(s.trials) + " trials of " + std::to_string(s.flags.size()) +
          " subjects in " + std::to_string(s.conditions.size()) + " conditions; " + std::to_string(errors) +
          " errors; " + std::to_string(dropped) + " correct trials trimmed.</p>\n";
  if (!voided.empty()) {
    html += "<p>Voided sessions (not in the table):</p>\n<ul>\n";
    for (const std::string& v : voided) html += "<li>" + HtmlEscape(v) + "</li>\n";
    html += "</ul>\n";
  }
  if (s.simulatedRows > 0) {
    html += "<p class=\"warn\">" + std::to_string(s.simulatedRows) +
            " rows come from simulated runs (simulated = 1), not from people.</p>\n";
  }
  // Counted before the names are listed, because the sentence opens with the number and the whole
  // paragraph is left out at 0.
  long long flagged = std::count_if(s.flags.begin(), s.flags.end(), [](const SubjectFlag& f) { return f.atChance; });
  if (flagged > 0) {
    html += "<p class=\"warn\">" + std::to_string(flagged) +
            " subjects at chance accuracy (not above 50% by a one-sided binomial test at 0.05): ";
    bool first = true;
    for (const SubjectFlag& f : s.flags) {
      if (!f.atChance) continue;
      html += (first ? "" : ", ") + HtmlEscape(f.subject);
      first = false;
    }
    html += ".</p>\n";
  }
  html += "<h2>Correct reaction times per condition</h2>\n" + DistributionPlot(s) + "\n";
  html += "<h2>Accuracy per condition</h2>\n" + AccuracyPlot(s) + "\n";
  html += "<h2>Per-subject means</h2>\n" + SubjectMeansPlot(s) + "\n";
  html += "<h2>Trimming</h2>\n<p>" + HtmlEscape(DescribeTrimRules(s.rules)) + "</p>\n";
  html += HtmlTable(s.trimCounts, "Correct trials per subject and condition, dropped by each rule and kept");
  html += "<h2>Tables</h2>\n";
  html += HtmlTable(s.byCondition, "Per condition across subjects: mean of subject means with its standard error");
  html += HtmlTable(s.bySubject, "Per subject");
  html += HtmlTable(s.bySubjectCondition, "Per subject and condition");
  html += HtmlTable(s.bySubjectConditionSide, "Per subject, condition and answer side");
  html += HtmlTable(s.byItem, "Per item (its target and tag) and condition across subjects");
  html += "\n<p>Reaction times in ms. mean_rt, median_rt and sd_rt are of the correct trials kept after trimming; "
          "accuracy is of all trials. NA: no value (no correct trial kept; an SD needs two).</p>\n</body></html>\n";
  return html;
}
