# Arguments that land in `...` but that the function does not use. R would
# pass them on or drop them without a word, so a misspelt name would quietly
# leave the default in force; here every one is an error that names it and,
# where we can tell, says what to write instead.

# Names of the arguments in the caller's `...`, without evaluating them ("" for
# unnamed ones).
dots_names <- function(...) {
  dots <- match.call(expand.dots = FALSE)$...
  if (length(dots) == 0L) return(character())
  nm <- names(dots)
  if (is.null(nm)) nm <- rep("", length(dots))
  nm[is.na(nm)] <- ""
  nm
}

# What to say about argument names that users bring from glmnet or from
# earlier versions of kovra. Each entry is the advice that follows
# "<fun> has no argument '<name>'; ".
renamed_arguments <- c(
  X = "use 'x'",
  lambda_min_ratio = "use 'lambda.min.ratio'",
  max_iter = "use 'maxit'",
  tol = "use 'thresh', the relative duality gap each penalty is certified to",
  screen = "columns are screened whenever it pays; drop the argument",
  lambda_min = "use 'lambda.min'",
  lambda_1se = "use 'lambda.1se'",
  relax = paste0(
    "relaxed fits are made by kovra(relax = TRUE) or ",
    "cv_kovra(relax = TRUE)"),
  gamma = paste0(
    "it weighs the relaxed fits of a path fitted with relax = TRUE: give it ",
    "to predict() or coef() of such a fit, or to cv_kovra(relax = TRUE)"),
  type.gaussian = paste0(
    "the engine chooses how to update the residuals itself; drop the ",
    "argument"),
  type.logistic = paste0(
    "the binomial fit always takes full Newton steps; drop the argument"),
  alignment = paste0(
    "folds are always aligned by lambda, glmnet's default; drop the ",
    "argument"),
  grouped = paste0(
    "the measures are always computed per fold (grouped = TRUE) unless a ",
    "fold has fewer than 3 observations; drop the argument"),
  parallel = "folds are fitted one after another; drop the argument"
)

# Stops unless every argument in `...` is named in `allowed`. `fun` is how
# the function is called in the message, `formals` the names it does take,
# used to suggest the nearest one for a misspelling; `advice` overrides
# `renamed_arguments` for this function.
check_dots <- function(fun, formals, ..., allowed = character(),
                       advice = character()) {
  nm <- dots_names(...)
  if (length(nm) == 0L) return(invisible())
  unnamed <- which(nm == "")
  if (length(unnamed) > 0L) {
    stop(sprintf(paste0(
      "%s got %d unnamed argument%s it has no place for; name the ",
      "arguments after the first ones (for example 's = 0.1')"),
      fun, length(unnamed), plural(unnamed)), call. = FALSE)
  }
  unknown <- setdiff(nm, allowed)
  if (length(unknown) == 0L) return(invisible())
  advice <- c(advice, renamed_arguments[setdiff(names(renamed_arguments),
                                                 names(advice))])
  lines <- vapply(unknown, function(name) {
    hint <- advice[name]
    if (is.na(hint)) hint <- nearest_name(name, c(formals, allowed))
    sprintf("%s has no argument '%s'%s", fun, name,
            if (is.na(hint)) "" else paste0("; ", hint))
  }, character(1))
  stop(paste(lines, collapse = "\n"), call. = FALSE)
}

# "did you mean 'x'?" for a name within two edits of one of `choices`,
# ignoring case and the difference between '.' and '_'.
nearest_name <- function(name, choices) {
  choices <- setdiff(choices, "...")
  if (length(choices) == 0L) return(NA_character_)
  key <- function(s) gsub("_", ".", tolower(s), fixed = TRUE)
  d <- utils::adist(key(name), key(choices))[1L, ]
  best <- which.min(d)
  if (d[best] <= min(2, nchar(name) %/% 2)) {
    sprintf("did you mean '%s'?", choices[best])
  } else {
    NA_character_
  }
}
