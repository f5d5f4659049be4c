// The one piece of the list module that is not a template: the trace line
// for an object added to a missing list. No state.
#include "HTList.h"

#include "HTTrace.h"

#include <cstdio>

void HTList_traceNullAdd(const void* object) {
    HTTrace_write(stdout, "HTList: Trying to add object %p to a nonexisting list\n", object);
}
