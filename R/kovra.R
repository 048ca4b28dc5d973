#' Fit a lasso or elastic-net regularisation path
#'
#' Fits a generalised linear model penalised by the lasso or the elastic net
#' for a decreasing sequence of penalties \eqn{\lambda}{lambda}, as
#' `glmnet::glmnet()` does, with glmnet's arguments, defaults and result
#' fields, for the `"gaussian"`, `"binomial"`, `"poisson"`, `"cox"`,
#' `"multinomial"` and `"mgaussian"` families, on a
#' dense matrix, a sparse `"dgCMatrix"` or a \pkg{bigmemory} `"big.matrix"`.
#' Code written for glmnet runs by replacing
#' `glmnet(` with `kovra(` (and `cv.glmnet(` with [cv_kovra()]).
#'
#' For each \eqn{\lambda}{lambda} the fit minimises over
#' \eqn{(\beta_0, \beta)}{(beta0, beta)}
#' \deqn{-\frac{1}{\sum_i w_i}\sum_i w_i\, \ell(y_i, \beta_0 + x_i^T\beta) +
#'   \lambda \sum_j v_j \left(\alpha |\beta_j| + \frac{1-\alpha}{2}
#'   \beta_j^2\right),}{-(1 / sum(w)) sum_i w_i l(y_i, beta0 + x_i' beta) +
#'   lambda sum_j v_j (alpha |beta_j| + (1 - alpha) / 2 beta_j^2),}
#' where \eqn{\ell}{l} is the log-likelihood (\eqn{-(y - \eta)^2/2}{-(y -
#' eta)^2 / 2} for the gaussian family, the Bernoulli log-likelihood for the
#' binomial one, \eqn{y\eta - e^\eta}{y eta - exp(eta)} for the poisson one,
#' whose mean is \eqn{e^\eta}{exp(eta)}), \eqn{w} are the `weights`, \eqn{v} the `penalty.factor`
#' rescaled to sum to the number of columns, and the offset, if any, is
#' added to the linear predictor. With `standardize = TRUE` the penalty
#' applies to the coefficients of the standardised columns (each divided by
#' its weighted standard deviation); the coefficients are always returned
#' on the original scale. As in glmnet, for the gaussian family the
#' response is scaled to unit variance inside the fit, so with `alpha < 1`
#' the ridge part of the penalty is, on the scale of `y`, divided by the
#' standard deviation of `y`.
#'
#' **Cox model.** For `family = "cox"` the loss is the negative log partial
#' likelihood with Breslow's handling of tied event times, divided by the
#' total weight, as glmnet's: there is no intercept (coefficients come
#' without an `"(Intercept)"` row, `a0` is 0), `y` is a
#' `survival::Surv()` object of right-censored times or of (start, stop]
#' intervals, and strata attached to it as glmnet's `stratifySurv()`
#' attaches them (an attribute `"strata"` with one value per row) give each
#' stratum its own risk sets. A row censored at the time of an event is at
#' risk at that event, as in `survival::coxph()`. (glmnet means the same,
#' moving censored times up by 100 machine epsilons, but at times above
#' about 256 rounding swallows that move and glmnet then leaves such rows
#' out: measure times on a smaller scale, as years rather than days, when
#' comparing with glmnet.) The sequence ends early as glmnet's Cox paths
#' do: when the fraction of deviance explained passes 0.99, or grows by
#' less than 0.1% of itself over five penalties. `predict(type =
#' "response")` gives the relative risk \eqn{e^{\eta}}{exp(link)}.
#'
#' Unless `lambda` is given, the sequence starts at \eqn{\lambda_{max}}{
#' lambda_max}, the smallest penalty at which every coefficient is zero, and
#' runs through `nlambda` values evenly spaced on the log scale down to
#' `lambda.min.ratio * lambda_max`; as in glmnet, the path stops early when
#' the fraction of deviance explained stops growing or comes within 0.001
#' of 1, or when more than `dfmax` variables enter.
#'
#' **Certified accuracy.** Every penalty of the path is solved until the
#' relative duality gap, the difference between the objective and the value
#' of a dual feasible point divided by the objective, is at most `thresh`.
#' The objective's loss is measured from the saturated model's (half the
#' deviance divided by the total weight), so that it is never negative; for
#' the gaussian and binomial families that is the loss itself.
#' For the Cox family the dual point comes from the gradient of the partial
#' likelihood: the loss is a sum over event times of a log-sum-exp over the
#' risk set, whose Fenchel conjugate is a relative entropy, so scaling the
#' gradient by the largest factor \eqn{c \le 1}{c <= 1} that keeps the
#' penalty's conjugate finite and mixing each risk set's distribution with
#' its events' gives a dual feasible point whose value bounds the optimum
#' from below exactly (no approximation, no assumption of strong
#' convexity). `gap` is that bound's distance, so `converged = TRUE` means
#' the objective is within `thresh` (relative) of the minimum, as for the
#' other families.
#' The gap reached, the passes over the data and whether the bound was met
#' are kept per penalty in the fit (`gap`, `passes`, `converged`), and one
#' warning of class `"kovra_not_certified"` names the penalties that reached
#' `maxit` first. glmnet's `thresh` instead bounds the change of the
#' coefficients between passes, which says nothing about the distance to
#' the solution.
#'
#' **Data.** `x` may be a numeric matrix, a data frame of numeric or logical
#' columns, or a sparse `"dgCMatrix"` (package \pkg{Matrix}), which is used
#' as it is, never made dense; other sparse classes are converted to it with
#' a message. Missing or infinite values are refused, naming the first row
#' and column. Column names name the coefficients (`V1`, `V2`, ... when
#' there are none); empty, missing or duplicated names are made unique with
#' a message that says which. A column with values beyond 1e150, or whose
#' values are so small that their spread falls below 1e-150, cannot be
#' centred and scaled in double precision and is refused by name rather
#' than quietly given a zero coefficient.
#'
#' **Larger than memory.** A `"big.matrix"` of type `"double"` (package
#' \pkg{bigmemory}), in memory, in shared memory or backed by a file, is
#' read where bigmemory keeps it: never copied, never read whole into R, so
#' a file-backed matrix may be larger than the memory. The checks above are
#' one pass over its columns, [cv_kovra()] fits every fold on it in place,
#' and [predict.kovra()] takes one as `newx`. A `sub.big.matrix` is read in
#' place too. Other types (`"integer"`, `"short"`, `"char"`, `"float"`), a
#' matrix with separated columns, a big.matrix whose pointer is no longer
#' valid (one saved with [saveRDS()] and read back: attach it again with
#' `bigmemory::attach.big.matrix()`) and one whose backing file was cut
#' short are refused with an error of class `"kovra_bad_big_matrix"`. The
#' path is the one the same values give as a matrix.
#'
#' **Relaxed fits.** With `relax = TRUE`, as in glmnet, each penalty's model
#' is also refitted without penalty on the variables it chose (with the
#' same weights, offset and limits): one run of the engine at
#' \eqn{\lambda = 0}{lambda = 0} per distinct set of variables, each
#' certified by its own duality gap. Sets of more than `nrow(x) - 3`
#' variables are not refitted. Predictions can then blend the penalised
#' and the relaxed fits ([predict.relaxed_kovra()]), and [cv_kovra()] can
#' choose the blend.
#'
#' **Multinomial.** With `family = "multinomial"` each column has one
#' coefficient per class and each class its own intercept; the loss is the
#' weighted mean negative log-likelihood of the softmax, and the penalty
#' applies to every coefficient (`type.multinomial = "ungrouped"`) or, as
#' a group lasso, to the Euclidean norm of each column's coefficients
#' across the classes (`"grouped"`), as in glmnet. The intercepts are
#' reported centred to sum 0 over the classes, as glmnet reports them
#' (the likelihood cannot tell them apart from the same plus a constant).
#' Each penalty is certified by the duality gap whose conjugate of the
#' log-sum-exp is the negative entropy on the simplex. The fit's `a0` is a
#' classes x penalties matrix, `beta` a list with one sparse matrix per
#' class, `dfmat` the non-zero coefficients per class, `grouped` the kind of
#' penalty, and [coef.kovra_multinomial()] gives glmnet's shapes of
#' coefficients and predictions. Near separable classes the fits at the
#' smallest penalties may need many passes (grouped ones especially); a
#' warning names those that stop at `maxit`.
#'
#' **Several responses.** With `family = "mgaussian"` the response is a
#' matrix, each column fitted by least squares with its own intercept, and
#' each variable's coefficients across the responses are penalised together
#' by their Euclidean norm, \eqn{\lambda v_j (\alpha \|b_j\|_2 + (1 -
#' \alpha) / 2 \|b_j\|_2^2)}{lambda v_j (alpha |b_j|_2 + (1 - alpha) / 2
#' |b_j|_2^2)}, so that a variable enters for every response at once, as
#' in glmnet. With `standardize.response = TRUE` each response is first
#' divided by its weighted standard deviation (the penalties are then on
#' that scale; the coefficients come back on the responses' own). Each
#' penalty is certified by least squares' duality gap. The fit's `a0` is a
#' responses x penalties matrix, `beta` a list with one sparse matrix per
#' response, `dfmat` the non-zero coefficients per response, and
#' [coef.kovra_mgaussian()] gives glmnet's shapes of coefficients and
#' predictions. Limits on the coefficients and `relax = TRUE` are not
#' available for it.
#'
#' Arguments that kovra does not have are errors, never ignored: glmnet's
#' `type.gaussian` and `type.logistic` are refused with a message
#' saying so. glmnet's `trace.it` is accepted: any value but 0 shows the
#' progress bar, as `progress = TRUE` does.
#'
#' @param x Predictors: a numeric matrix with one row per observation, a
#'   data frame whose columns are all numeric or logical, a sparse
#'   `"dgCMatrix"`, or a `"big.matrix"` of doubles (package \pkg{bigmemory},
#'   read in place; see Details). At least one row and one column, finite
#'   values. Or a lazy table of a database (`dplyr::tbl(con, "name")`),
#'   fitted from statistics the database computes (for the GLM families,
#'   one scan per Newton step): then `y`, `weights` and `offset` name its columns and every other
#'   column is a predictor (see [kovra_database]).
#' @param y Response, one value per row of `x` (the name of a column when
#'   `x` is a database table). For `"gaussian"`, numbers.
#'   For `"binomial"`, two classes: 0/1 numbers, logical, or a factor or
#'   character vector; the second level (of the factor, or of the sorted
#'   values) is the event whose probability is modelled. For `"poisson"`,
#'   counts or rates: finite numbers \eqn{\ge 0}{>= 0}. For `"cox"`, a
#'   `survival::Surv()` object, `Surv(time, status)` with times > 0 or
#'   `Surv(start, stop, status)` with `0 <= start < stop`, optionally
#'   stratified by `glmnet::stratifySurv()` (a matrix with columns `"time"`
#'   and `"status"` is taken too, as glmnet takes it). For
#'   `"multinomial"`, the classes as a factor (or a character, logical or
#'   integer vector; every level needs an observation), or a matrix with one
#'   column per class of counts or proportions, whose rows are scaled to
#'   proportions and whose row totals multiply the weights, as in glmnet.
#'   For `"mgaussian"`, a numeric matrix (or data frame) with one column per
#'   response, at least two.
#' @param family `"gaussian"` (least squares), `"binomial"` (logistic
#'   regression), `"poisson"` (Poisson regression with the log link; give
#'   the log of each row's exposure as `offset` to model rates), `"cox"`
#'   (Cox's proportional hazards model; see Details), `"multinomial"`
#'   (logistic regression on several classes) or `"mgaussian"` (least
#'   squares on several responses; see Details).
#' @param weights Observation weights: one number \eqn{\ge 0}{>= 0} per row,
#'   with a positive sum (they are normalised to sum to 1 for the fit).
#'   Default: equal weights.
#' @param offset A known part of the linear predictor: one number per row
#'   (for `"poisson"`, typically the log of the exposure). A fit with an
#'   offset needs `newoffset` in [predict.kovra()]. For `"multinomial"`, a
#'   matrix with one column per class; for `"mgaussian"`, one column per
#'   response.
#' @param alpha The elastic-net mixing parameter, with
#'   \eqn{0 \le \alpha \le 1}{0 <= alpha <= 1}: 1 is the lasso, 0 ridge
#'   regression, values between the elastic net. As in glmnet, the generated
#'   sequence for `alpha` below 0.001 starts where it would for
#'   `alpha = 0.001` (a ridge penalty never sets coefficients to zero, so
#'   there is no smallest penalty at which all are zero). For the Gaussian family the ridge part
#'   is divided by the standard deviation of `y` (less the offset), as
#'   glmnet does (it fits on `y` scaled to unit spread): kovra fits the same
#'   model as glmnet at the same `alpha` and `lambda`.
#' @param nlambda Number of penalties of the generated sequence, at most
#'   10000.
#' @param lambda.min.ratio Smallest penalty of the generated sequence as a
#'   fraction of \eqn{\lambda_{max}}{lambda_max}, between 0 and 1. The
#'   default is 0.01 when `x` has fewer rows than columns and 1e-4
#'   otherwise.
#' @param lambda Optional penalties, finite numbers \eqn{\ge 0}{>= 0}, used
#'   instead of a generated sequence. They are sorted in decreasing order and
#'   duplicates dropped; every one is fitted. Better to give a sequence than
#'   a single value: the path is solved from warm starts.
#' @param standardize Whether to standardise the columns of `x` for the
#'   penalty. The coefficients are always returned on the original scale.
#' @param intercept Whether to fit an (unpenalised) intercept. Ignored for
#'   the Cox model, which has none.
#' @param thresh The accuracy of each fit: the largest relative duality gap
#'   accepted at each penalty, at least 1e-14 (the rounding error of the
#'   gap in double precision) and less than 1 (see Details).
#' @param dfmax Largest number of variables in the model: a generated
#'   sequence stops at the first penalty, from the fifth on, whose model has
#'   more (as glmnet's; 0 included). A given `lambda` is fitted whole.
#' @param pmax Largest number of variables ever non-zero along the path
#'   (0 included): the path stops before the first penalty that would bring
#'   more in, with a warning of class `"kovra_pmax_reached"`, as glmnet's.
#'   An error when even the first penalty would.
#' @param exclude Columns to leave out of the model (their coefficients are
#'   0 throughout): indices, or names of columns of `x`.
#' @param penalty.factor One number \eqn{\ge 0}{>= 0} per column multiplying
#'   its penalty: 0 leaves a column unpenalised, `Inf` leaves it out (as
#'   `exclude`). Rescaled internally to sum to the number of columns, as in
#'   glmnet.
#' @param lower.limits,upper.limits Bounds on the coefficients, on the
#'   scale of `x`: a single number for all columns or one per column, with
#'   `lower.limits <= 0 <= upper.limits`; `-Inf` and `Inf` mean no bound.
#' @param maxit Largest number of passes over the data for one penalty.
#' @param algorithm The solver for each penalty: `"cd"` (coordinate
#'   descent) or `"fista"` (accelerated proximal gradient). Both stop at the
#'   same certificate.
#' @param relax `TRUE` to add the relaxed fits: for each penalty, the
#'   model refitted without penalty on the variables with non-zero
#'   coefficients (see Details).
#' @param type.multinomial For `"multinomial"`: `"ungrouped"` penalises
#'   each coefficient, `"grouped"` the norm of each column's coefficients
#'   across the classes (so that a column enters for every class at once).
#' @param standardize.response For `"mgaussian"`: `TRUE` to divide each
#'   response by its weighted standard deviation before fitting, as glmnet
#'   does.
#' @param progress Whether to show a progress bar over the penalties.
#' @param trace.it glmnet's name for `progress`: 0 for no progress bar, 1
#'   (or any other non-zero value) for one. Give `progress` or `trace.it`,
#'   not both.
#' @param ... Not used: any argument given here is an error, which names it
#'   and, for glmnet's or kovra's former names, says what to use instead.
#' @return An object of class `"kovra"`, a list with glmnet's fields:
#'   \item{a0}{the intercept of each fit, named `s0`, `s1`, ...;}
#'   \item{beta}{the coefficients, a sparse matrix of class `"dgCMatrix"`
#'     with one row per column of `x` (named after them) and one column per
#'     penalty (`s0`, `s1`, ...);}
#'   \item{df}{the number of non-zero coefficients of each fit;}
#'   \item{dim}{the dimensions of `beta`;}
#'   \item{lambda}{the penalties, decreasing;}
#'   \item{dev.ratio}{the fraction of the null deviance explained by each
#'     fit;}
#'   \item{nulldev}{the null deviance (of the intercept-only model, or of
#'     the zero model when `intercept = FALSE`);}
#'   \item{npasses}{the total number of passes over the data;}
#'   \item{jerr}{0 (kept for code that reads glmnet's error flag);}
#'   \item{offset}{whether an offset was used;}
#'   \item{classnames}{for `"binomial"`, the two classes, the event second;
#'     for `"multinomial"`, the classes;}
#'   \item{responsenames}{for `"mgaussian"`, the responses;}
#'   \item{call, nobs}{the call and the number of observations;}
#'   and kovra's own:
#'   \item{family}{the family;}
#'   \item{gap, passes, converged, objective}{per penalty, the relative
#'     duality gap reached, the passes over the data, whether the gap met
#'     `thresh`, and the objective (its loss measured from the saturated
#'     model's, see Details);}
#'   \item{nvars, named}{the number of columns of `x`, and whether it had
#'     column names, which [predict.kovra()] then uses to match the columns
#'     of `newx`;}
#'   \item{alpha, standardize, intercept, thresh, maxit, algorithm,
#'     penalty.factor, lower.limits, upper.limits, dfmax, pmax}{the settings
#'     used (`penalty.factor` rescaled, with `Inf` for excluded columns);}
#'   \item{database}{for a fit on a database table only: how its
#'     statistics were computed (`method`), the scans of the table they
#'     took (`scans`) and the columns named for `y`, `weights` and
#'     `offset` (`columns`).}
#'   With `relax = TRUE` the class is `c("relaxed_kovra", "kovra")` and
#'   `relaxed` holds the relaxed fits, a `"kovra"` object with one column
#'   per penalty that was refitted (named as in the path), whose `gap`,
#'   `passes`, `converged` and `objective` are the refits' own, with
#'   `refits` (the number of runs, one per distinct set of variables) and
#'   `refits_certified` (how many of them met `thresh`).
#' @seealso [cv_kovra()] to choose the penalty by cross-validation;
#'   [kovra_database] for fits on a table of a database;
#'   [coef.kovra()], [predict.kovra()], [plot.kovra()], [print.kovra()] and
#'   [summary.kovra()] for the fitted path.
#' @export
#' @examples
#' x <- as.matrix(mtcars[, -1])
#' fit <- kovra(x, mtcars$mpg)
#' fit
#' coef(fit, s = 0.5)
#' predict(fit, newx = x[1:3, ], s = c(1, 0.1))
#'
#' # Elastic net with bounds, one column unpenalised and one left out
#' fit2 <- kovra(x, mtcars$mpg, alpha = 0.5, lower.limits = -1,
#'               penalty.factor = c(0, rep(1, 9)), exclude = "carb")
#' coef(fit2, s = 0.1)
#'
#' # Logistic regression on a factor response: the second level is the event
#' am <- factor(mtcars$am, labels = c("automatic", "manual"))
#' logit <- kovra(x[, c("hp", "wt", "qsec")], am, family = "binomial")
#' predict(logit, x[1:3, c("hp", "wt", "qsec")], s = 0.05, type = "class")
#'
#' # Cox's proportional hazards model
#' if (requireNamespace("survival", quietly = TRUE)) {
#'   lung <- na.omit(survival::lung[, c("time", "status", "age", "sex",
#'                                      "ph.ecog", "wt.loss")])
#'   cox <- kovra(as.matrix(lung[, -(1:2)]),
#'                survival::Surv(lung$time, lung$status), family = "cox")
#'   coef(cox, s = 0.02)
#' }
#'
#' # Several classes
#' multi <- kovra(as.matrix(iris[, 1:4]), iris$Species,
#'                family = "multinomial", nlambda = 20)
#' predict(multi, as.matrix(iris[c(1, 51, 101), 1:4]), s = 0.01,
#'         type = "class")
#'
#' # Two responses, penalised together
#' both <- kovra(x, as.matrix(mtcars[, c("mpg", "qsec")]),
#'               family = "mgaussian", standardize.response = TRUE,
#'               nlambda = 20)
#' coef(both, s = 0.1)
#'
#' # A sparse design is used as it is
#' sx <- Matrix::rsparsematrix(100, 20, density = 0.1)
#' sfit <- kovra(sx, rnorm(100))
#'
#' # So is a big.matrix, here backed by a file
#' if (requireNamespace("bigmemory", quietly = TRUE)) {
#'   dir <- tempfile("mtcars")
#'   dir.create(dir)
#'   bx <- bigmemory::as.big.matrix(x, type = "double", backingpath = dir,
#'                                  backingfile = "x.bin",
#'                                  descriptorfile = "x.desc")
#'   bfit <- kovra(bx, mtcars$mpg)
#'   predict(bfit, newx = bx, s = 0.5)[1:3, ]
#' }
kovra <- function(x, y, family = c("gaussian", "binomial", "poisson", "cox",
                                  "multinomial", "mgaussian"),
                  weights = NULL,
                  offset = NULL, alpha = 1, nlambda = 100,
                  lambda.min.ratio = default_lambda_min_ratio(nobs, nvars),
                  lambda = NULL, standardize = TRUE, intercept = TRUE,
                  thresh = 1e-07, dfmax = nvars + 1,
                  pmax = min(dfmax * 2 + 20, nvars), exclude = NULL,
                  penalty.factor = rep(1, nvars), lower.limits = -Inf,
                  upper.limits = Inf, maxit = 100000,
                  algorithm = c("cd", "fista"),
                  type.multinomial = c("ungrouped", "grouped"),
                  standardize.response = FALSE, relax = FALSE,
                  progress = interactive(), trace.it = NULL, ...) {
  check_dots("kovra()", names(formals(kovra)), ...)
  this_call <- match.call()
  progress <- resolve_progress(progress, trace.it, !missing(progress))
  if (identical(family, eval(formals(kovra)$family))) family <- "gaussian"
  family <- check_family(family)
  database <- is_database_table(x)
  check_relax(relax, database)
  if (isTRUE(relax) && family == "multinomial") {
    stop(paste0(
      "relax = TRUE is not available for family = \"multinomial\": kovra ",
      "relaxes fits with one coefficient per variable; fit without relax"),
      call. = FALSE)
  }
  if (isTRUE(relax) && family == "mgaussian") {
    stop(paste0(
      "relax = TRUE is not available for family = \"mgaussian\": kovra ",
      "relaxes fits with one coefficient per variable; fit without relax"),
      call. = FALSE)
  }
  check_flag(standardize.response, "standardize.response")
  if (database && family == "mgaussian") {
    stop(paste0(
      "family = \"mgaussian\" is not available for a database table; ",
      "read the table into a matrix first"), call. = FALSE)
  }
  if (database) {
    # A table of a database: y, weights and offset name its columns, and
    # every other column is a predictor (see ?kovra_database).
    source <- if (inherits(x, "kovra_statistics")) x$source else
      database_source(x, list(y = y, weights = weights, offset = offset))
    nvars <- length(source$predictors)
    labels <- list(names = source$predictors, named = TRUE)
  } else {
    scanned <- scan_design(x)
    x <- scanned$x
    nobs <- nrow(x)
    nvars <- ncol(x)
    labels <- design_names(x)
    weights <- check_weights(weights, nobs)
    response <- prepare_response(y, nobs, family, weights)
    if (!is.null(response$weights)) weights <- response$weights
    offset <- if (family == "multinomial") {
      multinomial_offset(offset, nobs, length(response$classnames))
    } else if (family == "mgaussian") {
      mgaussian_offset(offset, nobs, length(response$classnames))
    } else {
      check_offset(offset, nobs)
    }
  }
  generated <- is.null(lambda)
  model_settings <- list(
    family = family,
    alpha = check_alpha(alpha),
    nlambda = if (generated) check_nlambda(nlambda) else
      length(lambda),
    lambda.min.ratio = if (generated && !missing(lambda.min.ratio))
      check_ratio(lambda.min.ratio),
    standardize = check_flag(standardize, "standardize"),
    intercept = check_flag(intercept, "intercept") &&
      !isFALSE(kovra_family(family)$intercept),
    thresh = check_thresh(thresh),
    maxit = check_maxit(maxit),
    dfmax = check_limit_count(dfmax, "dfmax"),
    pmax = check_limit_count(pmax, "pmax"),
    penalty.factor = check_penalty_factor(
      penalty.factor, nvars, check_exclude(exclude, labels$names,
                                           labels$named)),
    lower.limits = check_limits(lower.limits, nvars, "lower.limits"),
    upper.limits = check_limits(upper.limits, nvars, "upper.limits"),
    algorithm = check_choice(algorithm, c("cd", "fista"), "algorithm"))
  if (family == "multinomial") {
    model_settings$grouped <- check_choice(
      type.multinomial, c("ungrouped", "grouped"),
      "type.multinomial") == "grouped"
    if (model_settings$grouped &&
        any(is.finite(c(model_settings$lower.limits,
                        model_settings$upper.limits)))) {
      stop(paste0(
        "'lower.limits' and 'upper.limits' bound single coefficients, which ",
        "type.multinomial = \"grouped\" penalises together; drop the ",
        "limits or use type.multinomial = \"ungrouped\""), call. = FALSE)
    }
  }
  if (family == "mgaussian" &&
      any(is.finite(c(model_settings$lower.limits,
                      model_settings$upper.limits)))) {
    stop(paste0(
      "'lower.limits' and 'upper.limits' bound single coefficients, which ",
      "family = \"mgaussian\" penalises together across the responses; ",
      "drop the limits"), call. = FALSE)
  }
  if (!generated) {
    lambda <- sort(unique(check_lambda_values(lambda)), decreasing = TRUE)
  }
  if (database) {
    return(database_kovra(x, source, model_settings, lambda, generated,
                          progress, this_call))
  }
  constant <- check_column_scales(x, labels$names, columns = scanned$columns)
  if (generated) {
    check_path_exists(response$y, weights, offset, model_settings, constant)
  }
  check_minimum_exists(response$y, weights, offset, model_settings)
  if (family == "mgaussian") {
    model_settings$standardize.response <- standardize.response
    path <- run_mgaussian(
      x, response$y, weights, offset, model_settings, lambda,
      response_scales(response$y, weights, offset, model_settings$intercept,
                      standardize.response),
      progress = progress)
    path$nulldev <- mgaussian_nulldev(response$y, weights, offset)
  } else {
    path <- run_engine(x, response$y, weights, offset, model_settings,
                       lambda, progress = progress)
  }
  if (identical(path$stopped_by, "pmax")) {
    warn_pmax_reached(path$lambda, model_settings$pmax,
                      if (generated) model_settings$nlambda else length(lambda))
  }
  fit <- new_kovra(path, model_settings, labels, response$classnames, x,
                   response$y, weights, offset, call = this_call,
                   x_sums = scanned$columns$fingerprint)
  if (relax) {
    fit <- relax_kovra(fit, x, response$y, weights, offset, progress)
  }
  fit
}

# Whether to show a progress bar, from kovra's `progress` or glmnet's
# `trace.it` (a number: 0 for none, anything else for the bar).
resolve_progress <- function(progress, trace.it, progress_given) {
  check_flag(progress, "progress")
  if (is.null(trace.it)) return(progress)
  if (!(is.numeric(trace.it) || is.logical(trace.it)) ||
      length(trace.it) != 1L || is.na(trace.it)) {
    stop(sprintf(
      "'trace.it' must be 0 or 1 (glmnet's name for 'progress'), not %s",
      describe_value(trace.it)), call. = FALSE)
  }
  traced <- trace.it != 0
  if (progress_given && traced != progress) {
    stop(sprintf(paste0(
      "'progress' is %s but 'trace.it' is %s; give one of them (they are ",
      "the same setting)"), progress, format(trace.it)), call. = FALSE)
  }
  traced
}

# The path on checked inputs, as the engine computes it. `lambda` NULL asks
# for a generated sequence; the default smallest ratio depends on the rows
# given, as glmnet's does (so that cross-validation folds follow it too).
run_engine <- function(x, y, weights, offset, model_settings, lambda,
                       progress = FALSE, fold = NULL) {
  ratio <- model_settings$lambda.min.ratio
  rows <- nrow(x) - length(fold$held)
  if (is.null(ratio)) ratio <- default_lambda_min_ratio(rows, ncol(x))
  engine_path(x, y, family = engine_family(model_settings), weights = weights,
              offset = offset, alpha = model_settings$alpha, lambda = lambda,
              nlambda = model_settings$nlambda, lambda.min.ratio = ratio,
              standardize = model_settings$standardize,
              intercept = model_settings$intercept,
              thresh = model_settings$thresh, maxit = model_settings$maxit,
              penalty.factor = model_settings$penalty.factor,
              lower.limits = model_settings$lower.limits,
              upper.limits = model_settings$upper.limits,
              dfmax = model_settings$dfmax,
              pmax = model_settings$pmax, algorithm = model_settings$algorithm,
              progress = progress, fold = fold)
}

# As glmnet, a path cut short by pmax keeps the penalties before the cut
# and says so.
warn_pmax_reached <- function(lambda, pmax, asked) {
  k <- length(lambda)
  warning(warningCondition(sprintf(paste0(
    "the path stops after %d of %d penalties (the last, lambda = %s): the ",
    "next would bring more than pmax = %d variable%s into the model; raise ",
    "'pmax' for the rest of the path"), k, asked, format(lambda[k]), pmax,
    if (pmax == 1L) "" else "s"), class = "kovra_pmax_reached"))
}

# The settings a fit was made with, as run_engine() takes them (a refit or
# a cross-validation fold fits with the same ones).
settings_of <- function(fit) {
  out <- fit[c("family", "alpha", "standardize", "intercept", "thresh",
               "maxit", "penalty.factor", "lower.limits", "upper.limits",
               "dfmax", "pmax", "algorithm", "nlambda", "lambda.min.ratio")]
  if (!is.null(fit$grouped)) out$grouped <- fit$grouped
  if (!is.null(fit$standardize.response)) {
    out$standardize.response <- fit$standardize.response
  }
  out
}

# A generated sequence starts at the smallest penalty where every
# coefficient is zero; when that is 0 there is no sequence to build.
check_path_exists <- function(y, weights, offset, model_settings, constant) {
  used <- is.finite(model_settings$penalty.factor)
  if (all(constant[used])) {
    stop(paste0(
      "every column of 'x' that is left in is constant, so every ",
      "coefficient is zero at every penalty and no sequence of penalties ",
      "can be built; give 'lambda' values to fit anyway"), call. = FALSE)
  }
  why <- degenerate_response(y, weights, offset, model_settings)
  if (!is.null(why)) {
    stop(paste0(
      "every coefficient is zero at every penalty: ", why,
      ", so no sequence of penalties can be built; give 'lambda' values to ",
      "fit anyway"), call. = FALSE)
  }
  invisible()
}

# Given penalties cannot help a response whose loss has no minimum: no
# coefficients the engine stopped at would be a fit.
check_minimum_exists <- function(y, weights, offset, model_settings,
                                 where = "") {
  why <- degenerate_response(y, weights, offset, model_settings, "unbounded")
  if (!is.null(why)) {
    stop(paste0(
      why, where, ", so no penalty has a fit; check 'y', or fit without ",
      "an intercept (intercept = FALSE)"), call. = FALSE)
  }
  invisible()
}

# Why the family can build no sequence from this response (NULL if it can),
# looking at the rows that carry weight; or, with `rule = "unbounded"`, why
# its loss has no minimum at all.
degenerate_response <- function(y, weights, offset, model_settings,
                                rule = "degenerate") {
  off <- if (is.null(offset)) rep(0, NROW(y)) else offset
  if (!is.null(weights)) {
    y <- response_rows(y, weights > 0)
    off <- response_rows(off, weights > 0)
  }
  check <- kovra_family(model_settings$family)[[rule]]
  if (is.null(check)) return(NULL)
  check(y, off, model_settings$intercept)
}

# The "kovra" object: glmnet's fields first, then kovra's own. `x_sums` are
# the fingerprint sums of x when scan_design() took them.
new_kovra <- function(path, model_settings, labels, classnames, x, y, weights,
                      offset, call, x_sums = NULL) {
  k <- length(path$lambda)
  steps <- step_names(k)
  multinomial <- model_settings$family == "multinomial"
  mgaussian <- model_settings$family == "mgaussian"
  if (multinomial) {
    shaped <- multinomial_fields(path, labels$names, classnames, steps)
  } else if (mgaussian) {
    shaped <- mgaussian_fields(path, labels$names, classnames, steps)
  } else {
    # The engine's coefficients are a dgCMatrix already; as() would find
    # that out through S4 dispatch, which costs a small fit dearly.
    beta <- path$beta
    if (!inherits(beta, "dgCMatrix")) {
      beta <- methods::as(beta, "CsparseMatrix")
    }
    dimnames(beta) <- list(labels$names, steps)
    shaped <- list(a0 = stats::setNames(as.double(path$a0), steps),
                   beta = beta)
  }
  fit <- list(
    a0 = shaped$a0,
    beta = shaped$beta,
    df = as.integer(path$df),
    dim = c(as.integer(ncol(x)), k),
    lambda = as.double(path$lambda),
    dev.ratio = as.double(path$dev.ratio),
    nulldev = path$nulldev,
    npasses = as.integer(path$npasses),
    jerr = 0L,
    offset = !is.null(offset))
  if (model_settings$family %in% c("binomial", "multinomial")) {
    fit$classnames <- classnames
  }
  if (multinomial) {
    fit$dfmat <- shaped$dfmat
    fit$grouped <- model_settings$grouped
  }
  if (mgaussian) {
    fit$dfmat <- shaped$dfmat
    fit$responsenames <- classnames
    fit$standardize.response <- model_settings$standardize.response
  }
  fit <- c(fit, list(
    call = call,
    nobs = as.integer(nrow(x)),
    family = model_settings$family,
    gap = as.double(path$gap),
    passes = as.integer(path$passes),
    converged = as.logical(path$converged),
    objective = as.double(path$objective),
    nvars = as.integer(ncol(x)),
    named = labels$named,
    given_names = colnames(x)),
    model_settings[c("alpha", "standardize", "intercept", "thresh", "maxit",
                     "algorithm", "penalty.factor", "lower.limits",
                     "upper.limits", "dfmax", "pmax", "nlambda",
                     "lambda.min.ratio")],
    list(fingerprint = data_fingerprint(x, y, weights, offset, x_sums)))
  structure(fit, class = c(if (multinomial) "kovra_multinomial",
                           if (mgaussian) "kovra_mgaussian", "kovra"))
}

# A fingerprint of the values of the data a path was fitted on, to tell
# whether the data given to an exact refit are the same: the sizes, and for
# `x` (column by column), `y`, `weights` and `offset` two sums of their
# values weighted by fixed numbers that differ from row to row, so that
# other values, even of the same sum, or the same values in another order
# change them. `sums`, x's sums when scan_design() took them, spares the
# pass over `x`, which otherwise stays sparse when it is.
data_fingerprint <- function(x, y, weights, offset, sums = NULL) {
  u <- fingerprint_weights(nrow(x))
  project <- function(v) if (!is.null(v)) drop(crossprod(u, v))
  # A big.matrix's sums come from the one native pass that checked it.
  if (is.null(sums)) {
    sums <- if (is_big_matrix(x)) {
      big_matrix_columns(x)$fingerprint
    } else if (is.matrix(x)) {
      dense_columns(x)[3:4, , drop = FALSE]
    } else {
      as.matrix(Matrix::crossprod(u, x))
    }
  }
  list(version = 2L, rows = as.integer(nrow(x)), cols = as.integer(ncol(x)),
       x = unname(sums),
       y = project(if (is.matrix(y)) y else as.double(y)),
       weights = project(weights),
       offset = project(offset))
}

# Two weights per row in [1, 2), from Weyl sequences of two irrational
# steps: distinct for every row, the same in every session, and drawn
# without touching the user's random-number stream.
fingerprint_weights <- function(n) {
  i <- seq_len(n)
  cbind(1 + (i * 0.6180339887498949) %% 1, 1 + (i * 0.4142135623730951) %% 1)
}

# Which of the data arguments differ from the fit's fingerprint: character
# names, empty when all agree. Sums taken from a dense and from a sparse
# copy of the same values differ in the order of their additions only.
fingerprint_mismatch <- function(given, stored) {
  differs <- function(a, b) {
    if (is.null(a) || is.null(b)) return(!(is.null(a) && is.null(b)))
    length(a) != length(b) ||
      !all(a == b | abs(a - b) <= 1e-9 * (abs(a) + abs(b)))
  }
  args <- c("x", "y", "weights", "offset")
  args[vapply(args, function(a) differs(given[[a]], stored[[a]]), NA)]
}
