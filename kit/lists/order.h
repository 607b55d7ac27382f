// Orders under constraints for `wordrt-kit lists`: the search that draws one
// order for a subject, the measure that proves an order, and the counting
// argument that explains when no order can exist.
#pragma once
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit/base/random.h"

struct OrderConstraint {
  enum Kind { kMaxRun, kMinGap } kind = kMaxRun;
  std::string column;
  int limit = 1;  // max run: at most this many in a row; min gap: positions j - i >= limit
};

// Parses "COLUMN=N" (N a whole number from 1); nullopt and a reason otherwise.
std::optional<OrderConstraint> ParseConstraint(OrderConstraint::Kind kind, const std::string& text,
                                               std::string& reason);
// "--max-run answer=2" or "--min-gap stimulus=5".
std::string ConstraintText(const OrderConstraint& constraint);

// One subject's items, reduced to what the order needs. Items are numbered
// 0..n-1; keys[c][i] is item i's value in constraint c's column as a small
// id (values[c] names them). A max run counts an empty cell like any value;
// a min gap ignores it, and its key is -1.
struct OrderProblem {
  std::vector<OrderConstraint> constraints;
  std::vector<std::vector<int>> keys;
  std::vector<std::vector<std::string>> values;
  std::vector<int> fixedPrefix;               // items that keep positions 1, 2, ... in this order
  std::vector<std::vector<int>> blocks;       // the other items, block by block, in block order
  std::vector<std::string> blockNames;        // for messages; may be empty names
};

// Builds keys and values from each item's cells in the constrained columns:
// cells[i][c] is item i's cell in constraint c's column.
void SetProblemKeys(OrderProblem& problem, const std::vector<std::vector<std::string>>& cells);

// What an order achieves: per constraint the longest run (max run) or the
// smallest distance between two items with the same non-empty value (min
// gap; INT_MAX when no value repeats).
std::vector<int> MeasureOrder(const OrderProblem& problem, const std::vector<int>& order);
// True when achieved meets every constraint's limit.
bool MeetsConstraints(const OrderProblem& problem, const std::vector<int>& achieved);

// The counting argument: reasons why no order can meet the constraints
// (a fixed start that breaks one, a value too frequent for its block).
// Empty when counting cannot rule an order out.
std::vector<std::string> InfeasibleReasons(const OrderProblem& problem);

struct OrderSearchLimits {
  int attempts = 200;       // whole orders started
  int blockRetries = 20;    // tries of one block within an attempt
  int mixSweeps = 2;        // swap proposals per block: sweeps x size x log2(size)
  int64_t checkBudget = 50'000'000;  // candidate checks in all (a second or two at most)
};

struct OrderResult {
  std::vector<int> order;   // items in run order; empty on failure
  int attemptsUsed = 0;
  std::string failure;      // why no order came out
};

// Draws an order: the fixed start, then each block shuffled, each position
// filled uniformly at random among the items that keep every constraint and
// leave the rest of the block countably feasible; then random swaps within
// the blocks that keep the constraints spread it further. A dead end retries
// the block, then the whole order, within limits; it never runs unbounded.
// The order that comes back has been measured and meets every constraint.
OrderResult DrawOrder(const OrderProblem& problem, Pcg32& rng, const OrderSearchLimits& limits = {});
