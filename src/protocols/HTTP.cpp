#include "HTTP.h"

// The HTTP client is not built yet: every request fails, so the user sees
// "Cannot connect to information server." and the "Can't access" line.
int HTTP_open(const char*, const char*, HTParentAnchor*) {
    return -1;
}
