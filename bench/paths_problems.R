# The problems of the table "paths against peers" (bench/paths.R). Every one
# is seeded or a fixed data set, so two runs fit the same data. Each maker
# returns list(x, y); x is a dense matrix or, for the sparse rows, a
# dgCMatrix.

# AR(1) columns along the column index (correlation rho between neighbours)
# on uneven scales and means, as raw data come: scales 10^U(-2, 2) and means
# U(-100, 100). The truth has 20 non-zero coefficients on the standardised
# scale (so that every one of them matters whatever its column's scale), an
# intercept of 3 and unit Gaussian noise.
ar1_problem <- function(n, p, rho = 0.5, seed = 20250101L) {
  set.seed(seed)
  z <- matrix(stats::rnorm(n * p), n, p)
  a <- sqrt(1 - rho^2)
  for (j in seq_len(p)[-1]) z[, j] <- rho * z[, j - 1] + a * z[, j]
  support <- unique(round(seq(1, p, length.out = min(20, p))))
  b_std <- numeric(p)
  b_std[support] <- rep_len(c(2, -1.5, 1, -0.5), length(support))
  y <- 3 + drop(z %*% b_std) + stats::rnorm(n)
  scales <- 10^stats::runif(p, -2, 2)
  means <- stats::runif(p, -100, 100)
  # in place, column by column: no second n x p matrix
  for (j in seq_len(p)) z[, j] <- z[, j] * scales[j] + means[j]
  list(x = z, y = y)
}

# Boston housing (MASS): medv on the 13 other columns and all their pairwise
# interactions, 506 x 91, unscaled; the fits standardise.
boston_problem <- function() {
  boston <- MASS::Boston
  x <- stats::model.matrix(~ .^2, boston[-14])[, -1]
  list(x = unname(x), y = boston$medv)
}

# ggplot2's diamonds: log(price) on every other column and all their
# pairwise interactions, through model.matrix(~ .^2). cut, color and clarity
# are ordered factors and enter, as they come, through R's default
# polynomial contrasts (linear, quadratic, ... terms of the level index).
# That makes 234 columns: 23 main effects (6 numeric columns and 4 + 6 + 7
# contrasts) and their 211 pairwise products. Quick runs take a seeded
# subsample of `rows` rows and the main effects only (`interactions =
# FALSE`): the products of x, y, z and carat are so collinear that a small
# subsample makes every solver crawl.
diamonds_problem <- function(rows = NULL, interactions = TRUE) {
  d <- as.data.frame(ggplot2::diamonds)
  if (!is.null(rows)) {
    set.seed(20250102L)
    d <- d[sort(sample.int(nrow(d), rows)), ]
  }
  form <- if (interactions) ~ .^2 else ~ .
  x <- stats::model.matrix(form, d[, names(d) != "price"])[, -1]
  list(x = unname(x), y = log(d$price))
}

# Logistic data: standard Gaussian AR(1) columns (rho = 0.5), 20 non-zero
# coefficients of size 0.5 with alternating signs, intercept -0.5. The
# linear predictor has a standard deviation of about 2.2: clearly not
# separable at n = 5 p, so the unpenalised end of the path has a solution.
logistic_problem <- function(n, p, rho = 0.5, seed = 20250103L) {
  set.seed(seed)
  x <- matrix(stats::rnorm(n * p), n, p)
  a <- sqrt(1 - rho^2)
  for (j in seq_len(p)[-1]) x[, j] <- rho * x[, j - 1] + a * x[, j]
  support <- unique(round(seq(1, p, length.out = min(20, p))))
  b <- numeric(p)
  b[support] <- rep_len(c(0.5, -0.5), length(support))
  eta <- -0.5 + drop(x %*% b)
  y <- as.numeric(stats::runif(n) < stats::plogis(eta))
  list(x = x, y = y)
}

# A real binomial problem: the spam e-mail data of kernlab (4601 x 57,
# word and character frequencies and capital-run lengths) when the package
# is installed and `small` is FALSE; otherwise the Pima Indians diabetes data
# of MASS (Pima.tr and Pima.te together, 532 x 7) with all pairwise
# interactions (532 x 28).
real_binomial_problem <- function(small = FALSE) {
  if (!small && requireNamespace("kernlab", quietly = TRUE)) {
    env <- new.env()
    utils::data("spam", package = "kernlab", envir = env)
    spam <- env$spam
    x <- as.matrix(spam[, names(spam) != "type"])
    return(list(x = unname(x), y = as.numeric(spam$type == "spam"),
                label = "spam (kernlab)"))
  }
  pima <- rbind(MASS::Pima.tr, MASS::Pima.te)
  x <- stats::model.matrix(~ .^2, pima[names(pima) != "type"])[, -1]
  list(x = unname(x), y = as.numeric(pima$type == "Yes"),
       label = "Pima x interactions (MASS)")
}

# A sparse design: each entry non-zero with probability `density`, values
# standard Gaussian, built column by column as a dgCMatrix (no dense
# n x p matrix ever exists). Gaussian response from 20 non-zero
# coefficients, intercept 1, unit noise.
sparse_problem <- function(n, p, density = 0.01, seed = 20250104L) {
  set.seed(seed)
  per_col <- stats::rbinom(p, n, density)
  i <- unlist(lapply(per_col, function(k) sort(sample.int(n, k))))
  x <- Matrix::sparseMatrix(i = i, p = c(0L, cumsum(per_col)),
                            x = stats::rnorm(length(i)), dims = c(n, p))
  support <- unique(round(seq(1, p, length.out = min(20, p))))
  b <- numeric(p)
  b[support] <- rep_len(c(2, -1.5, 1, -0.5), length(support)) * 5
  y <- 1 + as.numeric(x[, support] %*% b[support]) + stats::rnorm(n)
  list(x = x, y = y)
}

# The Pima Indians diabetes data of MASS, training set only (200 x 7):
# diabetes or not on the seven measurements as they come, or with their
# pairwise products (200 x 28), whose columns are strongly correlated and
# on scales apart by up to 10^4 (glu * bmi next to ped).
pima_problem <- function(products = FALSE) {
  pima <- MASS::Pima.tr
  form <- if (products) ~ .^2 else ~ .
  x <- stats::model.matrix(form, pima[names(pima) != "type"])[, -1]
  list(x = unname(x), y = as.numeric(pima$type == "Yes"))
}

# Bag of words of Jane Austen's six novels (janeaustenr, Debian's
# r-cran-janeaustenr): each run of `lines_per_doc` consecutive lines of a
# novel's text (chapter titles and blank lines included; the last run of a
# novel may be shorter) is a document, each word a column, its count in the
# document the value. Tokens come from base R alone: tolower(), then
# strsplit() on every run of characters other than a-z (so "Darcy's" gives
# "darcy" and "s"); words seen fewer than `min_count` times in the novels
# taken are dropped. `books` picks novels by name, in the order given.
# Returns x (a dgCMatrix with the words as column names), each document's
# novel, and its position in the novel: (k - 1/2) / m for the k-th of m
# documents.
AUSTEN_NOVELS <- c("Sense & Sensibility" = "sensesensibility",
                   "Pride & Prejudice" = "prideprejudice",
                   "Mansfield Park" = "mansfieldpark",
                   "Emma" = "emma",
                   "Northanger Abbey" = "northangerabbey",
                   "Persuasion" = "persuasion")

austen_bag_of_words <- function(books = names(AUSTEN_NOVELS),
                                lines_per_doc = 10L, min_count = 5L) {
  env <- new.env()
  utils::data(list = unname(AUSTEN_NOVELS[books]), package = "janeaustenr",
              envir = env)
  line_doc <- list()
  doc_book <- list()
  doc_position <- list()
  lines <- list()
  docs <- 0L
  for (b in seq_along(books)) {
    text <- get(AUSTEN_NOVELS[[books[b]]], envir = env)
    k <- (seq_along(text) - 1L) %/% lines_per_doc + 1L
    m <- max(k)
    lines[[b]] <- text
    line_doc[[b]] <- docs + k
    doc_book[[b]] <- rep(books[b], m)
    doc_position[[b]] <- (seq_len(m) - 0.5) / m
    docs <- docs + m
  }
  tokens <- strsplit(tolower(unlist(lines)), "[^a-z]+")
  doc <- rep(unlist(line_doc), lengths(tokens))
  tokens <- unlist(tokens, use.names = FALSE)
  doc <- doc[nzchar(tokens)]
  tokens <- tokens[nzchar(tokens)]
  counts <- table(tokens)
  vocabulary <- names(counts)[counts >= min_count]
  word <- match(tokens, vocabulary)
  kept <- !is.na(word)
  # repeated (document, word) pairs are summed: the counts
  x <- Matrix::sparseMatrix(i = doc[kept], j = word[kept], x = 1,
                            dims = c(docs, length(vocabulary)),
                            dimnames = list(NULL, vocabulary))
  list(x = x, book = unlist(doc_book), position = unlist(doc_position))
}

# Where in its novel a document stands (0 to 1), from its words: a real
# response with a weak, diffuse signal (the few late or early words of each
# plot), so the path ends with most words in the model.
austen_position_problem <- function(books = names(AUSTEN_NOVELS),
                                    lines_per_doc = 10L) {
  bag <- austen_bag_of_words(books, lines_per_doc)
  list(x = bag$x, y = bag$position)
}

# Which of two novels a document comes from (1 for the first). The
# characters' names alone nearly separate them; the penalty keeps the fit
# finite. `dense = TRUE` gives the same counts as an ordinary matrix, the
# storage ncvreg and biglasso take.
austen_pair_problem <- function(books = c("Pride & Prejudice",
                                          "Sense & Sensibility"),
                                lines_per_doc = 10L, dense = FALSE) {
  bag <- austen_bag_of_words(books, lines_per_doc)
  x <- if (dense) unname(as.matrix(bag$x)) else bag$x
  list(x = x, y = as.numeric(bag$book == books[1]))
}

# sparse_problem()'s design with a logistic response: 20 non-zero
# coefficients of +-5, intercept -0.5. A column has variance `density`, so
# at 1% the linear predictor's standard deviation is about 2.2, as in
# logistic_problem().
sparse_logistic_problem <- function(n, p, density = 0.01,
                                    seed = 20250106L) {
  set.seed(seed)
  per_col <- stats::rbinom(p, n, density)
  i <- unlist(lapply(per_col, function(k) sort(sample.int(n, k))))
  x <- Matrix::sparseMatrix(i = i, p = c(0L, cumsum(per_col)),
                            x = stats::rnorm(length(i)), dims = c(n, p))
  support <- unique(round(seq(1, p, length.out = min(20, p))))
  b <- rep_len(c(5, -5), length(support))
  eta <- -0.5 + as.numeric(x[, support, drop = FALSE] %*% b)
  y <- as.numeric(stats::runif(n) < stats::plogis(eta))
  list(x = x, y = y)
}

# The rows of the table, in the order printed; a row keeps its number in
# quick runs, with smaller data. `make()` builds the data; ncvreg and
# biglasso run on every dense row (they fit both families, but only dense
# storage: biglasso through bigmemory::as.big.matrix()).
path_problems <- function(quick = FALSE) {
  row <- function(label, family, make) {
    list(label = label, family = family, make = make)
  }
  size <- function(full, small) if (quick) small else full
  ar1 <- "AR(1) 0.5, uneven scales"
  pair <- "Austen words, Pride & Prejudice or Sense & Sensibility"
  list(
    row("Boston x interactions", "gaussian", boston_problem),
    row(ar1, "gaussian", function() ar1_problem(size(10000L, 2000L),
                                                size(1000L, 200L))),
    row(ar1, "gaussian", function() ar1_problem(size(1000L, 200L),
                                                size(5000L, 1000L))),
    row(ar1, "gaussian", function() ar1_problem(size(500L, 100L),
                                                size(20000L, 4000L))),
    if (quick) {
      row("diamonds, main effects (subsample)", "gaussian",
          function() diamonds_problem(rows = 3000L, interactions = FALSE))
    } else {
      row("diamonds x interactions", "gaussian", diamonds_problem)
    },
    row("logistic AR(1) 0.5", "binomial",
        function() logistic_problem(size(5000L, 1000L), size(1000L, 100L))),
    row("real binomial", "binomial",
        function() real_binomial_problem(small = quick)),
    row("sparse 1% dense", "gaussian",
        function() sparse_problem(size(100000L, 10000L), size(10000L, 1000L))),
    row("logistic AR(1) 0.5", "binomial",
        function() logistic_problem(size(500L, 100L), size(5000L, 1000L))),
    row("Pima.tr (MASS)", "binomial", function() pima_problem()),
    row("Pima.tr x products (MASS)", "binomial",
        function() pima_problem(products = TRUE)),
    row(sprintf("%s, %d-line documents, dense", pair, size(20L, 40L)),
        "binomial",
        function() austen_pair_problem(lines_per_doc = size(20L, 40L),
                                       dense = TRUE)),
    if (quick) {
      row("Austen words, position in Persuasion or Northanger Abbey",
          "gaussian", function() austen_position_problem(
            c("Persuasion", "Northanger Abbey"), lines_per_doc = 20L))
    } else {
      row("Austen words, position in the novel, six novels, 20-line documents",
          "gaussian", function() austen_position_problem(lines_per_doc = 20L))
    },
    if (quick) {
      row("Austen words, Persuasion or Northanger Abbey, 20-line documents",
          "binomial", function() austen_pair_problem(
            c("Persuasion", "Northanger Abbey"), lines_per_doc = 20L))
    } else {
      row(sprintf("%s, 10-line documents", pair), "binomial",
          function() austen_pair_problem())
    },
    row("sparse logistic 1% dense", "binomial",
        function() sparse_logistic_problem(size(50000L, 10000L),
                                           size(5000L, 1000L)))
  )
}
