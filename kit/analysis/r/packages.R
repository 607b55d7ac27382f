missing <- needed[!vapply(needed, requireNamespace, logical(1), quietly = TRUE)]
if (length(missing) > 0) {
  message("analysis.R: R lacks the package(s) ", paste(missing, collapse = ", "))
  quit(save = "no", status = 3)
}
suppressPackageStartupMessages({
  library(lme4)
  library(lmerTest)
})
