// Network news client (NNTP): groups, article listings and articles.
#pragma once

struct HTParentAnchor;

int HTNews_load(const char* address, HTParentAnchor* anchor, int mode);
