// session_handle.cpp: fitting sessions seen from R.
//
// A handle is an external pointer of class "kovra_session" whose address is
// the session record, with the integer attributes "kovra_n" and "kovra_p" of
// the last successful load. The record is released exactly once: by
// session_destroy() or by the finalizer, each of which clears the address.
//
// A handle's address is also cleared when it is serialized: a handle read
// back by readRDS(), load() or unserialize() has none, in this process or
// another. Its tag tells the two apart: "kovra_session" from creation,
// "kovra_session_destroyed" once released. Serialization keeps the tag, so
// a restored handle of a live session still says "kovra_session".
//
// Handles are only ever trusted as far as the library can check them: the
// address must be a record this library created and has not released (an
// external pointer made by other code is not a session), and a fit sizes
// its coefficients from the record, refusing a handle whose "kovra_p" or
// "kovra_n" was changed by R code.
#include "rcpp.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <new>
#include <unordered_set>

#include "entry_points.h"
#include "interrupt.h"
#include "kovra_core.h"
#include "response_length.h"
#include "result_list.h"
#include "session_columns.h"
#include "session_fit.h"

namespace {

// The records created here and not yet released.
std::unordered_set<const kovra_session_t*>& live_records() {
  static std::unordered_set<const kovra_session_t*> records;
  return records;
}

bool is_live(const void* address) {
  return live_records().count(static_cast<const kovra_session_t*>(address)) >
         0;
}

SEXP live_tag() { return Rf_install("kovra_session"); }
SEXP destroyed_tag() { return Rf_install("kovra_session_destroyed"); }

void release(SEXP handle) {
  void* address = R_ExternalPtrAddr(handle);
  if (address == nullptr || !is_live(address)) return;
  kovra_session_t* record = static_cast<kovra_session_t*>(address);
  live_records().erase(record);
  kovra_session_destroy(record);
  R_ClearExternalPtr(handle);
  R_SetExternalPtrTag(handle, destroyed_tag());
}

void session_finalizer(SEXP handle) { release(handle); }

kovra_session_t* checked_record(SEXP session) {
  if (TYPEOF(session) != EXTPTRSXP) {
    Rcpp::stop("'session' is not a valid kovra session (external pointer)");
  }
  void* address = R_ExternalPtrAddr(session);
  if (address == nullptr) {
    if (R_ExternalPtrTag(session) == destroyed_tag()) {
      Rcpp::stop("this kovra session has already been destroyed");
    }
    // Restored from a saved copy: the data never travel with a handle.
    // To callers the session is gone as surely as a destroyed one, and
    // they match on that first sentence.
    Rcpp::stop("this kovra session has already been destroyed: it was "
               "restored from a saved copy (by readRDS(), load() or "
               "unserialize()) or made in another R process; a session lives "
               "only in the R process that created it: create a new one with "
               "session_create() and load the data again with "
               "session_set_data()");
  }
  if (!is_live(address)) {
    Rcpp::stop("'session' is not a valid kovra session (external pointer)");
  }
  return static_cast<kovra_session_t*>(address);
}

// The symbol is installed before the value is allocated, and the value is
// protected while setAttrib may allocate.
void set_size_attribute(SEXP handle, const char* name, int value) {
  SEXP symbol = Rf_install(name);
  SEXP scalar = PROTECT(Rf_ScalarInteger(value));
  Rf_setAttrib(handle, symbol, scalar);
  UNPROTECT(1);
}

// A size attribute as one int, as asInteger() reads it (numbers truncated,
// numeric text parsed, logical TRUE as 1), NA when it is absent or not a
// number that fits. Read by hand: asInteger() raises R errors or warnings
// (errors under options(warn = 2)) for odd values that R code may have put
// there, and those would jump over the C++ frames of this call.
int size_attribute(SEXP handle, const char* name) {
  SEXP value = Rf_getAttrib(handle, Rf_install(name));
  if (Rf_xlength(value) < 1) return NA_INTEGER;
  double number = NA_REAL;
  switch (TYPEOF(value)) {
    case INTSXP:
      return INTEGER(value)[0];
    case LGLSXP:
      return LOGICAL(value)[0];
    case REALSXP:
      number = REAL(value)[0];
      break;
    case STRSXP: {
      SEXP text = STRING_ELT(value, 0);
      if (text == NA_STRING) return NA_INTEGER;
      const char* start = CHAR(text);
      char* end = nullptr;
      number = std::strtod(start, &end);
      while (end != nullptr && std::isspace(static_cast<unsigned char>(*end))) {
        ++end;
      }
      if (end == start || end == nullptr || *end != '\0') return NA_INTEGER;
      break;
    }
    default:
      return NA_INTEGER;
  }
  if (number >= 1.0 && number < static_cast<double>(INT_MAX) + 1.0) {
    return static_cast<int>(number);
  }
  return NA_INTEGER;
}

// Refuses a handle whose size attribute `name` no longer says `actual`.
void check_size_attribute(SEXP handle, const char* name, int actual,
                          const char* unit) {
  const int value = size_attribute(handle, name);
  if (value == actual) return;
  if (value == NA_INTEGER) {
    Rcpp::stop("the \"%s\" attribute of this session was changed or removed "
               "(it held its number of %s, %d); do not change a session's "
               "attributes, or load the data again with session_set_data()",
               name, unit, actual);
  }
  Rcpp::stop("the \"%s\" attribute of this session (%d) does not match its "
             "data (%d %s); do not change a session's attributes, or load "
             "the data again with session_set_data()",
             name, value, actual, unit);
}

}  // namespace

SEXP session_create_cpp() {
  // Both tags are installed now, so that release(), which may run in a
  // finalizer, finds them without allocating.
  SEXP tag = live_tag();
  destroyed_tag();
  kovra_session_t* record = kovra_session_create();
  if (record == nullptr) Rcpp::stop("kovra: failed to create a session");
  try {
    live_records().insert(record);
  } catch (...) {
    kovra_session_destroy(record);
    throw;
  }
  // From here on the finalizer owns the record, whatever R does next.
  SEXP handle = PROTECT(R_MakeExternalPtr(record, tag, R_NilValue));
  R_RegisterCFinalizerEx(handle, session_finalizer, TRUE);
  Rf_setAttrib(handle, R_ClassSymbol, Rf_mkString("kovra_session"));
  UNPROTECT(1);
  return handle;
}

void session_set_data_cpp(SEXP session, Rcpp::NumericMatrix X,
                          Rcpp::NumericVector y) {
  kovra_session_t* record = checked_record(session);
  check_response_length(X, y);
  const int n = X.nrow();
  const int p = X.ncol();
  kovra_status status = 1;
  try {
    status = kovra_session_set_data(record, X.begin(), y.begin(), n, p);
  } catch (const std::bad_alloc&) {
    // The record dropped its data before the copy failed; the handle must
    // not go on describing it.
    Rf_setAttrib(session, Rf_install("kovra_n"), R_NilValue);
    Rf_setAttrib(session, Rf_install("kovra_p"), R_NilValue);
    Rcpp::stop("not enough memory to copy a %d x %d matrix (%.1f GB) into "
               "the session, which now holds no data; free memory (or use "
               "fewer rows or columns) and call session_set_data() again",
               n, p, static_cast<double>(n) * p * 8.0 / 1e9);
  }
  if (status != 0) {
    Rcpp::stop("kovra_session_set_data failed (code %d)", status);
  }
  set_size_attribute(session, "kovra_n", n);
  set_size_attribute(session, "kovra_p", p);
}

Rcpp::List session_fit_cpp(SEXP session, double lambda, int warm_start,
                           int max_iter, double tol) {
  kovra_session_t* record = checked_record(session);
  const int loaded = kovra::session_columns(record);
  if (loaded < 1) {
    Rcpp::stop("session has no data; call session_set_data() first");
  }
  // The coefficients are sized from the record; the attributes only
  // describe it, and a handle whose description R code changed is refused
  // rather than trusted.
  check_size_attribute(session, "kovra_p", loaded, "columns");
  check_size_attribute(session, "kovra_n", kovra::session_rows(record),
                       "rows");
  const int p = loaded;
  Rcpp::NumericVector beta(p);
  int iterations = 0;
  double objective = 0.0;
  int converged = 0;
  InterruptPoll interrupt;
  const kovra_status status = kovra::session_fit(
      record, lambda, warm_start, max_iter, tol, beta.begin(), &iterations,
      &objective, &converged, interrupt.stop_check());
  interrupt.raise_if_interrupted();
  if (status != 0) Rcpp::stop("kovra_session_fit failed (code %d)", status);
  return make_result_list(beta, iterations, objective, converged);
}

void session_destroy_cpp(SEXP session) {
  if (TYPEOF(session) != EXTPTRSXP) return;
  release(session);
}
