# The tables of `wordrt-kit summary --trim abs:200:2000,sd:2.5` computed with
# data.table on one thread, as a lab might write them: the peer that
# tables_bench measures the kit against.
#
#   Rscript summary_peer.R TABLE OUTDIR
suppressMessages(library(data.table))
setDTthreads(1)
args <- commandArgs(trailingOnly = TRUE)
out <- args[2]
dir.create(out, showWarnings = FALSE)

d <- fread(args[1], colClasses = list(character = c("experiment", "subject", "side", "stimulus")))
d[, dropped := NA_character_]
d[correct == 1 & (rt_ms < 200 | rt_ms > 2000), dropped := "abs:200:2000"]
d[correct == 1 & is.na(dropped), `:=`(m = mean(rt_ms), s = sd(rt_ms)), by = .(experiment, subject, condition)]
d[correct == 1 & is.na(dropped) & !is.na(s) & (rt_ms < m - 2.5 * s | rt_ms > m + 2.5 * s), dropped := "sd:2.5"]
d[, kept := correct == 1 & is.na(dropped)]
d[, trimmed := correct == 1 & !is.na(dropped)]

cells <- function(by) {
  counts <- d[, .(trials = .N, errors = sum(correct == 0), trimmed = sum(trimmed), kept = sum(kept)), keyby = by]
  counts[, accuracy := (trials - errors) / trials]
  rts <- d[kept == TRUE, .(mean_rt = mean(rt_ms), median_rt = median(rt_ms), sd_rt = sd(rt_ms)), keyby = by]
  rts[counts, on = by]
}

by_subject <- cells(c("experiment", "subject"))
by_subject[, p_chance := pbinom(trials - errors - 1, trials, 0.5, lower.tail = FALSE)]
by_subject[, at_chance := as.integer(p_chance >= 0.05)]
fwrite(by_subject, file.path(out, "by_subject.csv"))
by_subject_condition <- cells(c("experiment", "subject", "condition"))
fwrite(by_subject_condition, file.path(out, "by_subject_condition.csv"))
fwrite(cells(c("experiment", "subject", "condition", "side")), file.path(out, "by_subject_condition_side.csv"))
by_condition <- by_subject_condition[, .(subjects = .N, subjects_with_rt = sum(!is.na(mean_rt)),
                                         mean_rt = mean(mean_rt, na.rm = TRUE),
                                         se_rt = sd(mean_rt, na.rm = TRUE) / sqrt(sum(!is.na(mean_rt))),
                                         mean_accuracy = mean(accuracy), se_accuracy = sd(accuracy) / sqrt(.N),
                                         trials = sum(trials), errors = sum(errors), trimmed = sum(trimmed),
                                         kept = sum(kept)), keyby = .(experiment, condition)]
fwrite(by_condition, file.path(out, "by_condition.csv"))
items <- cells(c("experiment", "condition", "tag"))
stimuli <- d[, .(stimulus = first(stimulus)), keyby = .(experiment, condition, tag)]
fwrite(stimuli[items, on = c("experiment", "condition", "tag")], file.path(out, "by_item.csv"))
fwrite(d[!is.na(dropped), !c("m", "s", "kept", "trimmed")], file.path(out, "trimmed.csv"))
trim_counts <- d[correct == 1, .(correct = .N, abs = sum(dropped == "abs:200:2000", na.rm = TRUE),
                                 sd = sum(dropped == "sd:2.5", na.rm = TRUE), kept = sum(kept)),
                 keyby = .(experiment, subject, condition)]
fwrite(trim_counts, file.path(out, "trim_counts.csv"))
