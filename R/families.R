# The families kovra fits, one entry each: everything the R layer knows of a
# family beyond its name, which the path engine takes. A new family is one
# entry here (and its cumulant in the engine).
#   glmnet_class  the class glmnet gives such a fit (what family() names);
#   title         its name in summaries;
#   response      y as the engine takes it, checked: list(y, classnames);
#   mean          the fitted mean from the linear predictor
#                 (predict(type = "response"));
#   measures      cv_kovra()'s measures, the default first;
#   deviance_name the name of its "deviance" measure;
#   errors        each observation's error under a measure (not "auc"),
#                 from the linear predictors, one column per penalty;
#   degenerate    why no sequence of penalties can start from this response
#                 (NULL when one can), given the response less the offset
#                 on the rows that carry weight;
#   unbounded     why the penalised loss has no minimum at any penalty
#                 (NULL when it has), from the same arguments; optional.
# A family whose response is a matrix (one row per observation) says so
# with `matrix_response = TRUE`; one without an intercept with
# `intercept = FALSE` (its fits report none); one whose measures are of a
# set of rows rather than sums over observations gives `set_measure`, the
# measure of each column of linear predictors on the rows given, in place
# of `errors`.
#   cumulant      for the GLMs, what a fit on a database table computes
#                 row by row in R, as the engine's cumulant (cumulant.h)
#                 does: the loss from the saturated model's, the mean, the
#                 variance kept from 0 for the quadratic model, the
#                 conjugate, the link, the responses allowed (each value,
#                 and the range of them all) and glmnet's rules that end a
#                 generated sequence.
kovra_families <- list(
  gaussian = list(
    glmnet_class = "elnet",
    title = "Gaussian",
    response = function(y, n, weights) gaussian_response(y, n),
    mean = identity,
    measures = c("mse", "deviance", "mae"),
    deviance_name = "Mean-squared Error",
    errors = function(link, y, measure) {
      switch(measure, mse = , deviance = (y - link)^2, mae = abs(y - link))
    },
    degenerate = function(y, offset, intercept) {
      r <- y - offset
      flat <- if (intercept) all(r == r[1L]) else all(r == 0)
      if (flat) {
        paste0(if (intercept) "'y' is constant" else "'y' is all zero",
               if (any(offset != 0)) " after subtracting the offset" else "")
      }
    }),
  binomial = list(
    glmnet_class = "lognet",
    title = "Binomial",
    response = function(y, n, weights) binomial_response(y, n, weights),
    mean = function(link) 1 / (1 + exp(-link)),
    measures = c("deviance", "class", "auc", "mse", "mae"),
    deviance_name = "Binomial Deviance",
    errors = function(link, y, measure) {
      prob <- 1 / (1 + exp(-link))
      # mse and mae count both classes, as glmnet does.
      switch(measure,
        mse = (1 - y - (1 - prob))^2 + (y - prob)^2,
        mae = abs(1 - y - (1 - prob)) + abs(y - prob),
        deviance = {
          p <- pmin(pmax(prob, 1e-5), 1 - 1e-5)
          -2 * ((1 - y) * log(1 - p) + y * log(p))
        },
        class = (1 - y) * (prob > 0.5) + y * (prob <= 0.5))
    },
    # A single class is refused with the response already.
    degenerate = function(y, offset, intercept) NULL,
    cumulant = list(
      loss = function(y, eta) pmax(eta, 0) + log1p(exp(-abs(eta))) - y * eta,
      mean = function(eta) 1 / (1 + exp(-eta)),
      variance = function(mu) mu * (1 - mu),
      working_variance = function(mu) {
        p <- pmin(pmax(mu, 1e-9), 1 - 1e-9)
        p * (1 - p)
      },
      # (t * log(t) taken as 0 at t = 0.)
      conjugate = function(q) {
        if (!(min(q) >= 0 && max(q) <= 1)) {
          return(ifelse(q >= 0 & q <= 1, Recall(pmin(pmax(q, 0), 1)), Inf))
        }
        u <- 1 - q
        q * log(q + (q == 0)) + u * log(u + (u == 0))
      },
      link = function(mu) if (mu > 0 && mu < 1) log(mu / (1 - mu)) else NaN,
      allowed = function(y) y == 0 | y == 1,
      allowed_text = "0 or 1",
      check_range = function(range, col, intercept) {
        if (range[1L] == range[2L]) {
          stop(sprintf(paste0(
            "the response (column '%s' of the database table 'x') has only ",
            "one class (%s) on the rows that carry weight; family = ",
            "\"binomial\" needs observations of two classes"), col,
            format(range[1L])), call. = FALSE)
        }
      },
      levelled_off = function(ratios) {
        k <- length(ratios)
        ratios[k] - (if (k > 1L) ratios[k - 1L] else 0) < 1e-5
      },
      variance_exhausted = function(total) total <= (1 + 1e-9) * 1e-9 * (1 - 1e-9))),
  poisson = list(
    glmnet_class = "fishnet",
    title = "Poisson",
    response = function(y, n, weights) count_response(y, n),
    mean = exp,
    measures = c("deviance", "mse", "mae"),
    deviance_name = "Poisson Deviance",
    errors = function(link, y, measure) {
      switch(measure,
        mse = (y - exp(link))^2,
        mae = abs(y - exp(link)),
        deviance = {
          saturated <- ifelse(y > 0, y * log(y) - y, 0)
          2 * (saturated - (y * link - exp(link)))
        })
    },
    degenerate = function(y, offset, intercept) {
      if (intercept && all(y == 0)) {
        "'y' is all zero (the intercept's estimate would be -Inf)"
      }
    },
    # The intercept is not penalised, so with no count at all the loss keeps
    # falling as it goes to -Inf, whatever the penalty.
    unbounded = function(y, offset, intercept) {
      if (intercept && all(y == 0)) {
        "'y' is all zero (the intercept's estimate would be -Inf)"
      }
    },
    cumulant = list(
      # y (e^d - 1 - d) with d = eta - log y stays accurate near the fit.
      loss = function(y, eta) {
        d <- eta - log(y)
        ifelse(y == 0, exp(eta), y * (expm1(d) - d))
      },
      mean = function(eta) exp(pmin(pmax(eta, -log(0.1 * .Machine$double.xmax)),
                                    log(0.1 * .Machine$double.xmax))),
      variance = identity,
      working_variance = function(mu) pmax(mu, .Machine$double.xmin),
      conjugate = function(q) {
        if (!(min(q) >= 0)) return(ifelse(q >= 0, Recall(pmax(q, 0)), Inf))
        q * log(q + (q == 0)) - q
      },
      link = function(mu) if (mu > 0) log(mu) else NaN,
      allowed = function(y) y >= 0 & is.finite(y),
      allowed_text = "counts or rates >= 0",
      check_range = function(range, col, intercept) {
        if (intercept && range[2L] == 0) {
          stop(sprintf(paste0(
            "the response (column '%s' of the database table 'x') is all ",
            "zero on the rows that carry weight, so the intercept's estimate ",
            "would be -Inf; fit with intercept = FALSE"), col), call. = FALSE)
        }
      },
      levelled_off = function(ratios) {
        k <- length(ratios)
        earlier <- if (k >= 5L) ratios[k - 4L] else 0
        (ratios[k] - earlier) / ratios[k] < 1e-4
      },
      variance_exhausted = function(total) FALSE)),
  cox = list(
    glmnet_class = "coxnet",
    title = "Cox",
    matrix_response = TRUE,
    intercept = FALSE,
    response = function(y, n, weights) survival_response(y, n),
    # The relative risk.
    mean = exp,
    measures = c("deviance", "C"),
    deviance_name = "Partial Likelihood Deviance",
    errors = NULL,
    set_measure = function(link, y, weights, measure) {
      link <- as.matrix(link)
      switch(measure,
        deviance = apply(link, 2L, cox_deviance, y = y, weights = weights),
        C = apply(link, 2L, harrell_c, y = y, weights = weights))
    },
    degenerate = function(y, offset, intercept) {
      if (!any(y[, 2L] == 1)) "'y' has no events (every time is censored)"
    }),
  # K coefficients per column, one per class; its response, offset, fit
  # shapes, predictions and cross-validation live in multiclass.R.
  multinomial = list(
    glmnet_class = "multnet",
    title = "Multinomial",
    response = function(y, n, weights) multinomial_response(y, n, weights),
    mean = NULL,
    measures = c("deviance", "class", "mse", "mae"),
    deviance_name = "Multinomial Deviance",
    errors = function(link, y, measure) multinomial_errors(link, y, measure),
    # A class without observations is refused with the response already.
    degenerate = function(y, offset, intercept) NULL),
  # K coefficients per column, one per response, penalised together; its
  # response, offset, fit shapes, predictions and cross-validation live in
  # mgaussian.R.
  mgaussian = list(
    glmnet_class = "mrelnet",
    title = "Multi-response Gaussian",
    matrix_response = TRUE,
    response = function(y, n, weights) mgaussian_response(y, n),
    mean = identity,
    measures = c("mse", "deviance", "mae"),
    deviance_name = "Mean-squared Error",
    errors = function(link, y, measure) mgaussian_errors(link, y, measure),
    degenerate = function(y, offset, intercept) {
      r <- y - offset
      flat <- if (intercept) {
        all(apply(r, 2L, function(v) all(v == v[1L])))
      } else {
        all(r == 0)
      }
      if (flat) {
        paste0(if (intercept) "every column of 'y' is constant" else
                 "'y' is all zero",
               if (any(offset != 0)) " after subtracting the offset" else "")
      }
    })
)

# The rows `rows` of a response, a vector or a matrix.
response_rows <- function(y, rows) {
  if (is.matrix(y)) y[rows, , drop = FALSE] else y[rows]
}

kovra_family <- function(family) kovra_families[[family]]

# "\"gaussian\", \"binomial\" or \"poisson\"", for messages.
family_choices <- function(conjunction = "or") {
  names <- sprintf("\"%s\"", names(kovra_families))
  k <- length(names)
  paste(paste(names[-k], collapse = ", "), conjunction, names[k])
}

# Numbers for least squares.
gaussian_response <- function(y, n) {
  if (!(is.double(y) || is.integer(y) || is.logical(y)) ||
      is.factor(y) || is.object(y) && !is.numeric(y)) {
    stop(sprintf(paste0(
      "'y' must be a numeric vector, not %s%s"), describe_type(y),
      if (is.factor(y) || is.character(y))
        "; for classes use family = \"binomial\"" else ""), call. = FALSE)
  }
  check_response_length(y, n)
  check_finite(y, "y")
  if (max(abs(y)) > 1e150) {
    stop(paste0(
      "'y' has values above 1e150, too large to centre and scale in ",
      "double precision; rescale it first"), call. = FALSE)
  }
  list(y = as.double(y), classnames = NULL)
}

# Counts or rates for the Poisson family: finite numbers >= 0, as glmnet
# requires.
count_response <- function(y, n) {
  if (!(is.double(y) || is.integer(y)) || is.object(y) && !is.numeric(y)) {
    stop(sprintf(paste0(
      "'y' must be a numeric vector of counts or rates >= 0 for family = ",
      "\"poisson\", not %s"), describe_type(y)), call. = FALSE)
  }
  check_response_length(y, n)
  check_finite(y, "y")
  negative <- which(y < 0)
  if (length(negative) > 0L) {
    stop(sprintf(paste0(
      "'y' has %d negative value%s (the first, %s, at position %d); ",
      "family = \"poisson\" needs counts or rates >= 0"),
      length(negative), plural(negative), format(y[negative[1L]]),
      negative[1L]), call. = FALSE)
  }
  list(y = as.double(y), classnames = NULL)
}

# A survival::Surv response (right-censored, or (start, stop] rows), with
# strata as glmnet::stratifySurv() attaches them (its attribute "strata"),
# as the engine reads it: an n x 4 matrix of the stop times, the status,
# the start times (-Inf for right-censored rows) and a stratum code. A
# matrix with columns "time" and "status" is taken too, as glmnet does.
survival_response <- function(y, n) {
  strata <- attr(y, "strata")
  if (!inherits(y, "Surv")) {
    if (is.matrix(y) && is.numeric(y) &&
        all(c("time", "status") %in% colnames(y))) {
      y <- cbind(time = y[, "time"], status = y[, "status"])
      attr(y, "type") <- "right"
    } else {
      stop(sprintf(paste0(
        "'y' must be a survival::Surv object for family = \"cox\" (for ",
        "example survival::Surv(time, status)), not %s"), describe_type(y)),
        call. = FALSE)
    }
  }
  type <- attr(y, "type")
  if (!identical(type, "right") && !identical(type, "counting")) {
    stop(sprintf(paste0(
      "'y' is a Surv object of type \"%s\", but family = \"cox\" takes ",
      "right-censored times, Surv(time, status), or (start, stop] ",
      "intervals, Surv(start, stop, status)"), type), call. = FALSE)
  }
  y <- unclass(y)
  if (nrow(y) != n) {
    stop(sprintf(paste0(
      "'y' has %d observations but 'x' has %d rows; give one survival ",
      "time per row of 'x'"), nrow(y), n), call. = FALSE)
  }
  missing <- which(rowSums(is.na(y)) > 0)
  if (length(missing) > 0L) {
    stop(sprintf(paste0(
      "'y' has %d missing survival time%s or status%s (the first at row ",
      "%d); remove those rows first"), length(missing), plural(missing),
      if (length(missing) == 1L) "" else "es", missing[1L]), call. = FALSE)
  }
  counting <- identical(type, "counting")
  stop_time <- y[, if (counting) 2L else 1L]
  status <- y[, if (counting) 3L else 2L]
  start <- if (counting) y[, 1L] else rep(-Inf, n)
  bad <- which(!is.finite(stop_time) | stop_time <= 0)
  if (length(bad) > 0L) {
    stop(sprintf(paste0(
      "'y' has %d %s time%s that %s not positive and finite (the first, ",
      "%s, at row %d); family = \"cox\" needs times > 0"), length(bad),
      if (counting) "stop" else "survival", plural(bad),
      if (length(bad) == 1L) "is" else "are", format(stop_time[bad[1L]]),
      bad[1L]), call. = FALSE)
  }
  bad <- which(status != 0 & status != 1)
  if (length(bad) > 0L) {
    stop(sprintf(paste0(
      "'y' has %d status value%s other than 0 (censored) and 1 (event) ",
      "(the first, %s, at row %d); code the status as 0 or 1"), length(bad),
      plural(bad), format(status[bad[1L]]), bad[1L]), call. = FALSE)
  }
  if (counting) {
    bad <- which(!is.finite(start) | start < 0 | start >= stop_time)
    if (length(bad) > 0L) {
      stop(sprintf(paste0(
        "'y' has %d interval%s whose start is negative or not before its ",
        "stop (the first, (%s, %s], at row %d); give 0 <= start < stop"),
        length(bad), plural(bad), format(start[bad[1L]]),
        format(stop_time[bad[1L]]), bad[1L]), call. = FALSE)
    }
  }
  code <- rep(1, n)
  if (!is.null(strata)) {
    if (length(strata) != n || anyNA(strata)) {
      stop(sprintf(paste0(
        "the strata of 'y' must give one non-missing stratum per row (%d), ",
        "as glmnet::stratifySurv(y, strata) sets them"), n), call. = FALSE)
    }
    code <- as.double(match(strata, unique(strata)))
  }
  list(y = cbind(time = as.double(stop_time), status = as.double(status),
                 start = as.double(start), stratum = code),
       classnames = NULL)
}

# The survival object of a response in the engine's form.
response_surv <- function(y) {
  if (all(y[, 3L] == -Inf)) {
    survival::Surv(y[, 1L], y[, 2L])
  } else {
    survival::Surv(y[, 3L], y[, 1L], y[, 2L])
  }
}

# glmnet's Cox deviance (coxnet.deviance()) of the linear predictor `eta`
# on the rows of `y`: 2 (saturated - partial log-likelihood) with Breslow's
# ties, the weights scaled to sum to the number of rows as glmnet scales
# them, each stratum on its own.
cox_deviance <- function(eta, y, weights) {
  w <- length(weights) * weights / sum(weights)
  total <- 0
  for (s in unique(y[, 4L])) {
    in_s <- y[, 4L] == s
    total <- total + stratum_deviance(eta[in_s], y[in_s, , drop = FALSE],
                                      w[in_s])
  }
  total
}

stratum_deviance <- function(eta, y, w) {
  stop_time <- y[, 1L]
  event <- y[, 2L] == 1 & w > 0
  if (!any(event)) return(0)
  times <- sort(unique(stop_time[event]))
  d <- as.vector(tapply(w[event], factor(stop_time[event], levels = times),
                        sum))
  u <- w * exp(eta - max(eta))
  # sum of u over the rows with stop >= t, less those with start >= t.
  at_or_after <- function(v, values) {
    o <- order(v)
    before <- c(0, cumsum(u[o]))[findInterval(times, v[o], left.open = TRUE) + 1L]
    sum(u) - before
  }
  risk <- at_or_after(stop_time, u)
  if (any(y[, 3L] > -Inf)) {
    risk <- risk - at_or_after(y[, 3L], u)
  }
  loglik <- sum(w[event] * (eta[event] - max(eta))) - sum(d * log(risk))
  saturated <- -sum(d * log(d))
  2 * (saturated - loglik)
}

# Harrell's concordance of the risk score `eta`, as glmnet's Cindex()
# computes it (survival::concordance() of the negated score).
harrell_c <- function(eta, y, weights) {
  surv <- response_surv(y)
  f <- -eta
  survival::concordance(surv ~ f, weights = weights)$concordance
}
