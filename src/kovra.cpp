// kovra's native library is built from three folders (see Makevars):
//   core/     the numerical core, plain C++ with a C interface
//   session/  fitting sessions on top of the core
//   r/        the R interface: registration, .Call routines, handles
// R CMD check expects at least one source file at the top of src/; this is
// it, and it deliberately holds no code.
