#include "platform/heap.h"

#include <malloc.h>

void UseOneHeapForAllThreads()
{
#if defined(__GLIBC__) && defined(M_ARENA_MAX)
    // Qt's X event thread allocates every reply and event that the window thread frees. With a
    // heap per thread, the window thread reuses those blocks for its own objects and grows them
    // in place, in the other thread's heap: the terminal's line layouts drifted there while
    // their old places in the main heap stayed resident, and the memory grew for as long as
    // polling turned the terminal's lines over. The few threads here hardly contend for one.
    mallopt(M_ARENA_MAX, 1);
#endif
}
