// R processes side by side on many studies (`power`): each runs the
// analysis script as `analysis.R --serve` and is handed the next study the
// moment it has written the last one, so every core stays busy to the end
// and no R waits while another still has a queue.
#pragma once
#include <cstddef>
#include <functional>
#include <string>

struct RPoolOutcome {
  int failed = 0;          // R processes that ended before their work was done
  int missingPackage = 0;  // of them, those that lacked a package
  std::string error;       // the pool could not start (nothing ran)
};

// Runs jobs R processes in folder, each `rscript analysis.R --serve` with its
// standard error into folder/r-N.log, on studies 0 .. count-1 in order.
// prepare(k) writes study k and gives the names of its data and results
// files (in folder); it runs here, between hand-outs, while the R processes
// work. done(finished) is called after each study an R has finished.
RPoolOutcome RunRPool(const std::string& rscript, const std::string& folder, int jobs, size_t count,
                      const std::function<std::pair<std::string, std::string>(size_t)>& prepare,
                      const std::function<void(size_t)>& done);
