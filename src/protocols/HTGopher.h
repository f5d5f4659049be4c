// Gopher client: menus, indexes and documents.
#pragma once

struct HTParentAnchor;

int HTGopher_load(const char* address, HTParentAnchor* anchor, int mode);
