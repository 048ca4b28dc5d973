# A PostgreSQL server of the tests' own: initdb into a fresh directory and
# pg_ctl start on a free port of 127.0.0.1 (its socket in that directory),
# started on first use and stopped when the test run ends. initdb refuses
# to run as root, so as root the server runs as the system user "postgres"
# with the directory given to it.

postgres_state <- new.env(parent = emptyenv())

postgres_bin <- function() {
  Sys.getenv("KOVRA_PG_BIN", "/usr/lib/postgresql/15/bin")
}

# Skips unless the server binaries and RPostgreSQL are there.
skip_if_no_postgres <- function() {
  bin <- postgres_bin()
  if (!file.exists(file.path(bin, "initdb")) ||
      !file.exists(file.path(bin, "pg_ctl"))) {
    skip(sprintf(paste0(
      "PostgreSQL server binaries (initdb, pg_ctl) not found in %s; install ",
      "Debian's postgresql or set KOVRA_PG_BIN"), bin))
  }
  skip_if_not_installed("RPostgreSQL")
  skip_if_not_installed("withr")
  if (is_root() && !nzchar(Sys.which("runuser"))) {
    skip("running as root, and 'runuser' to start PostgreSQL as another user is missing")
  }
  if (is_root() && is.na(user_id("postgres"))) {
    skip("running as root, and there is no 'postgres' system user to run the server")
  }
}

is_root <- function() {
  identical(unname(Sys.info()[["effective_user"]]), "root")
}

user_id <- function(user) {
  out <- suppressWarnings(system2("id", c("-u", user), stdout = TRUE,
                                  stderr = FALSE))
  if (length(out) == 1L) as.integer(out) else NA_integer_
}

free_port <- function() {
  for (port in sample(20000:60000, 50L)) {
    ok <- tryCatch({
      s <- serverSocket(port)
      close(s)
      TRUE
    }, error = function(e) FALSE, warning = function(w) FALSE)
    if (ok) return(port)
  }
  skip("no free local port for a PostgreSQL server")
}

# Runs a server binary, as "postgres" when we are root.
pg_run <- function(tool, args) {
  cmd <- file.path(postgres_bin(), tool)
  if (is_root()) {
    args <- c("-u", "postgres", "--", cmd, args)
    cmd <- "runuser"
  }
  # The server is no part of what is tested: it runs without the sanitizer
  # runtime that a hardening run preloads into R and so into its children
  # (under it the server's start-up hangs).
  args <- c("-u", "LD_PRELOAD", cmd, args)
  cmd <- "env"
  out <- suppressWarnings(system2(cmd, shQuote(args), stdout = TRUE,
                                  stderr = TRUE))
  status <- attr(out, "status")
  list(ok = is.null(status) || status == 0L, output = out)
}

# The server's connection details, starting it on first use.
postgres_server <- function() {
  skip_if_no_postgres()
  if (!is.null(postgres_state$port)) return(postgres_state)
  if (!is.null(postgres_state$failed)) skip(postgres_state$failed)
  # Root's temporary directory is closed to other users: the server's
  # directory is made where "postgres" can reach it.
  base <- if (is_root()) "/tmp" else tempdir()
  dir <- tempfile("kovra-pg-", tmpdir = base)
  dir.create(dir, mode = "0700")
  if (is_root()) system2("chown", c("postgres", shQuote(dir)))
  data <- file.path(dir, "data")
  port <- free_port()
  init <- pg_run("initdb", c("-D", data, "-U", "kovra", "-A", "trust",
                             "--no-sync", "-E", "UTF8"))
  if (!init$ok) {
    unlink(dir, recursive = TRUE)
    postgres_state$failed <- paste("initdb failed:",
                                   paste(tail(init$output, 3), collapse = " "))
    skip(postgres_state$failed)
  }
  opts <- sprintf("-p %d -k %s -c listen_addresses=127.0.0.1 -c fsync=off",
                  port, dir)
  start <- pg_run("pg_ctl", c("start", "-w", "-t", "60", "-D", data,
                              "-l", file.path(dir, "log"), "-o", opts))
  if (!start$ok) {
    log <- tryCatch(readLines(file.path(dir, "log")), error = function(e) "")
    unlink(dir, recursive = TRUE)
    postgres_state$failed <- paste("pg_ctl start failed:",
                                   paste(tail(log, 3), collapse = " "))
    skip(postgres_state$failed)
  }
  postgres_state$port <- port
  postgres_state$dir <- dir
  stop_server <- function(...) {
    if (is.null(postgres_state$port)) return(invisible())
    pg_run("pg_ctl", c("stop", "-w", "-m", "fast", "-D", data))
    unlink(dir, recursive = TRUE)
    postgres_state$port <- NULL
  }
  # At the end of the test run; outside one (a test file sourced by hand),
  # when R exits.
  teardown <- tryCatch(testthat::teardown_env(), error = function(e) NULL)
  if (!is.null(teardown)) {
    withr::defer(stop_server(), envir = teardown)
  }
  reg.finalizer(postgres_state, stop_server, onexit = TRUE)
  postgres_state
}

# A connection to the test server, closed when `env` ends.
local_postgres <- function(env = parent.frame()) {
  server <- postgres_server()
  con <- DBI::dbConnect(RPostgreSQL::PostgreSQL(), host = "127.0.0.1",
                        port = server$port, user = "kovra",
                        dbname = "postgres")
  withr::defer(try(DBI::dbDisconnect(con), silent = TRUE), envir = env)
  con
}

# A lazy table of the test server. dbplyr warns (once in a while) that
# RPostgreSQL uses its older interface, which is not what is tested here.
postgres_table <- function(con, name) {
  suppressWarnings(dplyr::tbl(con, name))
}
