#include "HTGopher.h"

// The Gopher client is not built yet: every gopher address fails, so the
// user sees the access manager's "Can't access" line.
int HTGopher_load(const char*, HTParentAnchor*, int) {
    return -1;
}
