// The constrained shuffle: every order it returns is checked here again by a
// checker of its own, over thousands of seeds and random item sets, and small
// cases are compared with every permutation.
#include "kit/lists/order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <numeric>

namespace {

// A second, plain checker: every pair of positions, every run.
bool ObeysByBruteForce(const OrderProblem& p, const std::vector<int>& order,
                       const std::vector<std::vector<std::string>>& cells) {
  for (size_t c = 0; c < p.constraints.size(); ++c) {
    const OrderConstraint& k = p.constraints[c];
    for (size_t i = 0; i < order.size(); ++i) {
      const std::string& v = cells[static_cast<size_t>(order[i])][c];
      if (k.kind == OrderConstraint::kMaxRun) {
        size_t same = 0;
        for (size_t j = i; j < order.size() && cells[static_cast<size_t>(order[j])][c] == v; ++j) ++same;
        if (same > static_cast<size_t>(k.limit)) return false;
      } else if (!v.empty()) {
        for (size_t j = i + 1; j < order.size() && j < i + static_cast<size_t>(k.limit); ++j) {
          if (cells[static_cast<size_t>(order[j])][c] == v) return false;
        }
      }
    }
  }
  return true;
}

struct RandomCase {
  OrderProblem problem;
  std::vector<std::vector<std::string>> cells;
  size_t n = 0;
};

// A random item set: a column of few values under a max run, a column of many
// values (some empty) under a min gap, sometimes blocks and a fixed start.
RandomCase MakeCase(Pcg32& rng, uint32_t maxItems) {
  RandomCase rc;
  rc.n = 1 + Bounded(rng, maxItems);
  OrderProblem& p = rc.problem;
  p.constraints.push_back({OrderConstraint::kMaxRun, "answer", 1 + static_cast<int>(Bounded(rng, 3))});
  if (Bounded(rng, 2)) p.constraints.push_back({OrderConstraint::kMinGap, "target", 1 + static_cast<int>(Bounded(rng, 4))});
  uint32_t answers = 1 + Bounded(rng, 3);
  uint32_t targets = 1 + Bounded(rng, static_cast<uint32_t>(rc.n));
  for (size_t i = 0; i < rc.n; ++i) {
    std::vector<std::string> row{std::to_string(Bounded(rng, answers))};
    if (p.constraints.size() > 1) row.push_back(Bounded(rng, 5) == 0 ? "" : "t" + std::to_string(Bounded(rng, targets)));
    rc.cells.push_back(row);
  }
  std::vector<int> items(rc.n);
  std::iota(items.begin(), items.end(), 0);
  ShuffleInPlace(rng, items);
  size_t fixed = Bounded(rng, 4) == 0 ? Bounded(rng, static_cast<uint32_t>(std::min<size_t>(rc.n, 3)) + 1) : 0;
  p.fixedPrefix.assign(items.begin(), items.begin() + static_cast<long>(fixed));
  uint32_t blockCount = 1 + Bounded(rng, 3);
  p.blocks.assign(blockCount, {});
  for (size_t k = fixed; k < items.size(); ++k) p.blocks[Bounded(rng, blockCount)].push_back(items[k]);
  p.blocks.erase(std::remove_if(p.blocks.begin(), p.blocks.end(), [](const auto& b) { return b.empty(); }), p.blocks.end());
  for (size_t b = 0; b < p.blocks.size(); ++b) p.blockNames.push_back("b" + std::to_string(b));
  SetProblemKeys(p, rc.cells);
  return rc;
}

// The fixed start in place, each block's items in its stretch, each item once.
void ExpectShape(const OrderProblem& p, const std::vector<int>& order, size_t n) {
  ASSERT_EQ(order.size(), n);
  std::vector<int> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  for (size_t i = 0; i < n; ++i) ASSERT_EQ(sorted[i], static_cast<int>(i));
  size_t at = 0;
  for (int item : p.fixedPrefix) ASSERT_EQ(order[at++], item);
  for (const auto& block : p.blocks) {
    std::vector<int> stretch(order.begin() + static_cast<long>(at), order.begin() + static_cast<long>(at + block.size()));
    std::vector<int> want = block;
    std::sort(stretch.begin(), stretch.end());
    std::sort(want.begin(), want.end());
    ASSERT_EQ(stretch, want);
    at += block.size();
  }
}

// Whether any order of the fixed start and the blocks meets the constraints.
bool AnyOrderExists(const OrderProblem& p, const std::vector<std::vector<std::string>>& cells) {
  std::vector<std::vector<int>> blocks = p.blocks;
  for (auto& b : blocks) std::sort(b.begin(), b.end());
  // Odometer over the permutations of every block.
  while (true) {
    std::vector<int> order = p.fixedPrefix;
    for (const auto& b : blocks) order.insert(order.end(), b.begin(), b.end());
    if (ObeysByBruteForce(p, order, cells)) return true;
    size_t b = 0;
    while (b < blocks.size() && !std::next_permutation(blocks[b].begin(), blocks[b].end())) ++b;
    if (b == blocks.size()) return false;
  }
}

TEST(ListsOrder, EveryOrderDrawnMeetsItsConstraintsOverThousandsOfSeeds) {
  int drawn = 0;
  int ruledOut = 0;
  int gaveUp = 0;
  for (uint64_t seed = 0; seed < 4000; ++seed) {
    Pcg32 rng = SubjectGenerator(seed, 99);
    RandomCase rc = MakeCase(rng, 60);
    if (!InfeasibleReasons(rc.problem).empty()) {
      ++ruledOut;
      continue;
    }
    OrderResult result = DrawOrder(rc.problem, rng);
    if (result.order.empty()) {
      EXPECT_FALSE(result.failure.empty());
      ++gaveUp;
      continue;
    }
    ++drawn;
    ExpectShape(rc.problem, result.order, rc.n);
    ASSERT_TRUE(ObeysByBruteForce(rc.problem, result.order, rc.cells)) << "seed " << seed;
    ASSERT_TRUE(MeetsConstraints(rc.problem, MeasureOrder(rc.problem, result.order))) << "seed " << seed;
  }
  std::printf("%d orders drawn and proven, %d sets ruled out by counting, %d given up\n", drawn, ruledOut, gaveUp);
  EXPECT_GT(drawn, 1500);
  EXPECT_GT(ruledOut, 50);
}

// Small sets against every permutation: counting never rules out a set that
// has an order, and the search finds an order whenever one exists.
TEST(ListsOrder, CountingAndSearchAgreeWithEveryPermutation) {
  int withOrder = 0;
  int without = 0;
  for (uint64_t seed = 0; seed < 3000; ++seed) {
    Pcg32 rng = SubjectGenerator(seed, 7);
    RandomCase rc = MakeCase(rng, 8);
    bool exists = AnyOrderExists(rc.problem, rc.cells);
    std::vector<std::string> reasons = InfeasibleReasons(rc.problem);
    OrderResult result = DrawOrder(rc.problem, rng);
    if (exists) {
      ++withOrder;
      ASSERT_TRUE(reasons.empty()) << "seed " << seed << ": " << reasons[0];
      ASSERT_FALSE(result.order.empty()) << "seed " << seed << ": " << result.failure;
    } else {
      ++without;
      ASSERT_TRUE(result.order.empty()) << "seed " << seed;
    }
  }
  EXPECT_GT(withOrder, 500);
  EXPECT_GT(without, 100);
}

TEST(ListsOrder, CountingArgumentExplainsInfeasibility) {
  OrderProblem p;
  p.constraints.push_back({OrderConstraint::kMaxRun, "answer", 2});
  std::vector<std::vector<std::string>> cells;
  for (int i = 0; i < 200; ++i) cells.push_back({i < 150 ? "0" : "1"});
  p.blocks.push_back({});
  for (int i = 0; i < 200; ++i) p.blocks[0].push_back(i);
  SetProblemKeys(p, cells);
  std::vector<std::string> reasons = InfeasibleReasons(p);
  ASSERT_EQ(reasons.size(), 1u);
  EXPECT_EQ(reasons[0],
            "answer=0 has 150 of 200 rows: with --max-run answer=2 they need at least 74 other rows between them, "
            "there are 50");

  OrderProblem g;
  g.constraints.push_back({OrderConstraint::kMinGap, "target", 5});
  std::vector<std::vector<std::string>> targets{{"house"}, {"house"}, {"house"}, {"a"}, {"b"}, {"c"}, {"d"}, {"e"}, {"f"}, {""}};
  g.blocks.push_back({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  SetProblemKeys(g, targets);
  reasons = InfeasibleReasons(g);
  ASSERT_EQ(reasons.size(), 1u);
  EXPECT_EQ(reasons[0], "target=house has 3 of 10 rows: with --min-gap target=5 they need at least 11 positions, there are 10");

  // A fixed start that breaks a constraint by itself.
  OrderProblem f = p;
  f.blocks[0].erase(f.blocks[0].begin(), f.blocks[0].begin() + 3);
  f.fixedPrefix = {0, 1, 2};
  reasons = InfeasibleReasons(f);
  ASSERT_FALSE(reasons.empty());
  EXPECT_EQ(reasons[0], "the fixed rows at positions 1 to 3 already break --max-run answer=2 (a run of 3)");
}

TEST(ListsOrder, GivesUpWithinItsBound) {
  // Counting allows this (each block alone is fine) but the blocks' seam never
  // is: block one must end on x, block two is all x.
  OrderProblem p;
  p.constraints.push_back({OrderConstraint::kMaxRun, "v", 1});
  std::vector<std::vector<std::string>> cells{{"x"}, {"x"}, {"y"}, {"x"}};
  p.blocks = {{0, 1, 2}, {3}};
  p.blockNames = {"one", "two"};
  SetProblemKeys(p, cells);
  EXPECT_TRUE(InfeasibleReasons(p).empty());
  Pcg32 rng = SubjectGenerator(1, 1);
  OrderResult result = DrawOrder(p, rng, {5, 3});
  EXPECT_TRUE(result.order.empty());
  EXPECT_EQ(result.attemptsUsed, 5);
  EXPECT_NE(result.failure.find("block 'two'"), std::string::npos) << result.failure;

  // The budget of candidate checks stops it earlier, and says so.
  OrderSearchLimits tight;
  tight.checkBudget = 10;
  result = DrawOrder(p, rng, tight);
  EXPECT_TRUE(result.order.empty());
  EXPECT_LT(result.attemptsUsed, 5);
  EXPECT_NE(result.failure.find("budget of 10 candidate checks"), std::string::npos) << result.failure;
}

TEST(ListsOrder, SameSeedSameOrder) {
  Pcg32 a = SubjectGenerator(2024, 3);
  Pcg32 b = SubjectGenerator(2024, 3);
  Pcg32 caseRng = SubjectGenerator(5, 5);
  RandomCase rc = MakeCase(caseRng, 60);
  EXPECT_EQ(DrawOrder(rc.problem, a).order, DrawOrder(rc.problem, b).order);
}

// The spread of the orders drawn, against orders drawn uniformly from all
// valid ones (unconstrained shuffles kept only when they meet the constraint):
// how often each item lands in the first half, how often each kind of
// transition occurs.
TEST(ListsOrder, OrdersAreSpreadLikeUniformValidOrders) {
  const int n = 16;
  OrderProblem p;
  p.constraints.push_back({OrderConstraint::kMaxRun, "answer", 2});
  std::vector<std::vector<std::string>> cells;
  for (int i = 0; i < n; ++i) cells.push_back({i < 10 ? "0" : "1"});  // 10 nonwords, 6 words
  p.blocks.push_back({});
  for (int i = 0; i < n; ++i) p.blocks[0].push_back(i);
  SetProblemKeys(p, cells);

  struct Tally {
    std::vector<double> firstHalf = std::vector<double>(n, 0);
    std::map<std::string, double> transitions;
    int orders = 0;
    void Add(const std::vector<int>& order, const std::vector<std::vector<std::string>>& c) {
      ++orders;
      for (int t = 0; t < n / 2; ++t) firstHalf[static_cast<size_t>(order[static_cast<size_t>(t)])] += 1;
      for (size_t t = 1; t < order.size(); ++t) {
        transitions[c[static_cast<size_t>(order[t - 1])][0] + c[static_cast<size_t>(order[t])][0]] += 1;
      }
    }
  };
  Tally kit, uniform, unconstrained;
  const int orders = 20000;
  for (int s = 0; s < orders; ++s) {
    Pcg32 rng = SubjectGenerator(static_cast<uint64_t>(s), 1);
    kit.Add(DrawOrder(p, rng).order, cells);
  }
  Pcg32 rng = SubjectGenerator(12345, 0);
  std::vector<int> order(n);
  while (uniform.orders < orders) {
    std::iota(order.begin(), order.end(), 0);
    ShuffleInPlace(rng, order);
    if (unconstrained.orders < orders) unconstrained.Add(order, cells);
    if (MeetsConstraints(p, MeasureOrder(p, order))) uniform.Add(order, cells);
  }
  double worstHalf = 0;
  for (int i = 0; i < n; ++i) {
    double k = kit.firstHalf[static_cast<size_t>(i)] / orders;
    double u = uniform.firstHalf[static_cast<size_t>(i)] / orders;
    worstHalf = std::max(worstHalf, std::abs(k - u));
    EXPECT_NEAR(k, u, 0.025) << "item " << i;
  }
  std::printf("first half: largest difference from uniform valid orders %.4f\n", worstHalf);
  for (const char* t : {"00", "01", "10", "11"}) {
    double k = kit.transitions[t] / orders;
    double u = uniform.transitions[t] / orders;
    double f = unconstrained.transitions[t] / orders;
    std::printf("transition %s per order: kit %.3f, uniform valid %.3f, unconstrained %.3f\n", t, k, u, f);
    EXPECT_NEAR(k, u, 0.12) << t;
  }
}

// The same comparison for a min gap: six targets shown twice, at least 4
// apart. The distance between the two showings of a target, and each item's
// chance of the first half, against uniform valid orders.
TEST(ListsOrder, GapsAreSpreadLikeUniformValidOrders) {
  const int n = 12;
  OrderProblem p;
  p.constraints.push_back({OrderConstraint::kMinGap, "target", 4});
  std::vector<std::vector<std::string>> cells;
  for (int i = 0; i < n; ++i) cells.push_back({"t" + std::to_string(i / 2)});
  p.blocks.push_back({});
  for (int i = 0; i < n; ++i) p.blocks[0].push_back(i);
  SetProblemKeys(p, cells);

  struct Tally {
    std::vector<double> firstHalf = std::vector<double>(n, 0);
    std::vector<double> gaps = std::vector<double>(n, 0);  // by distance
    int orders = 0;
    void Add(const std::vector<int>& order) {
      ++orders;
      std::vector<int> at(n);
      for (int t = 0; t < n; ++t) at[static_cast<size_t>(order[static_cast<size_t>(t)])] = t;
      for (int i = 0; i < n; ++i) {
        if (at[static_cast<size_t>(i)] < n / 2) firstHalf[static_cast<size_t>(i)] += 1;
      }
      for (int pair = 0; pair < n / 2; ++pair) gaps[static_cast<size_t>(std::abs(at[static_cast<size_t>(2 * pair)] - at[static_cast<size_t>(2 * pair + 1)]))] += 1;
    }
  };
  Tally kit, uniform;
  const int orders = 20000;
  for (int s = 0; s < orders; ++s) {
    Pcg32 rng = SubjectGenerator(static_cast<uint64_t>(s), 2);
    kit.Add(DrawOrder(p, rng).order);
  }
  Pcg32 rng = SubjectGenerator(54321, 0);
  std::vector<int> order(n);
  while (uniform.orders < orders) {
    std::iota(order.begin(), order.end(), 0);
    ShuffleInPlace(rng, order);
    if (MeetsConstraints(p, MeasureOrder(p, order))) uniform.Add(order);
  }
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(kit.firstHalf[static_cast<size_t>(i)] / orders, uniform.firstHalf[static_cast<size_t>(i)] / orders, 0.025)
        << "item " << i;
  }
  for (int d = 4; d < n; ++d) {
    double k = kit.gaps[static_cast<size_t>(d)] / orders;
    double u = uniform.gaps[static_cast<size_t>(d)] / orders;
    std::printf("gap %d per order: kit %.3f, uniform valid %.3f\n", d, k, u);
    EXPECT_NEAR(k, u, 0.06) << "gap " << d;
  }
}

}  // namespace
