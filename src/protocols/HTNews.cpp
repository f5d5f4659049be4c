#include "HTNews.h"

// The news client is not built yet: every news address fails, so the user
// sees the access manager's "Can't access" line.
int HTNews_load(const char*, HTParentAnchor*, int) {
    return -1;
}
