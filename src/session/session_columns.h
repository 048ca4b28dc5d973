// session_columns.h: the two facts about a session record that the R glue
// may read, so that it can size a coefficient vector, and check the size
// attributes of a handle, without trusting what R code may have changed on
// the handle. Internal: not part of the C
// interface and not registered for other packages.
#ifndef KOVRA_SESSION_COLUMNS_H
#define KOVRA_SESSION_COLUMNS_H

#include "kovra_core.h"

namespace kovra {

// Number of columns of the data loaded into `session`, or 0 when it holds
// none (never loaded, or its last load failed part-way).
int session_columns(const kovra_session_t* session);

// Number of rows of that data, or 0 when it holds none.
int session_rows(const kovra_session_t* session);

}  // namespace kovra

#endif  // KOVRA_SESSION_COLUMNS_H
