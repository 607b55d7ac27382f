// The constrained shuffle of `wordrt-kit lists`; see order.h.
#include "kit/lists/order.h"

#include <algorithm>
#include <cstdint>
#include <map>

namespace {

// Draws a random order of items, block after block behind a fixed prefix, that keeps every max-run
// and min-gap constraint. SetProblemKeys must run first: it turns cells into small integer ids,
// and all later steps compare only those. DrawOrder lets Search fill each block position by
// position, loosens the result with MixOrder, and accepts it only after MeasureOrder and
// MeetsConstraints have judged the whole order afresh. InfeasibleReasons works without drawing, by
// counting alone. All random choices come from the one generator passed in, so changing the number
// or sequence of draws changes the order a seed gives.
constexpr int kNoValue = -2;            // nothing placed yet (a run's value)
// Half of INT_MIN leaves room for the subtraction placed - lastPos, which would overflow from
// INT_MIN itself. The distance it gives, at least 1073741824, still exceeds the largest limit
// ParseConstraint accepts, 999999999.
constexpr int kNever = INT_MIN / 2;     // a value not placed yet (a gap's last position)

bool IsWholeFromOne(const std::string& s, int& value) {
  // Nine digits at most keep stoi within int, and the digit check keeps it from throwing. A zero
  // is stored in value but still returns false.
  if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) return false;
  value = std::stoi(s);
  return value >= 1;
}

std::string ValueName(const OrderProblem& p, size_t c, int key) {
  if (key < 0 || p.values[c][static_cast<size_t>(key)].empty()) return "(empty)";
  return p.values[c][static_cast<size_t>(key)];
}

// Remaining counts of one constraint's values within a block, with the
// largest count kept up to date as items are taken.
struct Counts {
  // The two tables make the maximum cheap to maintain. Counts 3, 3, 1 give top 3 with
  // countOfCount[3] = 2 and countOfCount[1] = 1.
  std::vector<int> count;         // per value id (empty cells not counted)
  std::vector<int> countOfCount;  // how many values have each count
  int top = 0;

  void Init(size_t values, const std::vector<int>& keys, const std::vector<int>& items) {
    count.assign(values, 0);
    for (int i : items) {
      int k = keys[static_cast<size_t>(i)];
      if (k >= 0) ++count[static_cast<size_t>(k)];
    }
    top = 0;
    for (int c : count) top = std::max(top, c);
    countOfCount.assign(static_cast<size_t>(top) + 1, 0);
    for (int c : count) ++countOfCount[static_cast<size_t>(c)];
  }
  // The largest count once one item of value k is taken.
  int TopAfterTaking(int k) const {
    if (k < 0) return top;
    int c = count[static_cast<size_t>(k)];
    // The top drops only when the taken value was alone at it, and then by exactly one, since that
    // value itself now stands at top - 1: 3, 2, 1 becomes 2, 2, 1, while 3, 3, 1 keeps its top of
    // 3.
    return (c == top && countOfCount[static_cast<size_t>(top)] == 1) ? top - 1 : top;
  }
  // Needs at least one item of k left, or the count would go below zero and index outside
  // countOfCount.
  void Take(int k) {
    if (k < 0) return;
    int& c = count[static_cast<size_t>(k)];
    --countOfCount[static_cast<size_t>(c)];
    --c;
    ++countOfCount[static_cast<size_t>(c)];
    while (top > 0 && countOfCount[static_cast<size_t>(top)] == 0) --top;
  }
};

// Where the order stands: per constraint the current run or the last
// position of every value.
struct Progress {
  // Plain values throughout, so a copy is a full snapshot; DrawOrder relies on that to undo a
  // failed block. placed is also the 0-based position of the next item.
  std::vector<int> runValue;
  std::vector<int> runLength;
  std::vector<std::vector<int>> lastPos;
  int placed = 0;
};

// counts_ describes only the block being filled and is rebuilt for each try, while checks_ is
// never reset, so one Search object carries the work bound across all attempts.
class Search {
 public:
  Search(const OrderProblem& p, Pcg32& rng) : p_(p), rng_(rng) {}

  void Start(Progress& s) const {
    size_t nc = p_.constraints.size();
    s.runValue.assign(nc, kNoValue);
    s.runLength.assign(nc, 0);
    s.lastPos.assign(nc, {});
    for (size_t c = 0; c < nc; ++c) s.lastPos[c].assign(p_.values[c].size(), kNever);
    s.placed = 0;
  }

  // Keeps every constraint when item goes next (no look ahead).
  bool Allowed(const Progress& s, int item) const {
    // A gap is a difference of positions: with limit 3 and the value last seen at position 4,
    // position 7 is the first allowed. Items with key -1 are free of gap constraints.
    for (size_t c = 0; c < p_.constraints.size(); ++c) {
      const OrderConstraint& k = p_.constraints[c];
      int key = p_.keys[c][static_cast<size_t>(item)];
      if (k.kind == OrderConstraint::kMaxRun) {
        if (key == s.runValue[c] && s.runLength[c] + 1 > k.limit) return false;
      } else if (key >= 0 && s.placed - s.lastPos[c][static_cast<size_t>(key)] < k.limit) {
        return false;
      }
    }
    return true;
  }

  // Allowed, and the block's remaining items can still be placed by counting.
  bool Feasible(const Progress& s, int item, int blockEnd) {
    // Counted before the test, so refused candidates use up the budget too.
    ++checks_;
    if (!Allowed(s, item)) return false;
    const int pos = s.placed;
    const int left = blockEnd - pos - 1;  // items of the block still to place after this one
    // These are necessary conditions, with each constraint and value judged alone. Passing them
    // does not promise that the block can be finished, which is why dead ends and retries remain
    // possible.
    for (size_t c = 0; c < p_.constraints.size(); ++c) {
      const OrderConstraint& k = p_.constraints[c];
      const int64_t n = k.limit;
      const int key = p_.keys[c][static_cast<size_t>(item)];
      const Counts& counts = counts_[c];
      const int mine = key >= 0 ? counts.count[static_cast<size_t>(key)] - 1 : 0;
      const int top = counts.TopAfterTaking(key);
      // In 64 bits: a limit may be far larger than the block.
      if (k.kind == OrderConstraint::kMaxRun) {
        int64_t run = key == s.runValue[c] ? s.runLength[c] + 1 : 1;
        // This value's rest: runs of n between the others, the first one only n - run long.
        if (key >= 0 && mine > n * static_cast<int64_t>(left - mine) + (n - run)) return false;
        // Any other value: runs of n around the others.
        if (top > n * static_cast<int64_t>(left - top + 1)) return false;
      } else {
        // The remaining copies can come no sooner than every n positions from here. At position 10
        // with n = 3 and 2 copies left, the last lands on 16, so blockEnd must be at least 17.
        if (key >= 0 && mine > 0 && pos + static_cast<int64_t>(mine) * n > blockEnd - 1) return false;
        // The most frequent value may start right at the next position, so only top - 1 gaps have
        // to fit after that.
        if (top > 0 && (pos + 1) + static_cast<int64_t>(top - 1) * n > blockEnd - 1) return false;
      }
    }
    return true;
  }

  // counted is false for the fixed prefix, which belongs to no block: counts_ has not been set up
  // for it and must not be touched. Run and last position are updated in both cases, so
  // constraints also hold across the prefix and block borders.
  void Place(Progress& s, int item, bool counted) {
    for (size_t c = 0; c < p_.constraints.size(); ++c) {
      int key = p_.keys[c][static_cast<size_t>(item)];
      if (key == s.runValue[c]) {
        ++s.runLength[c];
      } else {
        s.runValue[c] = key;
        s.runLength[c] = 1;
      }
      if (key >= 0) s.lastPos[c][static_cast<size_t>(key)] = s.placed;
      if (counted) counts_[c].Take(key);
    }
    ++s.placed;
  }

  // One try at a block; appends to order and returns true, or leaves a dead end.
  bool TryBlock(Progress& s, const std::vector<int>& block, std::vector<int>& order) {
    // Recounted on every try, because a failed one leaves the counts partly used up.
    counts_.resize(p_.constraints.size());
    for (size_t c = 0; c < p_.constraints.size(); ++c) counts_[c].Init(p_.values[c].size(), p_.keys[c], block);
    const int blockEnd = s.placed + static_cast<int>(block.size());
    std::vector<int> pool = block;
    std::vector<size_t> feasible;
    while (!pool.empty()) {
      // Looked at once per position, so the budget can be overrun by the checks of one position:
      // 16 draws plus one pass over the pool.
      if (Exhausted()) return false;
      size_t chosen = pool.size();
      // Draws from the whole pool until one fits: uniform among those that fit.
      for (int tries = 0; tries < 16 && chosen == pool.size(); ++tries) {
        size_t at = Bounded(rng_, static_cast<uint32_t>(pool.size()));
        if (Feasible(s, pool[at], blockEnd)) chosen = at;
      }
      if (chosen == pool.size()) {  // few fit: list them and draw among them
        feasible.clear();
        for (size_t at = 0; at < pool.size(); ++at) {
          if (Feasible(s, pool[at], blockEnd)) feasible.push_back(at);
        }
        // Returns with s and order partly extended; the caller has to restore both.
        if (feasible.empty()) return false;
        chosen = feasible[Bounded(rng_, static_cast<uint32_t>(feasible.size()))];
      }
      int item = pool[chosen];
      // The last entry fills the hole, which removes an item without shifting the rest. The pool's
      // order changes, but each draw is uniform over it, so that does not matter.
      pool[chosen] = pool.back();
      pool.pop_back();
      Place(s, item, true);
      order.push_back(item);
    }
    return true;
  }

  // The work bound: candidate checks over the whole search, counted so that
  // giving up is the same on every machine.
  void SetBudget(int64_t checks) { budget_ = checks; }
  bool Exhausted() const { return checks_ >= budget_; }

 private:
  const OrderProblem& p_;
  Pcg32& rng_;
  std::vector<Counts> counts_;
  int64_t checks_ = 0;
  int64_t budget_ = INT64_MAX;
};

// Whether the items around position q keep every constraint in order.
bool KeepsAround(const OrderProblem& p, const std::vector<int>& order, size_t q) {
  // Positions are read across block borders and into the fixed prefix, so a swap at the edge of a
  // block is judged against its neighbours outside.
  const size_t n = order.size();
  for (size_t c = 0; c < p.constraints.size(); ++c) {
    const std::vector<int>& keys = p.keys[c];
    const int key = keys[static_cast<size_t>(order[q])];
    const size_t limit = static_cast<size_t>(p.constraints[c].limit);
    if (p.constraints[c].kind == OrderConstraint::kMaxRun) {
      size_t run = 1;
      // Both scans stop as soon as the run passes the limit, so long runs are not walked to their
      // end.
      for (size_t k = q; k > 0 && run <= limit && keys[static_cast<size_t>(order[k - 1])] == key; --k) ++run;
      for (size_t k = q + 1; k < n && run <= limit && keys[static_cast<size_t>(order[k])] == key; ++k) ++run;
      if (run > limit) return false;
    } else if (key >= 0) {
      // Distances 1 to limit - 1 are forbidden in both directions; limit 3 looks 1 and 2 places
      // away, and limit 1 looks nowhere.
      for (size_t d = 1; d < limit && (d <= q || q + d < n); ++d) {
        if (d <= q && keys[static_cast<size_t>(order[q - d])] == key) return false;
        if (q + d < n && keys[static_cast<size_t>(order[q + d])] == key) return false;
      }
    }
  }
  return true;
}

// Random swaps within each block, each kept only when the order still meets
// every constraint: a Markov chain whose stationary distribution is uniform
// over the valid orders it can reach, which takes away most of the lean the
// position-by-position draw gives.
void MixOrder(const OrderProblem& p, std::vector<int>& order, Pcg32& rng, int sweeps) {
  // Swaps start behind the prefix and stay within one block, so fixed rows keep their positions
  // and no item changes block.
  size_t start = p.fixedPrefix.size();
  for (const std::vector<int>& block : p.blocks) {
    const size_t size = block.size();
    if (size > 1) {
      size_t bits = 1;
      while ((size_t{1} << bits) < size) ++bits;
      // bits is the smallest number with 2^bits at least size, so the work grows as size times its
      // logarithm: 40 items need 6 bits, and with 4 sweeps make 4 * 40 * 6 = 960 proposals.
      const size_t proposals = static_cast<size_t>(sweeps) * size * bits;
      for (size_t k = 0; k < proposals; ++k) {
        size_t i = start + Bounded(rng, static_cast<uint32_t>(size));
        size_t j = start + Bounded(rng, static_cast<uint32_t>(size));
        if (i == j) continue;
        std::swap(order[i], order[j]);
        // If the order was valid before the swap, a new breach must involve position i or j, so
        // checking those two is enough. Swapping the same pair again restores the order exactly.
        if (!KeepsAround(p, order, i) || !KeepsAround(p, order, j)) std::swap(order[i], order[j]);
      }
    }
    start += size;
  }
}

}  // namespace

std::optional<OrderConstraint> ParseConstraint(OrderConstraint::Kind kind, const std::string& text,
                                               std::string& reason) {
  // Splitting at the last '=' lets a column name contain one: "a=b=3" means column "a=b" with
  // limit 3.
  size_t eq = text.rfind('=');
  OrderConstraint c;
  c.kind = kind;
  if (eq == std::string::npos || eq == 0) {
    reason = "'" + text + "' is not COLUMN=N";
    return std::nullopt;
  }
  c.column = text.substr(0, eq);
  if (!IsWholeFromOne(text.substr(eq + 1), c.limit)) {
    reason = "'" + text + "': N must be a whole number from 1";
    return std::nullopt;
  }
  return c;
}

std::string ConstraintText(const OrderConstraint& c) {
  return std::string(c.kind == OrderConstraint::kMaxRun ? "--max-run " : "--min-gap ") + c.column + "=" +
         std::to_string(c.limit);
}

void SetProblemKeys(OrderProblem& problem, const std::vector<std::vector<std::string>>& cells) {
  size_t nc = problem.constraints.size();
  problem.keys.assign(nc, std::vector<int>(cells.size(), -1));
  problem.values.assign(nc, {});
  for (size_t c = 0; c < nc; ++c) {
    std::map<std::string, int> ids;
    for (size_t i = 0; i < cells.size(); ++i) {
      const std::string& v = cells[i][c];
      // An empty cell keeps key -1 under a gap constraint and so never counts as a repeat. Under a
      // run constraint it gets an id like any other value, and empty cells in a row form a run.
      if (v.empty() && problem.constraints[c].kind == OrderConstraint::kMinGap) continue;
      auto [it, added] = ids.emplace(v, static_cast<int>(problem.values[c].size()));
      if (added) problem.values[c].push_back(v);
      problem.keys[c][i] = it->second;
    }
  }
}

// Works from the finished order alone, independently of the search's own bookkeeping. Keys 0, 1,
// 0, 0 give a longest run of 2 and a smallest gap of 1. An empty order gives 0, and a gap column
// where nothing repeats gives INT_MAX, so both meet any limit.
std::vector<int> MeasureOrder(const OrderProblem& p, const std::vector<int>& order) {
  std::vector<int> achieved;
  for (size_t c = 0; c < p.constraints.size(); ++c) {
    const std::vector<int>& keys = p.keys[c];
    if (p.constraints[c].kind == OrderConstraint::kMaxRun) {
      int longest = 0;
      int run = 0;
      for (size_t t = 0; t < order.size(); ++t) {
        run = (t > 0 && keys[static_cast<size_t>(order[t])] == keys[static_cast<size_t>(order[t - 1])]) ? run + 1 : 1;
        longest = std::max(longest, run);
      }
      achieved.push_back(longest);
    } else {
      std::vector<int> last(p.values[c].size(), -1);
      int smallest = INT_MAX;
      for (size_t t = 0; t < order.size(); ++t) {
        int key = keys[static_cast<size_t>(order[t])];
        if (key < 0) continue;
        int& l = last[static_cast<size_t>(key)];
        if (l >= 0) smallest = std::min(smallest, static_cast<int>(t) - l);
        l = static_cast<int>(t);
      }
      achieved.push_back(smallest);
    }
  }
  return achieved;
}

bool MeetsConstraints(const OrderProblem& p, const std::vector<int>& achieved) {
  if (achieved.size() != p.constraints.size()) return false;
  for (size_t c = 0; c < achieved.size(); ++c) {
    const OrderConstraint& k = p.constraints[c];
    if (k.kind == OrderConstraint::kMaxRun ? achieved[c] > k.limit : achieved[c] < k.limit) return false;
  }
  return true;
}

// Finds only what counting can prove, one constraint and one block at a time. An empty result
// therefore does not mean that an order exists.
std::vector<std::string> InfeasibleReasons(const OrderProblem& p) {
  std::vector<std::string> reasons;
  std::vector<int> fixedAchieved = MeasureOrder(p, p.fixedPrefix);
  for (size_t c = 0; c < p.constraints.size(); ++c) {
    const OrderConstraint& k = p.constraints[c];
    bool broken = k.kind == OrderConstraint::kMaxRun ? fixedAchieved[c] > k.limit : fixedAchieved[c] < k.limit;
    if (broken) {
      reasons.push_back("the fixed rows at positions 1 to " + std::to_string(p.fixedPrefix.size()) + " already break " +
                        ConstraintText(k) + (k.kind == OrderConstraint::kMaxRun ? " (a run of " : " (a gap of ") +
                        std::to_string(fixedAchieved[c]) + ")");
    }
  }
  for (size_t b = 0; b < p.blocks.size(); ++b) {
    const std::vector<int>& block = p.blocks[b];
    const int size = static_cast<int>(block.size());
    const std::string where =
        p.blocks.size() > 1 ? "in block '" + (b < p.blockNames.size() ? p.blockNames[b] : std::to_string(b + 1)) + "', " : "";
    for (size_t c = 0; c < p.constraints.size(); ++c) {
      const OrderConstraint& k = p.constraints[c];
      std::map<int, int> counts;
      for (int i : block) ++counts[p.keys[c][static_cast<size_t>(i)]];
      for (auto [key, count] : counts) {
        const std::string head = where + p.constraints[c].column + "=" + ValueName(p, c, key) + " has " +
                                 std::to_string(count) + " of " + std::to_string(size) + " rows: with " +
                                 ConstraintText(k);
        if (k.kind == OrderConstraint::kMaxRun) {
          // Rounds count / limit up to get the number of runs, less one for the breaks between
          // them: 7 rows with limit 3 make 3 runs and need 2 other rows.
          int needed = (count + k.limit - 1) / k.limit - 1;
          int others = size - count;
          // The first block goes on from the fixed rows' last run.
          int carried = 0;
          // Only the first block has a known predecessor; what a later block follows depends on
          // the draw.
          if (b == 0 && !p.fixedPrefix.empty() && p.keys[c][static_cast<size_t>(p.fixedPrefix.back())] == key) {
            for (auto it = p.fixedPrefix.rbegin(); it != p.fixedPrefix.rend() && p.keys[c][static_cast<size_t>(*it)] == key; ++it) {
              ++carried;
            }
          }
          if (carried > 0) {
            // With limit 3, 2 fixed rows carried over and 5 rows to place, 1 row completes the
            // open run and 4 remain. They make 2 runs, each needing another row before it, so 2
            // others are required.
            int first = std::max(0, k.limit - carried);  // room left in the run the fixed rows began
            int rest = std::max(0, count - first);
            int afterFixed = (rest + k.limit - 1) / k.limit;
            if (others < afterFixed) {
              reasons.push_back(head + ", after the fixed rows end on " + std::to_string(carried) +
                                " of them in a row, they need at least " + std::to_string(afterFixed) +
                                " other rows between them, there are " + std::to_string(others));
            }
          } else if (others < needed) {
            reasons.push_back(head + " they need at least " + std::to_string(needed) +
                              " other rows between them, there are " + std::to_string(others));
          }
        } else if (key >= 0 && count > 1) {
          // Four rows with a gap of 3 span at least 3 * 3 + 1 = 10 positions. A single row, or
          // empty cells, can never break a gap.
          long needed = static_cast<long>(count - 1) * k.limit + 1;
          if (needed > size) {
            reasons.push_back(head + " they need at least " + std::to_string(needed) + " positions, there are " +
                              std::to_string(size));
          }
        }
      }
    }
  }
  return reasons;
}

OrderResult DrawOrder(const OrderProblem& p, Pcg32& rng, const OrderSearchLimits& limits) {
  OrderResult result;
  Search search(p, rng);
  search.SetBudget(limits.checkBudget);
  size_t total = p.fixedPrefix.size();
  for (const auto& b : p.blocks) total += b.size();
  int worstBlock = -1;
  for (int attempt = 1; attempt <= limits.attempts && !search.Exhausted(); ++attempt) {
    result.attemptsUsed = attempt;
    Progress s;
    search.Start(s);
    std::vector<int> order;
    order.reserve(total);
    for (int item : p.fixedPrefix) {
      // Fixed rows go in without being tested, so a prefix that breaks a constraint by itself
      // makes every attempt fail at the final check.
      search.Place(s, item, false);
      order.push_back(item);
    }
    bool done = true;
    for (size_t b = 0; b < p.blocks.size() && done; ++b) {
      // A retry returns to this snapshot and redraws only the current block. When the earlier
      // blocks are what leaves no way on, only a new attempt, which starts again from the prefix,
      // can help.
      const Progress before = s;
      const size_t orderBefore = order.size();
      bool placed = false;
      for (int retry = 0; retry < limits.blockRetries && !placed; ++retry) {
        s = before;
        order.resize(orderBefore);
        placed = search.TryBlock(s, p.blocks[b], order);
      }
      if (!placed) {
        done = false;
        worstBlock = static_cast<int>(b);
      }
    }
    if (!done) continue;
    MixOrder(p, order, rng, limits.mixSweeps);
    std::vector<int> achieved = MeasureOrder(p, order);
    // The last gate before an order is handed out: it covers the prefix, the block borders and the
    // swaps together, and a failure here costs one attempt.
    if (order.size() == total && MeetsConstraints(p, achieved)) {
      result.order = std::move(order);
      return result;
    }
  }
  std::string where;
  if (worstBlock >= 0 && p.blocks.size() > 1) {
    size_t b = static_cast<size_t>(worstBlock);
    where = " (block '" + (b < p.blockNames.size() ? p.blockNames[b] : std::to_string(b + 1)) + "' was the last to fail)";
  }
  // Names the bound that ended the search, attempts or candidate checks, since raising the
  // attempts alone does not help once the budget has run out.
  const std::string bound = search.Exhausted()
                                ? std::to_string(result.attemptsUsed) + " attempts, when its budget of " +
                                      std::to_string(limits.checkBudget) + " candidate checks ran out"
                                : std::to_string(limits.attempts) + " attempts of " +
                                      std::to_string(limits.blockRetries) + " tries per block";
  result.failure = "no order met the constraints in " + bound + where +
                   "; counting does not rule one out, but the search gave up: loosen a constraint or raise --attempts";
  return result;
}
