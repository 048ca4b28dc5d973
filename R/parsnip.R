#' kovra as an engine for parsnip's penalised regression models
#'
#' With \pkg{parsnip} installed, loading kovra adds an engine `"kovra"` to
#' [parsnip::linear_reg()] (mode `"regression"`, the `"gaussian"` family),
#' [parsnip::logistic_reg()] (mode `"classification"`, the
#' `"binomial"` family), [parsnip::poisson_reg()] (mode `"regression"`,
#' the `"poisson"` family; predictions are expected counts) and
#' [parsnip::multinom_reg()] (mode `"classification"`, the ungrouped
#' `"multinomial"` family), so a tidymodels workflow written for the
#' `"glmnet"` engine runs with kovra by changing `set_engine("glmnet")` to
#' `set_engine("kovra")`. The engine is registered whether kovra or parsnip
#' is loaded first; kovra does not depend on parsnip.
#'
#' The engine works as parsnip's glmnet engine does:
#'
#' * `penalty` is kovra's `lambda` and `mixture` its `alpha`, from 0
#'   (ridge regression) to 1 (the lasso).
#' * `fit()` fits the whole path of penalties (by [kovra()] on the
#'   predictors as a matrix, sparse if they are), not the `penalty` alone;
#'   `predict()` reports at the model's `penalty` (or at the single
#'   `penalty` given to it), interpolating between the two nearest
#'   penalties of the path as `predict.kovra()` does. Give the engine
#'   argument `path_values` to fit your own sequence of penalties instead
#'   of the generated one.
#' * `multi_predict()` predicts at several penalties from the one fit
#'   (types `"numeric"`, `"class"` and `"prob"`), and `tidy()` gives the
#'   coefficients at the model's `penalty`.
#' * tune's `tune_grid()` over `penalty` therefore fits one path per
#'   resample and value of `mixture`, and predicts the other penalties of
#'   the grid from it.
#' * Other engine arguments go to [kovra()]: e.g. `standardize`, `nlambda`,
#'   `lambda.min.ratio`, `thresh` (the relative duality gap certified at
#'   each penalty), `maxit`, `penalty.factor`, `algorithm`. An argument
#'   [kovra()] does not have is an error. Case weights are used as
#'   observation `weights`.
#'
#' `kovra_parsnip_fit()` is the function parsnip calls to fit; it is not
#' meant to be called directly.
#'
#' @param x,y,weights The predictors, response and observation weights, as
#'   parsnip passes them.
#' @param family `"gaussian"`, `"binomial"`, `"poisson"` or
#'   `"multinomial"`, set by the model type.
#' @param lambda The model's `penalty`, a single number: the penalty
#'   `predict()` reports at. It does not limit the path that is fitted.
#' @param path_values Optional penalties to fit instead of kovra's generated
#'   sequence.
#' @param alpha The model's `mixture`, between 0 and 1.
#' @param progress Whether to show [kovra()]'s progress bar.
#' @param ... Other arguments of [kovra()] (the engine arguments).
#' @return `kovra_parsnip_fit()`: a fitted path, of class `"kovra"`.
#' @seealso [kovra()], `vignette("kovra")`.
#' @name kovra_parsnip
#' @aliases details_linear_reg_kovra details_logistic_reg_kovra
#' @examples
#' if (requireNamespace("parsnip", quietly = TRUE)) {
#'   library(parsnip)
#'   model <- linear_reg(penalty = 0.1, mixture = 0.5) |>
#'     set_engine("kovra", nlambda = 50)
#'   fit <- fit(model, mpg ~ ., data = mtcars)
#'   predict(fit, mtcars[1:3, ])
#'   multi_predict(fit, mtcars[1:2, ], penalty = c(0.01, 0.1, 1))$.pred[[1]]
#'   tidy(fit)
#'
#'   cars <- transform(mtcars, am = factor(am, labels = c("auto", "manual")))
#'   logit <- logistic_reg(penalty = 0.01) |>
#'     set_engine("kovra") |>
#'     fit(am ~ hp + wt + qsec, data = cars)
#'   predict(logit, cars[1:3, ], type = "prob")
#' }
NULL

# The model types the engine serves, one row each: parsnip's model, its
# mode, and the kovra family that fits it. A new row needs the family in
# kovra() and, if its predictions differ in shape, formatters below.
parsnip_models <- data.frame(
  model = c("linear_reg", "logistic_reg", "poisson_reg", "multinom_reg"),
  mode = c("regression", "classification", "regression", "classification"),
  family = c("gaussian", "binomial", "poisson", "multinomial"),
  stringsAsFactors = FALSE)

#' @rdname kovra_parsnip
#' @export
kovra_parsnip_fit <- function(x, y, family, weights = NULL, lambda = NULL,
                              path_values = NULL, alpha = 1,
                              progress = FALSE, ...) {
  if (!is.numeric(lambda) || length(lambda) != 1L || is.na(lambda)) {
    stop(sprintf(paste0(
      "the kovra engine needs 'penalty' as a single number (or tune()), ",
      "not %s: it is the penalty predict() reports at; use ",
      "multi_predict() for several"), describe_value(lambda)), call. = FALSE)
  }
  kovra(x, y, family = family, weights = weights, lambda = path_values,
        alpha = alpha, progress = progress, ...)
}

# Registers the engine with parsnip now if parsnip is loaded, and whenever
# parsnip is loaded later. Called from .onLoad(); a reload of kovra
# replaces its earlier hook rather than adding another.
register_parsnip_hook <- function() {
  hook_name <- packageEvent("parsnip", "onLoad")
  hooks <- getHook(hook_name)
  ours <- vapply(hooks, function(h) isTRUE(attr(h, "kovra_engine")), NA)
  hook <- structure(function(...) register_parsnip_engine(),
                    kovra_engine = TRUE)
  setHook(hook_name, c(hooks[!ours], list(hook)), "replace")
  if (isNamespaceLoaded("parsnip")) register_parsnip_engine()
  invisible()
}

# Called from .onUnload(): a parsnip loaded after kovra is gone gets no
# engine whose package is no longer loaded.
remove_parsnip_hook <- function() {
  hook_name <- packageEvent("parsnip", "onLoad")
  hooks <- getHook(hook_name)
  ours <- vapply(hooks, function(h) isTRUE(attr(h, "kovra_engine")), NA)
  setHook(hook_name, hooks[!ours], "replace")
  invisible()
}

# A failure here must not stop kovra or parsnip from loading: it becomes a
# warning that says what is lost.
register_parsnip_engine <- function() {
  tryCatch({
    for (i in seq_len(nrow(parsnip_models))) {
      register_parsnip_model(parsnip_models$model[i], parsnip_models$mode[i],
                             parsnip_models$family[i])
    }
  }, error = function(e) {
    warning(paste0(
      "kovra could not register its parsnip engine, so set_engine(\"kovra\") ",
      "will not work: ", conditionMessage(e)), call. = FALSE)
  })
  invisible()
}

register_parsnip_model <- function(model, mode, family) {
  current <- parsnip::get_model_env()[[model]]
  if (is.null(current)) return(invisible(FALSE))
  registered <- current$engine == "kovra" & current$mode == mode
  if (any(registered)) return(invisible(FALSE))
  parsnip::set_model_engine(model, mode, "kovra")
  parsnip::set_dependency(model, "kovra", "kovra", mode = mode)
  parsnip::set_fit(model, mode = mode, eng = "kovra", value = list(
    interface = "matrix",
    protect = c("x", "y", "weights"),
    func = c(pkg = "kovra", fun = "kovra_parsnip_fit"),
    defaults = list(family = family)))
  parsnip::set_encoding(model, mode = mode, eng = "kovra", options = list(
    predictor_indicators = "traditional",
    compute_intercept = TRUE,
    remove_intercept = TRUE,
    allow_sparse_x = TRUE))
  parsnip::set_model_arg(model, eng = "kovra", parsnip = "penalty",
                         original = "lambda",
                         func = list(pkg = "dials", fun = "penalty"),
                         has_submodel = TRUE)
  parsnip::set_model_arg(model, eng = "kovra", parsnip = "mixture",
                         original = "alpha",
                         func = list(pkg = "dials", fun = "mixture"),
                         has_submodel = FALSE)
  posts <- if (family == "multinomial") {
    list(class = most_probable_class, prob = class_probability_columns)
  } else {
    list(numeric = first_column, class = probability_to_class,
         prob = probability_columns)
  }
  types <- if (mode == "regression") "numeric" else c("class", "prob")
  for (type in types) {
    parsnip::set_pred(model, mode = mode, eng = "kovra", type = type,
                      value = list(
                        pre = NULL,
                        post = posts[[type]],
                        func = c(fun = "predict"),
                        args = list(object = quote(object$fit),
                                    newx = quote(new_data),
                                    type = "response",
                                    s = quote(object$spec$args$penalty))))
  }
  parsnip::set_pred(model, mode = mode, eng = "kovra", type = "raw",
                    value = list(
                      pre = NULL, post = NULL, func = c(fun = "predict"),
                      args = list(object = quote(object$fit),
                                  newx = quote(new_data))))
  invisible(TRUE)
}

# Post-processing of predict.kovra()'s one-column matrices for parsnip.
first_column <- function(x, object) unname(x[, 1L])

# As glmnet's engine: a probability of exactly one half goes to the event.
probability_to_class <- function(x, object) {
  unname(ifelse(x[, 1L] >= 0.5, object$lvl[2L], object$lvl[1L]))
}

probability_columns <- function(x, object) {
  p <- unname(x[, 1L])
  out <- data.frame(1 - p, p)
  names(out) <- object$lvl
  out
}

# A multinomial fit's predictions are rows x classes x penalties: the
# first penalty's, as glmnet's engine takes them (ties to the first
# class, as which.max()).
most_probable_class <- function(x, object) {
  p <- matrix(x[, , 1L], nrow = dim(x)[1L])
  object$lvl[max.col(p, ties.method = "first")]
}

class_probability_columns <- function(x, object) {
  out <- as.data.frame(matrix(x[, , 1L], nrow = dim(x)[1L]))
  names(out) <- object$lvl
  out
}

# The penalty to predict at: the one given, else the model's. predict()
# takes one value, multi_predict() several.
prediction_penalty <- function(object, penalty, multi) {
  if (is.null(penalty)) penalty <- eval_spec_penalty(object)
  if (is.null(penalty)) penalty <- object$fit$lambda
  if (!is.numeric(penalty) || length(penalty) == 0L ||
      anyNA(penalty) || any(penalty < 0)) {
    stop(sprintf(paste0(
      "'penalty' must be numbers >= 0, not %s"), describe_value(penalty)),
      call. = FALSE)
  }
  if (!multi && length(penalty) != 1L) {
    stop(sprintf(paste0(
      "'penalty' must be a single number for predict(), not %d numbers; ",
      "use multi_predict() to predict at several penalties"),
      length(penalty)), call. = FALSE)
  }
  as.double(penalty)
}

eval_spec_penalty <- function(object) {
  parsnip::eval_args(object$spec)$args$penalty
}

#' @exportS3Method stats::predict "_kovra"
`predict._kovra` <- function(object, new_data, type = NULL, opts = list(),
                             penalty = NULL, multi = FALSE, ...) {
  object$spec$args$penalty <- prediction_penalty(object, penalty, multi)
  object$spec <- parsnip::eval_args(object$spec)
  parsnip::predict.model_fit(object, new_data = new_data, type = type,
                             opts = opts, ...)
}

# parsnip's predict_*() generics can also be called directly on the fit, so
# each evaluates the model's arguments before predicting, as for glmnet.
#' @exportS3Method parsnip::predict_numeric "_kovra"
`predict_numeric._kovra` <- function(object, new_data, ...) {
  object$spec <- parsnip::eval_args(object$spec)
  parsnip::predict_numeric.model_fit(object, new_data = new_data, ...)
}

#' @exportS3Method parsnip::predict_class "_kovra"
`predict_class._kovra` <- function(object, new_data, ...) {
  object$spec <- parsnip::eval_args(object$spec)
  parsnip::predict_class.model_fit(object, new_data = new_data, ...)
}

#' @exportS3Method parsnip::predict_classprob "_kovra"
`predict_classprob._kovra` <- function(object, new_data, ...) {
  object$spec <- parsnip::eval_args(object$spec)
  parsnip::predict_classprob.model_fit(object, new_data = new_data, ...)
}

#' @exportS3Method parsnip::predict_raw "_kovra"
`predict_raw._kovra` <- function(object, new_data, opts = list(), ...) {
  object$spec <- parsnip::eval_args(object$spec)
  opts$s <- object$spec$args$penalty
  parsnip::predict_raw.model_fit(object, new_data = new_data, opts = opts,
                                 ...)
}

#' @exportS3Method parsnip::multi_predict "_kovra"
`multi_predict._kovra` <- function(object, new_data, type = NULL,
                                   penalty = NULL, ...) {
  mode <- object$spec$mode
  allowed <- if (mode == "regression") "numeric" else c("class", "prob")
  if (is.null(type)) type <- allowed[1L]
  if (!is.character(type) || length(type) != 1L ||
      !type %in% c(allowed, "raw")) {
    stop(sprintf(paste0(
      "multi_predict() of a %s model takes 'type' %s or \"raw\", not %s"),
      mode, paste0("\"", allowed, "\"", collapse = ", "),
      describe_value(type)), call. = FALSE)
  }
  dots <- list(...)
  if (length(dots) > 0L) {
    stop(sprintf(paste0(
      "multi_predict() takes no other arguments than 'new_data', 'type' ",
      "and 'penalty'; drop %s"),
      paste0("'", names(dots), "'", collapse = ", ")), call. = FALSE)
  }
  penalty <- prediction_penalty(object, penalty, multi = TRUE)
  opts <- if (type == "raw") list() else list(type = "response")
  pred <- stats::predict(object, new_data = new_data, type = "raw",
                         opts = opts, penalty = penalty, multi = TRUE)
  if (type == "raw") return(pred)
  order_pen <- order(penalty)
  penalty <- penalty[order_pen]
  lvl <- object$lvl
  if (length(dim(pred)) == 3L) {
    return(multi_predict_classes(pred[, , order_pen, drop = FALSE], penalty,
                                 type, lvl))
  }
  pred <- pred[, order_pen, drop = FALSE]
  per_row <- lapply(seq_len(nrow(pred)), function(i) {
    p <- unname(pred[i, ])
    cols <- switch(
      type,
      numeric = list(.pred = p),
      class = list(.pred_class = factor(ifelse(p >= 0.5, lvl[2L], lvl[1L]),
                                        levels = lvl)),
      prob = stats::setNames(list(1 - p, p), paste0(".pred_", lvl)))
    tibble::new_tibble(c(list(penalty = penalty), cols),
                       nrow = length(penalty))
  })
  tibble::new_tibble(list(.pred = per_row), nrow = nrow(pred))
}

#' @exportS3Method generics::tidy "_kovra"
`tidy._kovra` <- function(x, penalty = NULL, ...) {
  if (length(list(...)) > 0L) {
    stop(sprintf("tidy() of a kovra model takes only 'penalty'; drop %s",
                 paste0("'", names(list(...)), "'", collapse = ", ")),
         call. = FALSE)
  }
  if (is.null(penalty)) penalty <- eval_spec_penalty(x)
  if (!is.numeric(penalty) || length(penalty) != 1L || is.na(penalty) ||
      penalty < 0) {
    stop(sprintf("'penalty' must be a single number >= 0, not %s",
                 describe_value(penalty)), call. = FALSE)
  }
  cf <- stats::coef(x$fit, s = penalty)
  if (is.list(cf)) {
    # One block of rows per class, as parsnip's glmnet engine gives them.
    return(tibble::tibble(
      class = rep(names(cf), each = nrow(cf[[1L]])),
      term = unlist(lapply(cf, rownames), use.names = FALSE),
      estimate = unlist(lapply(cf, function(m) as.vector(as.matrix(m))),
                        use.names = FALSE),
      penalty = as.double(penalty)))
  }
  tibble::tibble(term = rownames(cf), estimate = as.vector(as.matrix(cf)),
                 penalty = as.double(penalty))
}

# multi_predict() of a multinomial fit: for each row, a tibble of the
# penalties (increasing) with the class probabilities or the class.
multi_predict_classes <- function(pred, penalty, type, lvl) {
  per_row <- lapply(seq_len(dim(pred)[1L]), function(i) {
    p <- matrix(pred[i, , ], nrow = length(lvl))
    cols <- if (type == "prob") {
      stats::setNames(lapply(seq_along(lvl), function(k) p[k, ]),
                      paste0(".pred_", lvl))
    } else {
      list(.pred_class = factor(lvl[max.col(t(p), ties.method = "first")],
                                levels = lvl))
    }
    tibble::new_tibble(c(list(penalty = penalty), cols),
                       nrow = length(penalty))
  })
  tibble::new_tibble(list(.pred = per_row), nrow = dim(pred)[1L])
}

# parsnip names a fit's class after the engine's result, "_kovra_multinomial"
# for multinom_reg(): the same methods serve it.

#' @exportS3Method stats::predict "_kovra_multinomial"
`predict._kovra_multinomial` <- `predict._kovra`

#' @exportS3Method parsnip::predict_class "_kovra_multinomial"
`predict_class._kovra_multinomial` <- `predict_class._kovra`

#' @exportS3Method parsnip::predict_classprob "_kovra_multinomial"
`predict_classprob._kovra_multinomial` <- `predict_classprob._kovra`

#' @exportS3Method parsnip::predict_raw "_kovra_multinomial"
`predict_raw._kovra_multinomial` <- `predict_raw._kovra`

#' @exportS3Method parsnip::multi_predict "_kovra_multinomial"
`multi_predict._kovra_multinomial` <- `multi_predict._kovra`

#' @exportS3Method generics::tidy "_kovra_multinomial"
`tidy._kovra_multinomial` <- `tidy._kovra`
