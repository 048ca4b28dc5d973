#' Fitting on a database table
#'
#' [kovra()] and [cv_kovra()] take a lazy table of a database, as made by
#' `dplyr::tbl(con, "name")` on a 'DBI' connection (class `"tbl_sql"`), in
#' place of a matrix. The data never come into R as a whole: least squares
#' depends on them only through sufficient statistics, which the database
#' computes, and logistic and Poisson regression read them in chunks, one
#' scan per Newton step.
#'
#' **Calling convention.** With a table as `x`, `y` is not a vector but the
#' NAME of a column of the table (a character string), and so are
#' `weights`, `offset` and, for [cv_kovra()], `foldid` when given. Every
#' other column of the table is a numeric predictor, in the table's order;
#' select, filter or derive columns with 'dplyr' verbs on the lazy table
#' first (they stay in the database). A formula interface was not chosen:
#' the table already names its columns, and a formula's transformations
#' could not run inside the database.
#'
#' ```
#' con <- DBI::dbConnect(RSQLite::SQLite(), "sales.sqlite")
#' sales <- dplyr::tbl(con, "sales") |> dplyr::select(-id)
#' fit <- kovra(sales, y = "price", weights = "w")
#' cv <- cv_kovra(sales, y = "price", foldid = "fold")
#' ```
#'
#' **What the database computes.** For the path: the row count, the sum of
#' the weights, and about the weighted means the weighted column sums,
#' \eqn{X^T W X}, \eqn{X^T W y} and \eqn{y^T W y}, together with each
#' column's count of non-missing values and smallest and largest value
#' (which find missing values, constant columns and values too large for
#' double precision). For [cv_kovra()] the same statistics are grouped by
#' fold in the same scan: a fold's training statistics are those of the
#' other folds, merged, and its out-of-fold mean squared error is a
#' quadratic form in the fold's own statistics, so the whole
#' cross-validation costs one scan of the table.
#'
#' Two ways of computing them are used, chosen by the kind of connection
#' (set `options(kovra.database_method = "aggregate")` or `"stream"` to
#' force one):
#' * `"aggregate"`: one `SELECT` of sums, `GROUP BY` fold, in plain SQL
#'   (`COUNT`, `SUM`, `MIN`, `MAX`, `CAST`, `CASE`), so it runs wherever the
#'   table lives: a server or a cluster does the arithmetic next to the
#'   data and sends back a few numbers per fold. The \eqn{p(p+1)/2} cross
#'   sums are sent in blocks of at most 1500 columns per query (PostgreSQL
#'   refuses select lists of more than 1664), each block a scan. The sums
#'   are taken about a shift (the values of one row), and the scan is
#'   repeated once about the computed means if a column's mean lies so far
#'   from its shift, relative to its spread, that digits would be lost.
#'   This is the default for every connection but SQLite: its memory does
#'   not grow with the rows, and it is the only way that suits a remote
#'   server or a cluster. Measured on a local PostgreSQL 15 through
#'   'RPostgreSQL', streaming is faster (2.4 s against 15 s for a path on
#'   2 x 10^4 rows and 100 columns, whose aggregate takes 4 queries), but
#'   'RPostgreSQL' holds the whole result of a query in the client, so it
#'   would not stream. PostgreSQL's JIT compiler adds about 20 s to each
#'   wide aggregate: `DBI::dbExecute(con, "SET jit = off")` avoids it.
#' * `"stream"`: the rows are fetched in chunks of
#'   `getOption("kovra.database_chunk")` rows (by default about 2 million
#'   values a chunk) and accumulated by
#'   matrix products in R, each chunk centred about its own means and
#'   merged exactly (Chan, Golub and LeVeque's pairwise update), so columns
#'   whose means dwarf their spread lose nothing. It holds one chunk in
#'   memory at a time. The default for SQLite, an embedded database where
#'   reading rows costs less than its SQL interpreter's arithmetic: on
#'   10^6 rows and 100 columns a path takes one scan of about 40 s, and
#'   the aggregate is about 7 times slower than streaming on a slice of
#'   the rows (see `bench/database.R`). It refuses any value the driver
#'   would have to coerce (such as text that SQLite keeps in a numeric
#'   column), which the aggregate's `CAST` would read as 0.
#'
#' The number of scans is kept in the fit (`fit$database$scans`). Nothing
#' is ever written to the database: no temporary tables, only `SELECT`s.
#' Column names are quoted by the connection (`DBI::dbQuoteIdentifier()`),
#' never pasted raw into SQL.
#'
#' **The fit.** From the statistics a small pseudo-design is built, with
#' \eqn{p + 2} rows of equal weights whose weighted means and weighted
#' cross-products equal those of the table: the rows are a Cholesky factor
#' of the joint centred Gram matrix of `x` and `y` (computed on the
#' correlation scale), reflected so that every column sums to zero. For
#' every intercept and coefficients its weighted least-squares objective,
#' null deviance and deviance equal the table's, so the path kovra fits on
#' it, with its duality-gap certificate, is the path of the table: same
#' penalties, coefficients, intercepts, `dev.ratio` and `nulldev`, to the
#' accuracy of the certificate. The intercept is added back from the
#' means.
#'
#' **Logistic and Poisson regression.** With `family = "binomial"` (`y` a
#' column of 0 and 1) or `"poisson"` (counts or rates >= 0) no fixed
#' statistics stand for the table: the loss depends on every row through
#' the linear predictor. Each penalty is solved by proximal Newton steps,
#' as in memory, and each step is one scan: at the current coefficients
#' the rows are streamed in chunks (the `"stream"` method, whatever the
#' connection), and R computes each row's linear predictor, mean, working
#' weight and working response and accumulates, by matrix products, the
#' weighted means and cross-products of the quadratic model, which the
#' gaussian engine solves on its pseudo-design of \eqn{p + 2} rows. The
#' same scan gives the loss and the gradient at those coefficients, hence
#' the duality gap that certifies the penalty (`gap`, `converged`), and
#' the scan that certifies one penalty is the first of the next. A path
#' takes one scan per Newton step plus the one that certifies the last
#' penalty: `fit$database$scans` is `fit$database$newton + 1`, typically
#' one or two steps per penalty. For [cv_kovra()] the folds' paths are
#' advanced together, each scan serving every fold, and one last scan
#' scores each fold's held-out rows at every penalty (so the scans are far
#' fewer than the Newton steps of all folds); `type.measure = "auc"`,
#' which ranks every row, is refused. The answers agree with a fit of the
#' same rows in memory to the certificate: the same penalties, and
#' objectives within `thresh`. Columns with `penalty.factor` 0 (and no
#' limit) are refused: give them a small positive factor. Aggregating in
#' SQL was not chosen for these families: a Newton step's cross sums are
#' the gaussian's \eqn{p(p+1)/2}, in several blocks each a scan, and the
#' SQL would need `EXP` and `LN`, which SQLite and Hive lack or name
#' differently; streaming keeps one scan per step on any connection.
#'
#' **Limits.** In [cv_kovra()] of the gaussian family,
#' `type.measure = "mae"` and `keep = TRUE` need every row's prediction and
#' are refused, as are folds with fewer than 3 rows. Without `foldid`, the
#' folds are drawn in R as [cv_kovra()] draws them (call [set.seed()]
#' first) and given to the rows in the order the database sends them,
#' which needs the `"stream"` method and a table that sends its rows in a
#' stable order; with `"aggregate"`, name a fold column, for example one
#' derived in the database from a row identifier:
#' `dplyr::mutate(fold = id %% 10 + 1)` (the GLM families need the rows in
#' a stable order for all their scans too). `predict()` takes a matrix
#' `newx`, as for any fit; `exact = TRUE` is refused (fit again with the
#' penalties wanted in `lambda`).
#' Missing values (`NULL`), non-numeric columns (text, dates, booleans) and
#' infinite values are errors that name the column.
#'
#' **On a cluster.** The aggregate SQL is what 'dbplyr' writes for Spark
#' SQL and Hive (checked against `dbplyr::simulate_hive()`): with
#' 'sparklyr', `sc <- sparklyr::spark_connect(...)` and
#' `kovra(dplyr::tbl(sc, "sales"), y = "price")` send the same `SELECT`
#' (with `CAST(... AS DOUBLE)`) to Spark, which sums each partition on its
#' executors and combines the partial sums: the driver receives one row
#' per fold and each block of cross sums, and the path is fitted in the R
#' session. Set `options(kovra.database_method = "aggregate")` there:
#' streaming would pull the table through the driver.
#'
#' @name kovra_database
#' @seealso [kovra()], [cv_kovra()]
#' @examplesIf requireNamespace("RSQLite", quietly = TRUE) && requireNamespace("dbplyr", quietly = TRUE) && requireNamespace("dplyr", quietly = TRUE)
#' con <- DBI::dbConnect(RSQLite::SQLite(), ":memory:")
#' DBI::dbWriteTable(con, "cars", cbind(mtcars, fold = rep(1:4, 8)))
#' cars <- dplyr::tbl(con, "cars")
#' fit <- kovra(dplyr::select(cars, -fold), y = "mpg")
#' fit$database$scans
#' coef(fit, s = 0.5)
#' cv <- cv_kovra(cars, y = "mpg", foldid = "fold")
#' cv$lambda.min
#' logit <- kovra(dplyr::select(cars, -fold), y = "am", family = "binomial",
#'                nlambda = 5)
#' logit$database[c("scans", "newton")]
#' DBI::dbDisconnect(con)
NULL

# Whether `x` is a lazy table of a database (dbplyr's "tbl_sql"), or the
# statistics already computed from one (see cv_kovra()).
is_database_table <- function(x) {
  inherits(x, c("tbl_lazy", "tbl_sql", "kovra_statistics"))
}

# The connection, the SQL and the columns of a lazy table, with the roles of
# the columns named by `roles` (y, weights, offset, foldid) checked: each a
# column name, no column in two roles, every other column a predictor.
database_source <- function(x, roles) {
  for (pkg in c("DBI", "dbplyr")) {
    if (!requireNamespace(pkg, quietly = TRUE)) {
      stop(sprintf(paste0(
        "'x' is a database table; fitting it needs the package '%s', which ",
        "is not installed; install it with install.packages(\"%s\")"),
        pkg, pkg), call. = FALSE)
    }
  }
  con <- tryCatch(dbplyr::remote_con(x), error = function(e) NULL)
  if (!methods::is(con, "DBIConnection") || inherits(con, "TestConnection")) {
    stop(paste0(
      "'x' is a lazy table without a database connection (a simulated ",
      "one?); make it with dplyr::tbl() on a DBI connection"), call. = FALSE)
  }
  valid <- connection_valid(con)
  if (!isTRUE(valid)) {
    stop(paste0(
      "the database connection of 'x' is closed or no longer valid; ",
      "connect again and make the table again with dplyr::tbl()"),
      call. = FALSE)
  }
  columns <- colnames(x)
  roles <- roles[!vapply(roles, is.null, logical(1))]
  for (arg in names(roles)) {
    value <- roles[[arg]]
    if (!is.character(value) || length(value) != 1L || is.na(value)) {
      stop(sprintf(paste0(
        "when 'x' is a database table, '%s' must name one of its columns ",
        "(a character string such as \"%s\"), not %s"),
        arg, columns[1L], describe_value(value)), call. = FALSE)
    }
    if (!value %in% columns) {
      stop(sprintf(paste0(
        "'%s' is \"%s\", which names no column of the database table 'x'; ",
        "its columns are %s"), arg, value, quote_names(columns, 10L)),
        call. = FALSE)
    }
  }
  taken <- unlist(roles)
  if (anyDuplicated(taken)) {
    twice <- taken[duplicated(taken)][1L]
    stop(sprintf(paste0(
      "column '%s' is named by both %s; give each role its own column"),
      twice, paste(sprintf("'%s'", names(taken)[taken == twice]),
                   collapse = " and ")), call. = FALSE)
  }
  predictors <- setdiff(columns, taken)
  if (length(predictors) == 0L) {
    stop(sprintf(paste0(
      "the database table 'x' has no column left for predictors: its ",
      "columns %s all have roles"), quote_names(columns)), call. = FALSE)
  }
  sql <- as.character(dbplyr::sql_render(x))
  peek <- database_query(con, as.character(dbplyr::sql_render(
    utils::head(x, 1L))))
  if (nrow(peek) == 0L) {
    stop("the database table 'x' has no rows", call. = FALSE)
  }
  check_column_types(peek, c(predictors, taken), roles)
  used <- c(predictors, roles$y)
  shift <- vapply(used, function(col) {
    v <- suppressWarnings(as.double(peek[[col]]))
    if (length(v) == 1L && is.finite(v)) v else 0
  }, double(1))
  if (!is.null(roles$offset)) {
    off <- as.double(peek[[roles$offset]])
    if (is.finite(off) && is.finite(shift[[roles$y]])) {
      shift[[roles$y]] <- shift[[roles$y]] - off
    }
  }
  structure(list(con = con, sql = sql, columns = columns,
                 predictors = predictors, roles = roles,
                 shift = unname(shift)),
            class = "kovra_database_source")
}

# Whether the connection is open. Drivers without dbIsValid() (such as
# RPostgreSQL) are asked the cheapest query there is.
connection_valid <- function(con) {
  valid <- tryCatch(DBI::dbIsValid(con), error = function(e) NA)
  if (!is.na(valid)) return(isTRUE(valid))
  tryCatch({
    DBI::dbGetQuery(con, "SELECT 1")
    TRUE
  }, error = function(e) FALSE)
}

# Columns must hold numbers; the driver's type of the first row tells.
check_column_types <- function(peek, used, roles) {
  numeric <- vapply(peek[used], function(v) {
    is.numeric(v) && !is.object(v) || inherits(v, "integer64")
  }, logical(1))
  if (all(numeric)) return(invisible())
  bad <- used[!numeric]
  kinds <- vapply(peek[bad], function(v) class(v)[1L], character(1))
  stop(sprintf(paste0(
    "the database table 'x' has %d non-numeric column%s: %s (%s); convert ",
    "%s to numbers in the database (for example with dplyr::mutate() and ",
    "as.numeric()) or drop %s with dplyr::select()"),
    length(bad), plural(bad), column_list(bad, roles),
    paste(kinds, collapse = ", "),
    if (length(bad) == 1L) "it" else "them",
    if (length(bad) == 1L) "it" else "them"), call. = FALSE)
}

database_query <- function(con, sql) {
  tryCatch(DBI::dbGetQuery(con, sql), error = function(e) {
    stop(sprintf(paste0(
      "the database could not compute the statistics of 'x': %s"),
      conditionMessage(e)), call. = FALSE)
  })
}

# The method that computes the statistics: an option, or by the kind of
# connection (see ?kovra_database).
database_method <- function(con) {
  method <- getOption("kovra.database_method", "auto")
  method <- check_choice(method, c("auto", "aggregate", "stream"),
                         "getOption(\"kovra.database_method\")")
  if (method != "auto") return(method)
  if (inherits(con, "SQLiteConnection")) "stream" else "aggregate"
}

# ---- Statistics ---------------------------------------------------------

# Sufficient statistics of the table, grouped by fold when `folds` is the
# fold column's role ("foldid") or a vector of folds in row order. The
# result holds per group: rows `n`, weight `w`, weighted means `mean`
# (about `shift`, one value per column common to all groups, so that means
# far from zero keep the digits of the spread when groups are merged)
# (predictors then y less the offset), the centred weighted cross-products
# `m2` (an array, one q x q slice per group) and the smallest and largest
# values over rows with positive weight.
database_statistics <- function(source, row_folds = NULL) {
  method <- database_method(source$con)
  if (!is.null(row_folds) && method == "aggregate") {
    stop(paste0(
      "cross-validation on a database table with the \"aggregate\" method ",
      "needs the folds in the table: name a column of whole numbers in ",
      "'foldid' (for example one made with dplyr::mutate(fold = id %% 10 + ",
      "1) from a row identifier)"), call. = FALSE)
  }
  st <- if (method == "aggregate") aggregate_statistics(source) else
    stream_statistics(source, row_folds)
  st$method <- method
  st$source <- source
  check_statistics(st, source)
  structure(st, class = "kovra_statistics")
}

# The SQL pieces: each used column as a double, y less the offset, and the
# weight. Names are quoted by the connection (through dbplyr, which asks
# DBI::dbQuoteIdentifier() of a real one).
sql_pieces <- function(source) {
  con <- source$con
  type <- if (inherits(con, "SQLiteConnection")) "REAL" else
    if (inherits(con, c("spark_connection", "Hive"))) "DOUBLE" else
      "DOUBLE PRECISION"
  quote <- function(col) {
    as.character(dbplyr::escape(dbplyr::ident(col), con = con))
  }
  cast <- function(col) sprintf("CAST(%s AS %s)", quote(col), type)
  roles <- source$roles
  values <- vapply(source$predictors, cast, character(1))
  response <- cast(roles$y)
  if (!is.null(roles$offset)) {
    response <- sprintf("(%s - %s)", response, cast(roles$offset))
  }
  list(values = unname(c(values, response)),
       weight = if (!is.null(roles$weights)) cast(roles$weights),
       fold = if (!is.null(roles$foldid)) quote(roles$foldid),
       all = unname(vapply(c(source$predictors, unlist(roles)), quote,
                           character(1))),
       from = sprintf("FROM (%s) %s", source$sql, quote("kovra_q")))
}

sql_number <- function(v) sprintf("(%.17g)", v)

# The aggregate query, in blocks of at most `block` select items (each
# block one scan), about the shift; repeated once about the means when
# the shift was too far from them.
aggregate_statistics <- function(source, block = 1500L) {
  pieces <- sql_pieces(source)
  shift <- source$shift
  scans <- 0L
  for (attempt in 1:2) {
    out <- aggregate_scan(source, pieces, shift, block)
    scans <- scans + out$scans
    far <- out$st$w_total > 0 & shift_too_far(out$st, shift)
    if (attempt == 2L || !any(far)) break
    shift <- out$mean_total
  }
  out$st$scans <- scans
  out$st
}

# The queries of one aggregate scan: the counts, sums, extremes and cross
# sums, in blocks of at most `block` select items (each block a query and a
# scan), all grouped by fold when there are folds.
aggregate_queries <- function(pieces, shift, block) {
  q <- length(pieces$values)
  shifted <- sprintf("(%s - %s)", pieces$values, sql_number(shift))
  wt <- function(e) if (is.null(pieces$weight)) e else
    sprintf("%s * %s", pieces$weight, e)
  positive <- function(e) if (is.null(pieces$weight)) e else
    sprintf("CASE WHEN %s > 0 THEN %s END", pieces$weight, e)
  ij <- which(upper.tri(diag(q), diag = TRUE), arr.ind = TRUE)
  ij <- ij[order(ij[, 1L], ij[, 2L]), , drop = FALSE]
  items <- c("COUNT(*)",
             if (is.null(pieces$weight)) "COUNT(*)" else
               sprintf("SUM(%s)", pieces$weight),
             if (is.null(pieces$weight)) "COUNT(*)" else
               sprintf("MIN(%s)", pieces$weight),
             sprintf("COUNT(%s)", pieces$all),
             sprintf("SUM(%s)", wt(shifted)),
             sprintf("MIN(%s)", positive(pieces$values)),
             sprintf("MAX(%s)", positive(pieces$values)),
             sprintf("SUM(%s)", wt(sprintf("%s * %s", shifted[ij[, 1L]],
                                             shifted[ij[, 2L]]))))
  blocks <- split(seq_along(items), ceiling(seq_along(items) / block))
  key <- pieces$fold
  sql <- vapply(blocks, function(b) {
    paste0("SELECT ", paste(c(key, items[b]), collapse = ", "), " ",
           pieces$from, if (!is.null(key)) paste0(" GROUP BY ", key) else "")
  }, character(1), USE.NAMES = FALSE)
  list(sql = sql, blocks = blocks, ij = ij)
}

aggregate_scan <- function(source, pieces, shift, block) {
  q <- length(pieces$values)
  plan <- aggregate_queries(pieces, shift, block)
  ij <- plan$ij
  groups <- NULL
  values <- NULL
  for (sql in plan$sql) {
    res <- database_query(source$con, sql)
    if (is.null(pieces$fold)) res <- cbind(.g = 1, res)
    if (is.null(groups)) groups <- res[[1L]]
    res <- res[match(groups, res[[1L]]), -1L, drop = FALSE]
    values <- cbind(values, matrix(as.double(unlist(res, use.names = FALSE)),
                                   length(groups), ncol(res)))
  }
  G <- length(groups)
  at <- 0L
  take <- function(k) {
    out <- values[, at + seq_len(k), drop = FALSE]
    at <<- at + k
    out
  }
  n <- take(1L)[, 1L]
  w <- take(1L)[, 1L]
  w_min <- min(take(1L))
  nonnull <- take(length(pieces$all))
  sums <- take(q)
  lo <- take(q)
  hi <- take(q)
  crosses <- take(nrow(ij))
  # Counts of NULLs are kept per column name, folded over groups.
  nulls <- stats::setNames(colSums(n - nonnull),
                           c(source$predictors, unlist(source$roles)))
  mean <- matrix(0, q, G)
  m2 <- array(0, c(q, q, G))
  for (g in seq_len(G)) {
    s <- matrix(0, q, q)
    s[ij] <- crosses[g, ]
    s[ij[, 2:1]] <- crosses[g, ]
    if (w[g] > 0) {
      d <- sums[g, ] / w[g]
      mean[, g] <- d
      m2[, , g] <- s - w[g] * tcrossprod(d)
    } else {
      mean[, g] <- 0
    }
  }
  w_total <- sum(w)
  mean_total <- if (w_total > 0) shift + colSums(sums) / w_total else shift
  st <- list(group = groups, n = n, w = w, mean = mean, shift = shift,
             m2 = m2,
             lo = t(lo), hi = t(hi), nulls = nulls, w_total = w_total,
             w_min = w_min,
             sums_total = colSums(sums), cross_total = colSums(crosses),
             ij = ij)
  list(st = st, scans = length(plan$sql), mean_total = mean_total)
}

# Whether a column's mean lies so far from the shift, relative to its
# spread, that its centred sum of squares lost more than two digits.
shift_too_far <- function(st, shift) {
  q <- length(shift)
  diag_at <- which(st$ij[, 1L] == st$ij[, 2L])
  ss <- st$cross_total[diag_at]
  d <- st$sums_total / st$w_total
  spread <- ss / st$w_total - d^2
  lo <- apply(st$lo, 1L, min, na.rm = TRUE)
  hi <- apply(st$hi, 1L, max, na.rm = TRUE)
  varying <- is.finite(lo) & is.finite(hi) & lo < hi
  varying & (!(spread > 0) | d^2 > 100 * spread)
}

# Rows fetched in chunks, each chunk centred about its own means and merged
# into its group's statistics exactly.
stream_statistics <- function(source, row_folds = NULL) {
  pieces <- sql_pieces(source)
  roles <- source$roles
  con <- source$con
  # About 2 million values a chunk (16 MB as doubles): large enough for
  # fast matrix products, small enough that the copies made of a chunk
  # cost little next to the data.
  chunk <- getOption("kovra.database_chunk",
                     max(1000L, 2e6 %/% length(pieces$all)))
  check_count(chunk, "getOption(\"kovra.database_chunk\")")
  scans <- 0L
  if (!is.null(row_folds)) {
    count <- database_query(con, paste("SELECT COUNT(*)", pieces$from))
    scans <- scans + 1L
    n <- as.double(count[[1L]])
    row_folds <- row_folds(n)
  }
  q <- length(source$predictors) + 1L
  names_all <- c(source$predictors, unlist(roles))
  sql <- paste0("SELECT ", paste(pieces$all, collapse = ", "), " ",
                pieces$from)
  res <- tryCatch(DBI::dbSendQuery(con, sql), error = function(e) {
    stop(sprintf("the database could not send the rows of 'x': %s",
                 conditionMessage(e)), call. = FALSE)
  })
  on.exit(DBI::dbClearResult(res), add = TRUE)
  scans <- scans + 1L
  acc <- new.env(parent = emptyenv())
  acc$groups <- list()
  seen <- 0
  repeat {
    # A driver's warning about what it sent (such as SQLite's text among
    # numbers, which it would coerce) is an error: no answer from data
    # that were not what they seemed.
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
    if (any(missing)) {
      stop_missing(names_all[missing], roles)
    }
    check_column_types(rows, names_all, roles)
    z <- matrix(0, nrow(rows), q)
    for (j in seq_along(source$predictors)) {
      z[, j] <- as.double(rows[[j]])
    }
    z[, q] <- as.double(rows[[roles$y]])
    if (!is.null(roles$offset)) z[, q] <- z[, q] - as.double(rows[[roles$offset]])
    w <- if (!is.null(roles$weights)) as.double(rows[[roles$weights]]) else
      rep(1, nrow(rows))
    check_stream_values(z, w, c(source$predictors, roles$y), roles)
    fold <- if (!is.null(roles$foldid)) as.double(rows[[roles$foldid]]) else
      if (!is.null(row_folds)) row_folds[seen + seq_len(nrow(rows))] else
        rep(1, nrow(rows))
    if (anyNA(fold)) {
      stop(paste0(
        "the database table 'x' sent more rows than it counted; it changed ",
        "while it was read, so fit again"), call. = FALSE)
    }
    seen <- seen + nrow(rows)
    # Every value is taken about the first row, which values near it
    # subtract from exactly.
    if (is.null(acc$shift)) acc$shift <- z[1L, ]
    z <- z - rep(acc$shift, each = nrow(z))
    for (g in unique(fold)) {
      at <- fold == g
      merge_chunk(acc, g, z[at, , drop = FALSE], w[at])
    }
  }
  if (!is.null(row_folds) && seen != length(row_folds)) {
    stop(paste0(
      "the database table 'x' sent fewer rows than it counted; it changed ",
      "while it was read, so fit again"), call. = FALSE)
  }
  keys <- as.double(names(acc$groups))
  o <- order(keys)
  groups <- acc$groups[o]
  G <- length(groups)
  get <- function(field) lapply(groups, `[[`, field)
  m2 <- array(unlist(get("m2")), c(q, q, G))
  list(group = keys[o], n = unlist(get("n")), w = unlist(get("w")),
       mean = matrix(unlist(get("mean")), q, G), shift = acc$shift, m2 = m2,
       lo = matrix(unlist(get("lo")), q, G),
       hi = matrix(unlist(get("hi")), q, G),
       nulls = stats::setNames(rep(0, length(names_all)), names_all),
       scans = scans, w_min = 0, w_total = sum(unlist(get("w"))))
}

# Chan, Golub and LeVeque's update of a group's weight, means and centred
# cross-products by a chunk's rows.
merge_chunk <- function(acc, g, z, w) {
  key <- format(g, digits = 17L)
  q <- ncol(z)
  old <- acc$groups[[key]]
  if (is.null(old)) {
    old <- list(n = 0, w = 0, mean = rep(0, q), m2 = matrix(0, q, q),
                lo = rep(Inf, q), hi = rep(-Inf, q))
  }
  old$n <- old$n + nrow(z)
  pos <- w > 0
  wc <- sum(w)
  if (any(pos)) {
    zp <- if (all(pos)) z else z[pos, , drop = FALSE]
    # Extremes of the values themselves (the shift would round them).
    ends <- .External(`_kovra_column_ranges`, zp) + rep(acc$shift, each = 2L)
    old$lo <- pmin(old$lo, ends[1L, ])
    old$hi <- pmax(old$hi, ends[2L, ])
    wp <- w[pos]
    chunk_mean <- drop(crossprod(wp, zp)) / wc
    centred <- zp - rep(chunk_mean, each = nrow(zp))
    if (any(wp != 1)) centred <- centred * sqrt(wp)
    total <- old$w + wc
    delta <- chunk_mean - old$mean
    old$m2 <- old$m2 + crossprod(centred) +
      (old$w * wc / total) * tcrossprod(delta)
    old$mean <- old$mean + delta * (wc / total)
    old$w <- total
  }
  acc$groups[[key]] <- old
}

check_stream_values <- function(z, w, names, roles) {
  bad <- !is.finite(colSums(z))
  if (any(bad)) stop_infinite(names[bad], roles)
  if (!is.null(roles$weights) && (!all(is.finite(w)) || any(w < 0))) {
    stop_weights(roles$weights)
  }
}

stop_missing <- function(cols, roles) {
  stop(sprintf(paste0(
    "column%s %s of the database table 'x' %s missing values (NULL); ",
    "remove or impute them in the database (for example with ",
    "dplyr::filter(!is.na(%s))) before fitting"),
    plural(cols), column_list(cols, roles),
    if (length(cols) == 1L) "has" else "have", cols[1L]), call. = FALSE)
}

stop_infinite <- function(cols, roles) {
  stop(sprintf(paste0(
    "column%s %s of the database table 'x' %s infinite or NaN values; ",
    "remove them in the database before fitting"),
    plural(cols), column_list(cols, roles),
    if (length(cols) == 1L) "has" else "have"), call. = FALSE)
}

stop_weights <- function(col) {
  stop(sprintf(paste0(
    "the weights (column '%s' of the database table 'x') must be finite ",
    "and >= 0, with a positive sum"), col), call. = FALSE)
}

# Columns as a message names them: quoted, with their role if they have
# one.
column_list <- function(cols, roles) {
  shown <- vapply(cols, function(col) {
    r <- names(roles)[unlist(roles) == col]
    if (length(r) == 0L) sprintf("'%s'", col) else
      sprintf("'%s' (the '%s' column)", col, r[1L])
  }, character(1), USE.NAMES = FALSE)
  if (length(shown) > 5L) {
    shown <- c(shown[1:5], sprintf("and %d more", length(shown) - 5L))
  }
  paste(shown, collapse = ", ")
}

# What a matrix would have been refused for, found from the statistics.
check_statistics <- function(st, source) {
  roles <- source$roles
  if (any(st$nulls > 0)) {
    bad <- names(st$nulls)[st$nulls > 0]
    stop_missing(bad, roles)
  }
  if (!is.null(roles$foldid)) {
    if (anyNA(st$group)) stop_missing(roles$foldid, roles)
    if (any(!is.finite(st$group)) || any(st$group != round(st$group))) {
      stop(sprintf(paste0(
        "the folds (column '%s' of the database table 'x') must be whole ",
        "numbers"), roles$foldid), call. = FALSE)
    }
  }
  names <- c(source$predictors, roles$y)
  lo <- apply(st$lo, 1L, min, na.rm = TRUE)
  hi <- apply(st$hi, 1L, max, na.rm = TRUE)
  if (!is.null(roles$weights) && !(st$w_total > 0)) stop_weights(roles$weights)
  finite <- is.finite(lo) & is.finite(hi) & is.finite(apply(st$mean, 1L, sum))
  if (any(!finite)) stop_infinite(names[!finite], roles)
  if (!is.null(roles$weights) && (!is.finite(st$w_total) || any(st$w < 0))) {
    stop_weights(roles$weights)
  }
  big <- pmax(abs(lo), abs(hi)) > 1e150
  if (any(big)) {
    stop(sprintf(paste0(
      "column%s %s of the database table 'x' %s values above 1e150, too ",
      "large to centre and scale in double precision; rescale %s first"),
      plural(which(big)), quote_names(names[big]),
      if (sum(big) == 1L) "has" else "have",
      if (sum(big) == 1L) "it" else "them"), call. = FALSE)
  }
  if (!is.null(roles$weights) && !isTRUE(st$w_min >= 0)) {
    stop_weights(roles$weights)
  }
  invisible(st)
}

# The statistics of the groups `which`, merged: weight, rows, means, centred
# cross-products about the merged means, and extremes.
merge_groups <- function(st, which = seq_along(st$group)) {
  w <- st$w[which]
  total <- sum(w)
  q <- nrow(st$mean)
  mean <- if (total > 0) {
    drop(st$mean[, which, drop = FALSE] %*% w) / total
  } else rep(0, q)
  m2 <- matrix(0, q, q)
  for (g in which) {
    m2 <- m2 + st$m2[, , g]
    if (st$w[g] > 0) m2 <- m2 + st$w[g] * tcrossprod(st$mean[, g] - mean)
  }
  list(n = sum(st$n[which]), w = total, mean = mean, shift = st$shift,
       m2 = m2,
       lo = apply(st$lo[, which, drop = FALSE], 1L, min),
       hi = apply(st$hi[, which, drop = FALSE], 1L, max))
}

# ---- The fit ------------------------------------------------------------

# A design of q + 1 rows of equal weights whose weighted means and centred
# cross-products are `mean` and `m2` (the last column being the response):
# a Cholesky factor of the cross-products, on the correlation scale,
# reflected so that its columns sum to zero. With an intercept the means
# are left at zero (the intercept absorbs them, and adding them would cost
# the digits of columns whose means dwarf their spread).
pseudo_design <- function(total, mean, m2, constant, intercept) {
  # `mean` is used only without an intercept.
  q <- length(mean)
  m2[constant, ] <- 0
  m2[, constant] <- 0
  d <- sqrt(pmax(diag(m2), 0))
  d[!(d > 0)] <- 1
  scaled <- m2 / tcrossprod(d)
  r <- tryCatch(suppressWarnings(chol(scaled)), error = function(e) NULL)
  if (is.null(r)) {
    e <- eigen(scaled, symmetric = TRUE)
    r <- sqrt(pmax(e$values, 0)) * t(e$vectors)
  }
  r <- r * rep(d, each = q)
  m <- q + 1L
  # The reflection that takes the first unit vector to the unit vector
  # along the ones keeps r'r and makes every column sum to zero.
  v <- c(1, rep(0, q)) - 1 / sqrt(m)
  padded <- rbind(0, r)
  rows <- padded - (2 / sum(v^2)) * outer(v, colSums(v * padded))
  w0 <- total / m
  rows <- rows / sqrt(w0)
  rows[, constant] <- 0
  if (!intercept) rows <- rows + rep(mean, each = m)
  list(x = rows[, -q, drop = FALSE], y = rows[, q], weights = rep(w0, m))
}

# The path from merged statistics `st`, with the settings of kovra().
statistics_path <- function(st, model_settings, lambda, names,
                            progress = FALSE) {
  q <- length(st$mean)
  p <- q - 1L
  constant <- !(st$lo < st$hi)
  intercept <- model_settings$intercept
  pseudo <- pseudo_design(st$w, st$shift + st$mean, st$m2, constant,
                          intercept)
  colnames(pseudo$x) <- names
  ratio <- model_settings$lambda.min.ratio
  if (is.null(ratio)) ratio <- if (st$n < p) 0.01 else 1e-4
  path <- engine_path(pseudo$x, pseudo$y, family = "gaussian",
                      weights = pseudo$weights, alpha = model_settings$alpha,
                      lambda = lambda, nlambda = model_settings$nlambda,
                      lambda.min.ratio = ratio,
                      standardize = model_settings$standardize,
                      intercept = intercept, thresh = model_settings$thresh,
                      maxit = model_settings$maxit,
                      penalty.factor = model_settings$penalty.factor,
                      lower.limits = model_settings$lower.limits,
                      upper.limits = model_settings$upper.limits,
                      dfmax = model_settings$dfmax, pmax = model_settings$pmax,
                      algorithm = model_settings$algorithm,
                      progress = progress)
  if (intercept) {
    # The means are the shift plus small parts: each enters separately so
    # that the small parts keep their digits.
    path$a0 <- path$a0 +
      (st$mean[q] - as.vector(Matrix::crossprod(path$beta, st$mean[-q]))) +
      (st$shift[q] - as.vector(Matrix::crossprod(path$beta, st$shift[-q])))
  }
  list(path = path, pseudo = pseudo)
}

# kovra() on a database table (or on its statistics, from cv_kovra()).
database_kovra <- function(x, source, model_settings, lambda, generated,
                           progress, call) {
  if (model_settings$family != "gaussian") {
    return(database_glm_kovra(source, model_settings, lambda, generated,
                              progress, call))
  }
  st <- if (inherits(x, "kovra_statistics")) x else
    database_statistics(source)
  total <- merge_groups(st)
  check_database_path(total, model_settings, generated, source, NULL)
  out <- statistics_path(total, model_settings, lambda, source$predictors,
                         progress)
  labels <- list(names = source$predictors, named = TRUE)
  fit <- new_kovra(out$path, model_settings, labels, NULL, out$pseudo$x,
                   out$pseudo$y, out$pseudo$weights, NULL, call)
  fit$nobs <- if (total$n <= .Machine$integer.max) as.integer(total$n) else
    total$n
  fit$offset <- !is.null(source$roles$offset)
  fit$fingerprint <- NULL
  fit$database <- list(method = st$method, scans = st$scans,
                       columns = source$roles)
  fit
}

# What check_path_exists() and check_fold() ask of a matrix, from the
# statistics.
check_database_path <- function(st, model_settings, generated, source, k) {
  where <- if (is.null(k)) "" else
    sprintf(" on the training rows of fold %s", format(k))
  if (!(st$w > 0)) {
    stop(sprintf(paste0(
      "the weights are all zero%s; choose other folds with 'foldid'"),
      where), call. = FALSE)
  }
  if (!generated) return(invisible())
  q <- length(st$mean)
  constant <- !(st$lo < st$hi)
  used <- is.finite(model_settings$penalty.factor)
  if (all(constant[-q][used])) {
    stop(sprintf(paste0(
      "every predictor column of the database table 'x' that is left in is ",
      "constant%s, so no sequence of penalties can be built; give 'lambda' ",
      "values to fit anyway"), where), call. = FALSE)
  }
  flat <- if (model_settings$intercept) constant[q] else
    st$lo[q] == 0 && st$hi[q] == 0
  if (flat) {
    stop(sprintf(paste0(
      "every coefficient is zero at every penalty: '%s' is %s%s%s, so no ",
      "sequence of penalties can be built; give 'lambda' values to fit ",
      "anyway"), source$roles$y,
      if (model_settings$intercept) "constant" else "all zero",
      if (!is.null(source$roles$offset)) " after subtracting the offset"
      else "", where), call. = FALSE)
  }
  invisible()
}

# cv_kovra() on a database table: one scan for the statistics of every
# fold, the full path from their merge, each fold's path from the others'.
database_cv <- function(x, y, weights, offset, lambda, type.measure, nfolds,
                        foldid, keep, cv_call, fit_call, dots) {
  family <- dots$family %||% "gaussian"
  if (identical(family, eval(formals(kovra)$family))) family <- "gaussian"
  if (!identical(check_family(family), "gaussian")) {
    dots$family <- check_family(family)
    return(database_glm_cv(x, y, weights, offset, lambda, type.measure,
                           nfolds, foldid, keep, cv_call, fit_call, dots))
  }
  measure <- resolve_measure(type.measure, "gaussian")
  if (measure == "mae") {
    stop(paste0(
      "type.measure = \"mae\" needs every row's prediction, which a ",
      "database table does not send; use \"mse\""), call. = FALSE)
  }
  if (isTRUE(keep)) {
    stop(paste0(
      "keep = TRUE keeps every row's out-of-fold prediction, which a ",
      "database table does not send; use keep = FALSE"), call. = FALSE)
  }
  check_flag(keep, "keep")
  source <- database_source(x, list(y = y, weights = weights,
                                    offset = offset, foldid = foldid))
  row_folds <- NULL
  if (is.null(foldid)) {
    check_count(nfolds, "nfolds", min = 3L)
    row_folds <- function(n) {
      if (nfolds > n) {
        stop(sprintf(paste0(
          "'nfolds' is %d but 'x' has only %s rows; use at most one fold ",
          "per row"), as.integer(nfolds), format(n)), call. = FALSE)
      }
      sample(rep(seq_len(nfolds), length.out = n))
    }
  }
  st <- database_statistics(source, row_folds)
  K <- length(st$group)
  if (K < 3L) {
    stop(sprintf(paste0(
      "'foldid' names %d fold%s; cross-validation needs at least 3"),
      K, if (K == 1L) "" else "s"), call. = FALSE)
  }
  if (any(st$n < 3)) {
    stop(sprintf(paste0(
      "fold %s has fewer than 3 rows; on a database table every fold needs ",
      "at least 3 (the errors of single rows are not sent)"),
      format(st$group[which(st$n < 3)[1L]])), call. = FALSE)
  }
  fit <- do.call(kovra, c(list(st, y, weights = weights, offset = offset,
                               lambda = lambda), dots))
  fit$call <- fit_call
  model_settings <- settings_of(fit)
  fold_lambda <- if (!is.null(lambda)) fit$lambda
  progress <- resolve_progress(dots$progress %||% interactive(),
                               dots$trace.it, !is.null(dots$progress))
  errors <- matrix(NA_real_, K, length(fit$lambda))
  uncertified <- 0L
  q <- nrow(st$mean)
  for (k in seq_len(K)) {
    train <- merge_groups(st, setdiff(seq_len(K), k))
    check_database_path(train, model_settings, is.null(fold_lambda), source,
                        st$group[k])
    out <- withCallingHandlers(
      statistics_path(train, model_settings, fold_lambda, source$predictors),
      kovra_not_certified = function(cnd) {
        uncertified <<- uncertified + 1L
        invokeRestart("muffleWarning")
      })
    cf <- as.matrix(interpolate_coefficients(
      stack_coefficients(out$path$a0, out$path$beta), out$path$lambda,
      fit$lambda))
    # The fold's weighted sum of squared residuals from its own means and
    # centred cross-products: v' M2 v + w (mean residual)^2 with
    # v = (-beta, 1).
    if (st$w[k] > 0) {
      v <- rbind(-cf[-1L, , drop = FALSE], 1)
      mean_residual <- colSums(v * st$mean[, k]) +
        (colSums(v * st$shift) - cf[1L, ])
      sse <- colSums(v * (st$m2[, , k] %*% v)) + st$w[k] * mean_residual^2
      errors[k, ] <- pmax(sse, 0) / st$w[k]
    }
  }
  if (uncertified > 0L) {
    warning(warningCondition(sprintf(paste0(
      "in %d of %d folds some penalties stopped at maxit = %d above the ",
      "relative duality gap %s; raise 'maxit' or 'thresh'"),
      uncertified, K, as.integer(model_settings$maxit),
      format(model_settings$thresh)), class = "kovra_not_certified"))
  }
  out <- cv_stats(errors, st$w, rep(K, ncol(errors)), measure)
  out$lambda <- fit$lambda[out$keep]
  out$nzero <- stats::setNames(fit$df, names(fit$a0))[out$keep]
  result <- c(out[c("lambda", "cvm", "cvsd", "cvup", "cvlo", "nzero")],
              list(call = cv_call,
                   name = stats::setNames(measure_name(measure, "gaussian"),
                                          measure),
                   kovra.fit = fit),
              choose_lambda(out$lambda, out$cvm, out$cvsd, measure),
              list(nfolds = K, database = fit$database))
  structure(result, class = "cv_kovra")
}
