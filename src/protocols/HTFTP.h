// FTP client: files and directory listings from another host over an
// anonymous login, reached through local file access.
#pragma once

struct HTParentAnchor;

// A data descriptor for a file, LOAD_DONE for a listing, or a negative value.
int HTFTP_open(const char* address, HTParentAnchor* anchor);
// Ends an FTP transfer on the data socket; any other descriptor is closed.
int HTFTP_close(int descriptor);
