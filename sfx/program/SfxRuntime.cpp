// The stub carries its C++ runtime (linked statically, so that it needs nothing on the receiving
// machine beyond the C library) and keeps it within its size: two of the runtime's helpers are
// replaced by smaller ones of the same name, so that the linker leaves out what they draw in.
#include <bits/functexcept.h>

#include <cstdlib>

#include "core/SfxTypes.h"

namespace std {

// A range check of the library failed (string_view::substr and the like): thrown as the stub's
// own failures are, caught at the handler boundary. The formatting original draws in the
// library's string and exception classes.
void __throw_out_of_range_fmt(const char *, ...) { throw (int)E_INVALIDARG; }

}  // namespace std

namespace __gnu_cxx {

// An uncaught exception ends the program, as the original does, without naming the exception's
// type: the original draws in the whole demangler.
void __verbose_terminate_handler() { abort(); }

}  // namespace __gnu_cxx
