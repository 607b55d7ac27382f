read_trials <- function(data_file) {
  trials <- read.csv(data_file, colClasses = "character", check.names = FALSE,
                     na.strings = character(0), encoding = "UTF-8")
  trials$rt <- as.numeric(trials$rt)
  trials$correct <- as.integer(trials$correct)
  trials$kept_rt <- as.integer(trials$kept_rt)
  # One canonical order (subject, item, then the table's own order), so that
  # no fit depends on the order the table came in.
  trials$place <- seq_len(nrow(trials))
  trials <- trials[order(trials$subject, trials$item, trials$place, method = "radix"), ]
  rownames(trials) <- NULL
  trials
}

# The script's own stop: data that break a rule a model needs, said in one
# line (the kit checks the same before it runs the script).
stop_plan <- function(...) {
  message("analysis.R: ", ...)
  quit(save = "no", status = 4)
}

# The times of a model of reaction times must all be above 0: the log and
# the inverse of 0 or less are not numbers, and a Gamma family has no such
# value. Such a time reaching a model is a fault of the plan, not a failed fit.
check_times <- function(d, model, effect) {
  if (model == "glmer-binomial") return(invisible())
  bad <- sum(!is.finite(d$rt) | d$rt <= 0)
  if (bad > 0) {
    stop_plan(effect, ": ", bad, " kept reaction time(s) at or below 0 ms, which ", model,
              " cannot take; trim them in the plan (abs:LOW:HIGH with LOW above 0, or min_rt)")
  }
}

model_kind <- function(model) {
  switch(model, "lmer-log" = "lmer", "lmer-inverse" = "lmer",
         "glmer-gamma-identity" = "gamma", "glmer-binomial" = "binomial")
}

model_response <- function(model) {
  switch(model, "lmer-log" = "log(rt)", "lmer-inverse" = "I(-1000/rt)",
         "glmer-gamma-identity" = "rt", "glmer-binomial" = "correct")
}

model_unit <- function(model) if (model == "glmer-binomial") "percentage points" else "ms"

# lme4's warnings that a fit did not converge: these move on to the next
# structure. Any other warning (R's "NaNs produced", say) is kept as a note
# and is no reason to simplify.
is_convergence_problem <- function(text) {
  grepl("converge|unidentifiable|eigenvalue|gradient|Hessian|PIRLS|pwrss|step-halving|downdated",
        text, ignore.case = TRUE)
}

# One fit, every condition it raises caught: an error or a warning of
# convergence is a problem, any other warning a note. optimizer: NULL for
# the planned one (lmer's default; bobyqa for glmer).
fit_model <- function(f, data, kind, optimizer = NULL) {
  problems <- character(0)
  notes <- character(0)
  glmer_control <- glmerControl(optimizer = if (is.null(optimizer)) "bobyqa" else optimizer)
  fit <- withCallingHandlers(
    tryCatch(
      suppressMessages(switch(kind,
        lmer = if (is.null(optimizer)) lmerTest::lmer(f, data = data, REML = TRUE)
               else lmerTest::lmer(f, data = data, REML = TRUE, control = lmerControl(optimizer = optimizer)),
        gamma = glmer(f, data = data, family = Gamma(link = "identity"), control = glmer_control),
        binomial = glmer(f, data = data, family = binomial, control = glmer_control))),
      error = function(e) {
        problems <<- c(problems, conditionMessage(e))
        NULL
      }),
    warning = function(w) {
      text <- conditionMessage(w)
      if (is_convergence_problem(text)) problems <<- c(problems, text) else notes <<- c(notes, text)
      invokeRestart("muffleWarning")
    })
  if (!is.null(fit)) problems <- c(problems, fit@optinfo$conv$lme4$messages)
  # A boundary (singular) fit converged: it is marked, not a reason to go on.
  problems <- unique(gsub("[\r\n]+", " ", problems[!grepl("singular", problems)]))
  notes <- unique(gsub("[\r\n]+", " ", notes))
  list(fit = fit, problems = problems, notes = notes)
}

# Each structure of random effects in the planned order, from the one at
# from: the next is fitted only when a fit fails (an error, or lme4's warning
# that it did not converge). A singular fit is kept and marked.
fit_in_order <- function(formulas, data, kind, from = 1) {
  steps <- list()
  fit <- NULL
  used <- NA
  for (k in seq(from, length(formulas))) {
    f <- formulas[[k]]$formula
    r <- fit_model(f, data, kind)
    steps[[length(steps) + 1]] <- list(name = formulas[[k]]$name,
                                       formula = paste(deparse(f, width.cutoff = 500L), collapse = " "),
                                       problems = r$problems, notes = r$notes,
                                       singular = !is.null(r$fit) && isSingular(r$fit))
    fit <- r$fit
    used <- k
    if (!is.null(fit) && length(r$problems) == 0) break
  }
  # Even the last structure did not converge cleanly: that fit, with its
  # warnings in the steps, or none when it failed outright.
  list(fit = fit, steps = steps, used = used)
}

steps_text <- function(steps) {
  paste(vapply(steps, function(s)
    paste0(s$name, ": ", if (length(s$problems)) paste(s$problems, collapse = "; ") else "converged",
           if (isTRUE(s$singular)) " (singular)" else "",
           if (length(s$notes)) paste0(" (R's warning: ", paste(s$notes, collapse = "; "), ")") else ""),
    character(1)), collapse = " | ")
}

# The difference between two means on the response scale (ms, or percentage
# points of accuracy), for a difference b on the model's scale at the
# midpoint a of the two. Each is increasing in b, so the ends of b's interval
# give the interval on the response scale.
on_response_scale <- function(model, a, b) {
  switch(model,
    "lmer-log" = exp(a + b / 2) - exp(a - b / 2),
    "lmer-inverse" = -1000 / (a + b / 2) + 1000 / (a - b / 2),
    "glmer-gamma-identity" = b,
    "glmer-binomial" = 100 * (plogis(a + b / 2) - plogis(a - b / 2)))
}

# A mean on the model's scale back on the response scale (ms, or % correct).
to_response <- function(model, m) {
  switch(model, "lmer-log" = exp(m), "lmer-inverse" = -1000 / m,
         "glmer-gamma-identity" = m, "glmer-binomial" = 100 * plogis(m))
}

empty_row <- function(effect, model, d) {
  data.frame(effect = effect, model = model, trials = nrow(d),
             subjects = length(unique(d$subject)), items = length(unique(d$item)),
             estimate = NA_real_, ci_low = NA_real_, ci_high = NA_real_,
             coefficient = NA_real_, se = NA_real_, statistic_name = "",
             statistic = NA_real_, df = NA_real_, p = NA_real_, significant = NA,
             structure = "", fitted = "", singular = NA, steps = "",
             unit = model_unit(model), compared = "", num_df = NA_real_, p_unadjusted = NA_real_,
             stable = NA, unstable = "", simpler_structure = "", simpler_estimate = NA_real_,
             simpler_ci_low = NA_real_, simpler_ci_high = NA_real_, simpler_statistic = NA_real_,
             simpler_p = NA_real_, stringsAsFactors = FALSE)
}

# A 1-df test of difference b with standard error se on the model's scale,
# at midpoint a: the row's estimate, interval and test.
one_df_test <- function(model, kind, a, b, se, df) {
  if (kind == "lmer") {
    crit <- qt(1 - alpha / 2, df)
    name <- "t"
    p <- 2 * pt(-abs(b / se), df)
  } else {
    crit <- qnorm(1 - alpha / 2)
    name <- "z"
    df <- NA_real_
    p <- 2 * pnorm(-abs(b / se))
  }
  list(estimate = on_response_scale(model, a, b), ci_low = on_response_scale(model, a, b - crit * se),
       ci_high = on_response_scale(model, a, b + crit * se), coefficient = b, se = se,
       statistic_name = name, statistic = b / se, df = df, p = p, num_df = 1)
}

# Fits one model through the planned structures and gives its rows: rows
# (the effect's rows, each as empty_row gives it) filled by summarise(fit),
# which returns for each row its test (one_df_test's fields) and what the
# stability check compares (checks: b and se on the model's scale), and raw,
# the difference of the raw means on the response scale for each row (NA
# where there is none). With check_stability: a singular fit, a fit whose
# estimate changes sign or by more than its SE with another optimiser, and a
# GLMM whose effect has the other sign than the raw means are unstable, and
# the next simpler structure is fitted beside.
fit_rows <- function(rows, formulas, d, kind, summarise, raw) {
  result <- fit_in_order(formulas, d, kind)
  rows$steps <- steps_text(result$steps)
  fit <- result$fit
  if (is.null(fit)) return(rows)
  last <- result$steps[[length(result$steps)]]
  rows$structure <- last$name
  rows$fitted <- last$formula
  rows$singular <- last$singular
  s <- summarise(fit)
  for (field in c("estimate", "ci_low", "ci_high", "coefficient", "se", "statistic_name", "statistic",
                  "df", "p", "num_df")) {
    rows[[field]] <- vapply(s, function(x) x$test[[field]], if (field == "statistic_name") "" else 0)
  }
  rows$p_unadjusted <- rows$p
  if (!check_stability) return(rows)
  why <- rep("", nrow(rows))
  add <- function(k, text) why[k] <<- if (why[k] == "") text else paste0(why[k], "; ", text)
  if (isTRUE(last$singular)) for (k in seq_len(nrow(rows))) add(k, "singular fit")
  other <- if (kind == "lmer") "bobyqa" else "nloptwrap"
  refit <- fit_model(formulas[[result$used]]$formula, d, kind, optimizer = other)
  if (is.null(refit$fit)) {
    for (k in seq_len(nrow(rows))) add(k, paste0("no fit with the optimiser ", other))
  } else {
    s2 <- summarise(refit$fit)
    for (k in seq_len(nrow(rows))) {
      b1 <- s[[k]]$checks$b
      b2 <- s2[[k]]$checks$b
      se1 <- s[[k]]$checks$se
      moved <- abs(b1 - b2) > se1 | (sign(b1) != sign(b2) & abs(b1 - b2) > 0.01 * se1)
      if (any(moved, na.rm = TRUE)) add(k, paste0("the estimate moves by more than its SE with the optimiser ", other))
    }
  }
  if (kind == "binomial") {
    for (k in seq_len(nrow(rows))) {
      if (!is.na(raw[k]) && !is.na(rows$estimate[k]) && raw[k] != 0 && rows$estimate[k] != 0 &&
          sign(raw[k]) != sign(rows$estimate[k])) {
        add(k, sprintf("the raw accuracies differ by %+.2f percentage points, the model's estimate has the other sign",
                       raw[k]))
      }
    }
  }
  rows$stable <- why == ""
  rows$unstable <- why
  if (any(why != "") && !is.na(result$used) && result$used < length(formulas)) {
    simpler <- fit_in_order(formulas, d, kind, from = result$used + 1)
    if (!is.null(simpler$fit)) {
      s3 <- summarise(simpler$fit)
      rows$simpler_structure <- simpler$steps[[length(simpler$steps)]]$name
      rows$simpler_estimate <- vapply(s3, function(x) x$test$estimate, 0)
      rows$simpler_ci_low <- vapply(s3, function(x) x$test$ci_low, 0)
      rows$simpler_ci_high <- vapply(s3, function(x) x$test$ci_high, 0)
      rows$simpler_statistic <- vapply(s3, function(x) x$test$statistic, 0)
      rows$simpler_p <- vapply(s3, function(x) x$test$p, 0)
    }
  }
  rows
}

# The two conditions of an effect, coded +1/2 (compare) and -1/2 (against):
# the coefficient of contrast is their difference on the model's scale and
# the intercept lies midway between them.
effect_trials <- function(trials, compare, against, only_column, only_value, reaction_times) {
  d <- trials[trials$excluded == "" & trials$condition %in% c(compare, against), ]
  if (!is.na(only_column)) d <- d[d[[only_column]] == only_value, ]
  if (reaction_times) d <- d[d$kept_rt == 1, ]
  d$contrast <- ifelse(d$condition == compare, 0.5, -0.5)
  d
}

analyse_effect <- function(trials, effect, compare, against, only_column, only_value, model) {
  kind <- model_kind(model)
  d <- effect_trials(trials, compare, against, only_column, only_value, model != "glmer-binomial")
  row <- empty_row(effect, model, d)
  row$compared <- paste(compare, "-", against)
  if (nrow(d) == 0 || length(unique(d$contrast)) < 2) {
    row$steps <- "no trials of both conditions"
    return(row)
  }
  check_times(d, model, effect)
  formulas <- lapply(structures, function(s)
    list(name = s$name, formula = as.formula(paste(model_response(model), "~ contrast +", s$terms))))
  summarise <- function(fit) {
    coefs <- summary(fit)$coefficients
    a <- coefs["(Intercept)", "Estimate"]
    b <- coefs["contrast", "Estimate"]
    se <- coefs["contrast", "Std. Error"]
    df <- if (kind == "lmer") coefs["contrast", "df"] else NA_real_
    list(list(test = one_df_test(model, kind, a, b, se, df), checks = list(b = b, se = se)))
  }
  raw <- if (kind == "binomial") 100 * (mean(d$correct[d$contrast > 0]) - mean(d$correct[d$contrast < 0])) else NA
  row <- fit_rows(row, formulas, d, kind, summarise, raw)
  row$significant <- row$p < alpha
  row
}
