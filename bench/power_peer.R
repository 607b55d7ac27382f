# The plain R loop `power` is measured against (bench/analysis_power.sh):
# the same design simulated and fitted by the same model on every core with
# parallel::mclapply, nothing else. 40 targets in two conditions over two
# lists, each subject one list; ex-Gaussian times (mu 500, sigma 50, tau
# 150 ms), SD of subjects 50 and items 30 ms, of their effects 10 and 10 ms;
# times outside 200-2500 ms trimmed; lmer of log RT with the maximal
# structure, Satterthwaite's t.
#
#   Rscript bench/power_peer.R STUDIES SUBJECTS EFFECT_MS CORES
suppressPackageStartupMessages({ library(lmerTest); library(parallel) })
args <- as.numeric(commandArgs(trailingOnly = TRUE))
studies <- args[1]; subjects <- args[2]; effect <- args[3]; cores <- args[4]
one <- function(k) {
  set.seed(k)
  items <- 40
  d <- expand.grid(item = seq_len(items), subject = seq_len(subjects))
  list <- (d$subject - 1) %% 2
  d$contrast <- ifelse((d$item %% 2 == 1) == (list == 0), -0.5, 0.5)
  s0 <- rnorm(subjects, 0, 50); s1 <- rnorm(subjects, 0, 10)
  i0 <- rnorm(items, 0, 30); i1 <- rnorm(items, 0, 10)
  scale <- pmax(1 + s0[d$subject] / 650, 0.1) * pmax(1 + i0[d$item] / 650, 0.1)
  d$rt <- scale * (500 + rnorm(nrow(d), 0, 50) + rexp(nrow(d), 1 / 150)) +
    (d$contrast > 0) * (effect + s1[d$subject] + i1[d$item])
  d <- d[d$rt >= 200 & d$rt <= 2500 & runif(nrow(d)) < 0.95, ]
  fit <- lmer(log(rt) ~ contrast + (1 + contrast | subject) + (1 + contrast | item), data = d)
  summary(fit)$coefficients["contrast", "Pr(>|t|)"] < 0.05
}
started <- Sys.time()
hits <- unlist(mclapply(seq_len(studies), function(k) suppressMessages(suppressWarnings(one(k))), mc.cores = cores))
cat(sprintf("plain R loop: %d studies of %d subjects on %d cores in %.1f s; power %.3f\n", studies, subjects, cores,
            as.numeric(Sys.time() - started, units = "secs"), mean(hits)))
