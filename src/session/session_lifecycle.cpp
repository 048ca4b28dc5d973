// session_lifecycle.cpp: creating, destroying and inspecting a session.
#include <memory>

#include "kovra_core.h"
#include "session_columns.h"
#include "session_record.h"

extern "C" {

kovra_session_t* kovra_session_create(void) {
  // operator new throws std::bad_alloc rather than returning null.
  return new kovra_session_t();
}

void kovra_session_destroy(kovra_session_t* session) {
  std::unique_ptr<kovra_session_t> owned(session);
}

}  // extern "C"

namespace kovra {

int session_columns(const kovra_session_t* session) {
  return (session != nullptr && session->has_data) ? session->p : 0;
}

int session_rows(const kovra_session_t* session) {
  return (session != nullptr && session->has_data) ? session->n : 0;
}

}  // namespace kovra
