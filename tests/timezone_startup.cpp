// Linked into every test program; runs before main, so before any thread.
//
// With TZ unset, the C library reads the time zone again on every local-time conversion (Qt
// makes one for each time stamp of the exchange log and the terminal), and each time frees
// and allocates a copy of the zone's name under a lock of its own that ThreadSanitizer cannot
// see: a time stamp made on a worker and one made on the window thread then show as a race
// inside the C library. Naming the zone the library would use anyway makes every later
// conversion find the name unchanged and allocate nothing. A TZ already set is kept.

#include <cstdlib>

namespace {
const bool kTimeZoneNamed = ::setenv("TZ", ":/etc/localtime", 0) == 0;
}  // namespace
