// The navigation history: the anchors the user has been at, newest first.
// The newest entry is what is on the screen; an older entry is a document
// left, or the child anchor of the reference by which it was left.
#pragma once

struct HTAnchor;

void HTHistory_add(HTAnchor* anchor);
void HTHistory_leavingFrom(HTAnchor* anchor);
int HTHistory_canGoBack();
HTAnchor* HTHistory_back();
HTAnchor* HTHistory_entry(long n); // numbered from the oldest, 1
HTAnchor* HTHistory_recall(long n);
int HTHistory_canMoveBy(long offset);
HTAnchor* HTHistory_moveBy(long offset);
long HTHistory_count();
// Empties the history (for tests).
void HTHistory_clear();
