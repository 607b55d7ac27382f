read_trials <- function(data_file) {
  trials <- read.csv(data_file, colClasses = "character", check.names = FALSE,
                     na.strings = character(0), encoding = "UTF-8")
  trials$rt <- as.numeric(trials$rt)
  trials$correct <- as.integer(trials$correct)
  trials$kept_rt <- as.integer(trials$kept_rt)
  trials
}

# Each structure of random effects in the planned order: the next is fitted
# only when a fit fails (an error, or lme4's warning that it did not
# converge). A singular fit is kept and noted.
fit_in_order <- function(response, structures, data, kind) {
  steps <- list()
  for (k in seq_along(structures)) {
    f <- as.formula(paste(response, "~ contrast +", structures[[k]]$terms))
    problems <- character(0)
    fit <- withCallingHandlers(
      tryCatch(
        suppressMessages(switch(kind,
          lmer = lmerTest::lmer(f, data = data, REML = TRUE),
          gamma = glmer(f, data = data, family = Gamma(link = "identity"),
                        control = glmerControl(optimizer = "bobyqa")),
          binomial = glmer(f, data = data, family = binomial,
                           control = glmerControl(optimizer = "bobyqa")))),
        error = function(e) {
          problems <<- c(problems, conditionMessage(e))
          NULL
        }),
      warning = function(w) {
        problems <<- c(problems, conditionMessage(w))
        invokeRestart("muffleWarning")
      })
    if (!is.null(fit)) problems <- c(problems, fit@optinfo$conv$lme4$messages)
    # A boundary (singular) fit converged: it is noted, not a reason to go on.
    problems <- unique(gsub("[\r\n]+", " ", problems[!grepl("singular", problems)]))
    singular <- !is.null(fit) && isSingular(fit)
    steps[[k]] <- list(name = structures[[k]]$name, formula = paste(deparse(f, width.cutoff = 500L), collapse = " "),
                       problems = problems, singular = singular)
    if (!is.null(fit) && length(problems) == 0) return(list(fit = fit, steps = steps))
  }
  # Even random intercepts did not converge cleanly: that fit, with its
  # warnings in the steps, or none when it failed outright.
  list(fit = fit, steps = steps)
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

# The difference between the two conditions on the response scale (ms, or
# proportion correct) at the model's intercept, for a coefficient b. Each is
# increasing in b, so the ends of b's interval give the interval in ms.
on_response_scale <- function(model, a, b) {
  switch(model,
    "lmer-log" = exp(a + b / 2) - exp(a - b / 2),
    "lmer-inverse" = -1000 / (a + b / 2) + 1000 / (a - b / 2),
    "glmer-gamma-identity" = b,
    "glmer-binomial" = plogis(a + b / 2) - plogis(a - b / 2))
}

analyse_effect <- function(trials, effect, compare, against, only_column, only_value, model) {
  kind <- switch(model, "lmer-log" = "lmer", "lmer-inverse" = "lmer",
                 "glmer-gamma-identity" = "gamma", "glmer-binomial" = "binomial")
  response <- switch(model, "lmer-log" = "log(rt)", "lmer-inverse" = "I(-1000/rt)",
                     "glmer-gamma-identity" = "rt", "glmer-binomial" = "correct")
  d <- effect_trials(trials, compare, against, only_column, only_value, model != "glmer-binomial")
  row <- data.frame(effect = effect, model = model, trials = nrow(d),
                    subjects = length(unique(d$subject)), items = length(unique(d$item)),
                    estimate = NA_real_, ci_low = NA_real_, ci_high = NA_real_,
                    coefficient = NA_real_, se = NA_real_, statistic_name = "",
                    statistic = NA_real_, df = NA_real_, p = NA_real_, significant = NA,
                    structure = "", fitted = "", singular = NA, steps = "",
                    stringsAsFactors = FALSE)
  if (nrow(d) == 0 || length(unique(d$contrast)) < 2) {
    row$steps <- "no trials of both conditions"
    return(row)
  }
  result <- fit_in_order(response, structures, d, kind)
  row$steps <- paste(vapply(result$steps, function(s)
    paste0(s$name, ": ", if (length(s$problems)) paste(s$problems, collapse = "; ") else "converged",
           if (isTRUE(s$singular)) " (singular)" else ""), character(1)), collapse = " | ")
  fit <- result$fit
  if (is.null(fit)) return(row)
  last <- result$steps[[length(result$steps)]]
  row$structure <- last$name
  row$fitted <- last$formula
  row$singular <- last$singular
  coefs <- summary(fit)$coefficients
  a <- coefs["(Intercept)", "Estimate"]
  b <- coefs["contrast", "Estimate"]
  se <- coefs["contrast", "Std. Error"]
  if (kind == "lmer") {
    df <- coefs["contrast", "df"]
    crit <- qt(1 - alpha / 2, df)
    row$statistic_name <- "t"
    row$df <- df
    row$p <- 2 * pt(-abs(b / se), df)
  } else {
    crit <- qnorm(1 - alpha / 2)
    row$statistic_name <- "z"
    row$p <- 2 * pnorm(-abs(b / se))
  }
  row$coefficient <- b
  row$se <- se
  row$statistic <- b / se
  row$estimate <- on_response_scale(model, a, b)
  row$ci_low <- on_response_scale(model, a, b - crit * se)
  row$ci_high <- on_response_scale(model, a, b + crit * se)
  row$significant <- row$p < alpha
  row
}
