# The scans of a GLM on a database table: the rows streamed in chunks, and
# for each model the sums of its quadratic model and of its certificate
# (see database_glm.R).

# One pass over the rows: for each model at its point (a0, beta), on its
# training rows (all, or those outside its fold), the statistics of its
# quadratic model and the sums its certificate needs. The first scan also
# finds the centres and scales of the columns and checks the values.
glm_scan <- function(source, points, models, cum, grid, row_folds,
                     first = FALSE) {
  roles <- source$roles
  con <- source$con
  p <- length(source$predictors)
  M <- length(models)
  names_all <- c(source$predictors, unlist(roles))
  chunk <- getOption("kovra.database_chunk",
                     max(1000L, 2e6 %/% length(names_all)))
  check_count(chunk, "getOption(\"kovra.database_chunk\")")
  res <- tryCatch(DBI::dbSendQuery(con, rows_sql(source)), error = function(e) {
    stop(sprintf("the database could not send the rows of 'x': %s",
                 conditionMessage(e)), call. = FALSE)
  })
  on.exit(DBI::dbClearResult(res), add = TRUE)
  B <- vapply(points, `[[`, double(p), "beta")
  dim(B) <- c(p, M)
  a0 <- vapply(points, `[[`, double(1), "a0")
  G <- length(grid)
  acc <- lapply(seq_len(M), function(m) {
    e <- new.env(parent = emptyenv())
    e$groups <- list()
    e$std <- new.env(parent = emptyenv())
    e$std$groups <- list()
    e$W <- 0; e$n <- 0; e$loss <- 0; e$variance <- 0
    e$R <- c(0, 0); e$O <- c(0, 0); e$G <- matrix(0, p, 2L)
    e$S <- matrix(0, G, 2L); e$y_sum <- 0; e$offset_sum <- 0
    e
  })
  seen <- 0
  keys <- NULL
  y_range <- NULL
  repeat {
    rows <- withCallingHandlers(
      DBI::dbFetch(res, n = chunk),
      warning = function(w) {
        stop(sprintf(paste0(
          "the database table 'x' sent values that are not plain numbers ",
          "(%s); clean the column in the database before fitting"),
          conditionMessage(w)), call. = FALSE)
      })
    if (nrow(rows) == 0L) break
    missing <- vapply(rows, anyNA, logical(1))
    if (any(missing)) stop_missing(names_all[missing], roles)
    check_column_types(rows, names_all, roles)
    nr <- nrow(rows)
    x <- matrix(0, nr, p)
    for (j in seq_len(p)) x[, j] <- as.double(rows[[j]])
    y <- as.double(rows[[roles$y]])
    off <- if (!is.null(roles$offset)) as.double(rows[[roles$offset]]) else
      rep(0, nr)
    w <- if (!is.null(roles$weights)) as.double(rows[[roles$weights]]) else
      rep(1, nr)
    fold <- if (!is.null(roles$foldid)) as.double(rows[[roles$foldid]]) else
      if (!is.null(row_folds)) row_folds[seen + seq_len(nr)] else NULL
    seen <- seen + nr
    if (first) {
      check_stream_values(cbind(x, y, off), w,
                          c(source$predictors, roles$y,
                            if (!is.null(roles$offset)) roles$offset else
                              "offset"), roles)
      bad <- w > 0 & !cum$allowed(y)
      if (any(bad)) stop_glm_response(y[bad][1L], roles$y, cum)
      if (any(w > 0)) {
        y_range <- range(y_range, y[w > 0])
      }
      if (!is.null(fold) && (anyNA(fold) || any(fold != round(fold)))) {
        stop(sprintf(paste0(
          "the folds (column '%s' of the database table 'x') must be whole ",
          "numbers without NULLs; give every row a fold numbered 1, 2, ..."),
          roles$foldid), call. = FALSE)
      }
    }
    if (!is.null(fold)) keys <- union(keys, unique(fold))
    eta_all <- x %*% B
    for (m in seq_len(M)) {
      e <- acc[[m]]
      k <- models[[m]]$fold
      train <- if (is.null(k)) rep(TRUE, nr) else fold != k
      eta <- off + a0[m] + eta_all[, m]
      if (!any(train)) next
      xt <- x[train, , drop = FALSE]
      yt <- y[train]
      wt <- w[train]
      ot <- off[train]
      et <- eta[train]
      mu <- cum$mean(et)
      r <- yt - mu
      v <- cum$working_variance(mu)
      e$n <- e$n + length(yt)
      e$W <- e$W + sum(wt)
      e$y_sum <- e$y_sum + sum(wt * yt)
      e$offset_sum <- e$offset_sum + sum(wt * ot)
      e$loss <- e$loss + sum(wt * cum$loss(yt, et))
      e$variance <- e$variance + sum(wt * cum$variance(mu))
      up <- r > 0
      wr <- wt * r
      e$R <- e$R + c(sum(wr[up]), sum(wr[!up]))
      e$O <- e$O + c(sum(wr[up] * ot[up]), sum(wr[!up] * ot[!up]))
      e$G[, 1L] <- e$G[, 1L] + drop(crossprod(xt[up, , drop = FALSE], wr[up]))
      e$G[, 2L] <- e$G[, 2L] + drop(crossprod(xt[!up, , drop = FALSE],
                                              wr[!up]))
      base <- cum$conjugate(yt)
      for (sgn in 1:2) {
        at <- if (sgn == 1L) up else !up
        if (!any(at)) next
        qv <- yt[at] - outer(r[at], grid)
        conj <- cum$conjugate(qv) - base[at]
        dim(conj) <- dim(qv)
        e$S[, sgn] <- e$S[, sgn] + drop(crossprod(conj, wt[at]))
      }
      z <- cbind(xt, et - ot + r / v)
      if (is.null(e$shift)) e$shift <- z[1L, ]
      merge_chunk(e, 1, z - rep(e$shift, each = nrow(z)), wt * v)
      if (first) {
        if (is.null(e$std$shift)) e$std$shift <- xt[1L, ]
        merge_chunk(e$std, 1, xt - rep(e$std$shift, each = nrow(xt)), wt)
      }
    }
  }
  if (seen == 0) {
    stop(paste0("the database table 'x' has no rows; check the table, or the ",
                "filter that made 'x'"), call. = FALSE)
  }
  out <- lapply(seq_len(M), function(m) {
    e <- acc[[m]]
    quad <- e$groups[[1L]]
    st <- list(n = e$n, W = e$W, loss = e$loss, variance = e$variance,
               R = e$R, O = e$O, G = e$G, S = e$S,
               y_mean = e$y_sum / e$W, offset_mean = e$offset_sum / e$W,
               y_range = y_range)
    if (!is.null(quad)) {
      st$m_w <- quad$w
      st$m_mean <- quad$mean
      st$m_m2 <- quad$m2
      st$m_shift <- e$shift
      st$m_lo <- quad$lo
      st$m_hi <- quad$hi
    }
    if (first) {
      std <- e$std$groups[[1L]]
      if (is.null(std) || !(std$w > 0)) {
        st$x_mean <- st$x_var <- rep(0, p)
        st$x_lo <- rep(Inf, p)
        st$x_hi <- rep(-Inf, p)
      } else {
        st$x_mean <- e$std$shift + std$mean
        st$x_var <- diag(std$m2) / std$w
        st$x_lo <- std$lo
        st$x_hi <- std$hi
      }
    }
    st
  })
  list(models = out, scans = 1L, groups = sort(keys))
}

# The SELECT of the columns a scan reads, made once per source: quoting
# every name through the connection costs more than a small table's scan.
rows_sql <- function(source) {
  if (is.null(source$cache$rows_sql)) {
    pieces <- sql_pieces(source)
    source$cache$rows_sql <- paste0(
      "SELECT ", paste(pieces$all, collapse = ", "), " ", pieces$from)
  }
  source$cache$rows_sql
}

stop_glm_response <- function(value, col, cum) {
  stop(sprintf(paste0(
    "the response (column '%s' of the database table 'x') has the value ",
    "%s; this family needs %s: derive such a column in the database (for ",
    "example dplyr::mutate(%s = as.numeric(%s == ...)) for two classes)"),
    col, format(value), cum$allowed_text, col, col), call. = FALSE)
}
