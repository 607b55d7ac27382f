# A factorial plan: one model per outcome holding every factor, each coded
# with sum-to-zero contrasts (contr.sum), fixed effects fully crossed, random
# slopes of the factors that vary within subjects and within items.

# The trials of the factorial model: not excluded, with a level of every
# factor; for times only the kept ones. Each factor becomes an R factor in
# the planned order of its levels, with contr.sum, and each of its contrast
# columns (and their products) a numeric column s_... for the random slopes,
# so that the planned simplification can drop their correlations.
factorial_trials <- function(trials, reaction_times) {
  d <- trials[trials$excluded == "", ]
  for (f in factors) d <- d[d[[f$name]] %in% f$levels, ]
  if (reaction_times) d <- d[d$kept_rt == 1, ]
  for (f in factors) {
    d[[f$name]] <- factor(d[[f$name]], levels = f$levels)
    contrasts(d[[f$name]]) <- contr.sum(length(f$levels))
  }
  d
}

# The numeric slope columns of the factors named, fully crossed: their names.
slope_columns <- function(d, names) {
  if (length(names) == 0) return(list(d = d, columns = character(0)))
  x <- model.matrix(as.formula(paste("~", paste(names, collapse = " * "))), d)[, -1, drop = FALSE]
  columns <- paste0("s_", gsub(":", "_", colnames(x)))
  for (k in seq_along(columns)) d[[columns[k]]] <- x[, k]
  list(d = d, columns = columns)
}

random_part <- function(columns, correlated, group) {
  if (length(columns) == 0) return(paste0("(1 | ", group, ")"))
  paste0("(1 + ", paste(columns, collapse = " + "), if (correlated) " | " else " || ", group, ")")
}

# Every cell of the factors: each factor's level, in the order emmeans lists
# its grid (the first factor varying fastest).
cell_grid <- function() {
  expand.grid(lapply(setNames(factors, vapply(factors, function(f) f$name, "")), function(f) f$levels),
              stringsAsFactors = FALSE)
}

# Each trial's cell, and each cell of the grid, as one text.
cell_keys <- function(table, names) {
  do.call(paste, c(lapply(names, function(n) as.character(table[[n]])), sep = "\r"))
}

# The weights over the cells of a difference: +1 shared by the cells where
# plus holds, -1 by those where minus holds (each a list of factor = level),
# so the difference is the mean of the one set minus the mean of the other.
cell_weights <- function(grid, plus, minus) {
  holds <- function(where) {
    ok <- rep(TRUE, nrow(grid))
    for (name in names(where)) ok <- ok & grid[[name]] == where[[name]]
    ok
  }
  p <- holds(plus)
  m <- holds(minus)
  p / sum(p) - m / sum(m)
}

# The weights of a term of two-level factors only: the difference (of
# differences) between their levels, second minus first, averaged over the
# other factors; NULL for a term with a factor of more levels.
term_weights <- function(grid, term) {
  w <- rep(2^length(term) / nrow(grid), nrow(grid))
  for (f in factors) {
    if (!(f$name %in% term)) next
    if (length(f$levels) != 2) return(NULL)
    w <- w * ifelse(grid[[f$name]] == f$levels[2], 1, -1)
  }
  w
}

# The Wald chi-square of a term of a GLMM: its coefficients (the columns the
# fixed-effects matrix assigns it) against their covariance.
wald_term <- function(fit, label) {
  x <- getME(fit, "X")
  labels <- attr(terms(fit, fixed.only = TRUE), "term.labels")
  columns <- which(attr(x, "assign") == match(label, labels))
  b <- fixef(fit)[columns]
  v <- as.matrix(vcov(fit))[columns, columns, drop = FALSE]
  chisq <- as.numeric(t(b) %*% solve(v, b))
  list(statistic = chisq, num_df = length(columns), p = pchisq(chisq, length(columns), lower.tail = FALSE),
       b = unname(b), se = unname(sqrt(diag(v))))
}

analyse_factorial <- function(trials, model) {
  kind <- model_kind(model)
  d <- factorial_trials(trials, model != "glmer-binomial")
  rows <- do.call(rbind, lapply(planned_terms, function(t) {
    row <- empty_row(t$name, model, d)
    row$compared <- t$compared
    row
  }))
  names <- vapply(factors, function(f) f$name, "")
  grid <- cell_grid()
  keys <- cell_keys(d, names)
  cells <- cell_keys(grid, names)
  weights <- lapply(planned_terms, function(t) {
    if (t$kind == "term") term_weights(grid, t$factors)
    else if (t$kind == "difference") cell_weights(grid, t$plus, t$minus)
    else NULL
  })
  missing <- sum(!(cells %in% keys))
  if (missing > 0) {
    rows$steps <- if (nrow(d) == 0) "no trials left" else paste(missing, "cell(s) of the design have no trial")
    return(list(rows = rows, cells = NULL))
  }
  check_times(d, model, "the factorial model")
  by_subject <- slope_columns(d, subject_factors)
  d <- by_subject$d
  by_item <- slope_columns(d, item_factors)
  d <- by_item$d
  fixed <- paste(model_response(model), "~", paste(names, collapse = " * "))
  formulas <- lapply(structures, function(s)
    list(name = s$name, formula = as.formula(paste(fixed, "+",
      random_part(if (s$subject_slopes) by_subject$columns else character(0), s$correlations, "subject"), "+",
      random_part(if (s$item_slopes) by_item$columns else character(0), s$correlations, "item")))))

  predicted <- NULL
  summarise <- function(fit) {
    emm <- suppressMessages(emmeans::emmeans(fit, specs = names, lmer.df = "satterthwaite"))
    m <- summary(emm)$emmean
    if (is.null(predicted)) predicted <<- to_response(model, m)
    table <- if (kind == "lmer") anova(fit, type = 3, ddf = "Satterthwaite") else NULL
    lapply(seq_along(planned_terms), function(k) {
      t <- planned_terms[[k]]
      if (t$kind == "term") {
        label <- paste(t$factors, collapse = ":")
        w <- wald_term(fit, label)
        if (kind == "lmer") {
          test <- list(statistic_name = "F", statistic = table[label, "F value"], df = table[label, "DenDF"],
                       num_df = table[label, "NumDF"], p = table[label, "Pr(>F)"])
        } else {
          test <- list(statistic_name = "chisq", statistic = w$statistic, df = NA_real_, num_df = w$num_df,
                       p = w$p)
        }
        test$estimate <- NA_real_
        test$ci_low <- NA_real_
        test$ci_high <- NA_real_
        test$coefficient <- if (length(w$b) == 1) w$b else NA_real_
        test$se <- if (length(w$b) == 1) w$se else NA_real_
        # A term of two-level factors only: its size on the response scale,
        # the difference (of differences) of the back-transformed cell means.
        if (!is.null(weights[[k]])) test$estimate <- sum(weights[[k]] * to_response(model, m))
        return(list(test = test, checks = list(b = w$b, se = w$se)))
      }
      if (t$kind == "joint") {
        # Every level of the factor at the held level: the differences of
        # its successive levels there, tested together (lmerTest's F with
        # Satterthwaite's df, or a Wald chi-square).
        f <- factors[[match(t$factor, names)]]
        at <- function(level) setNames(list(level, t$at_level), c(t$factor, t$at_factor))
        lc <- t(vapply(seq_len(length(f$levels) - 1), function(j)
          cell_weights(grid, at(f$levels[j + 1]), at(f$levels[j])), numeric(nrow(grid))))
        l <- lc %*% emm@linfct
        if (kind == "lmer") {
          ct <- lmerTest::contestMD(fit, l, ddf = "Satterthwaite")
          test <- list(statistic_name = "F", statistic = ct[["F value"]], df = ct[["DenDF"]],
                       num_df = ct[["NumDF"]], p = ct[["Pr(>F)"]])
        } else {
          b <- l %*% fixef(fit)
          chisq <- as.numeric(t(b) %*% solve(l %*% as.matrix(vcov(fit)) %*% t(l), b))
          test <- list(statistic_name = "chisq", statistic = chisq, df = NA_real_, num_df = nrow(l),
                       p = pchisq(chisq, nrow(l), lower.tail = FALSE))
        }
        test$estimate <- NA_real_
        test$ci_low <- NA_real_
        test$ci_high <- NA_real_
        test$coefficient <- NA_real_
        test$se <- NA_real_
        return(list(test = test, checks = list(b = as.numeric(l %*% fixef(fit)), se = sqrt(diag(as.matrix(l %*% vcov(fit) %*% t(l)))))))
      }
      # A difference of two sets of cells (a simple effect or a pairwise
      # contrast), with its df from emmeans.
      w <- weights[[k]]
      con <- summary(emmeans::contrast(emm, method = list(w)), infer = c(FALSE, FALSE))
      a <- (sum(pmax(w, 0) * m) - sum(pmin(w, 0) * m)) / 2
      test <- one_df_test(model, kind, a, con$estimate, con$SE, if (kind == "lmer") con$df else NA_real_)
      list(test = test, checks = list(b = con$estimate, se = con$SE))
    })
  }
  observed <- vapply(cells, function(c)
    if (kind == "binomial") 100 * mean(d$correct[keys == c]) else mean(d$rt[keys == c]), 0)
  # The raw difference in accuracy of a one-df effect, for the check of its sign.
  raw <- vapply(seq_along(planned_terms), function(k) {
    if (kind != "binomial" || is.null(weights[[k]])) NA_real_ else sum(weights[[k]] * observed)
  }, 0)
  rows <- fit_rows(rows, formulas, d, kind, summarise, raw)
  # The planned correction over the simple effects and pairwise contrasts.
  family <- vapply(planned_terms, function(t) t$kind %in% c("difference", "joint"), TRUE)
  if (any(family) && correction != "none") rows$p[family] <- p.adjust(rows$p_unadjusted[family], correction)
  rows$significant <- rows$p < alpha
  grid$model <- model
  grid$trials <- vapply(cells, function(c) sum(keys == c), 0)
  grid$observed <- observed
  grid$predicted <- if (is.null(predicted)) NA_real_ else predicted
  grid$unit <- if (kind == "binomial") "%" else "ms"
  list(rows = rows, cells = grid)
}

# Every planned outcome fitted as one model; the cells of each kept in
# model_cells for model_cells.csv.
analyse_factorial_plan <- function(trials) {
  fits <- lapply(outcomes, function(model) analyse_factorial(trials, model))
  model_cells <<- do.call(rbind, lapply(fits, function(f) f$cells))
  do.call(rbind, lapply(fits, function(f) f$rows))
}
