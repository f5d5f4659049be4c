// Local file access: maps a "file" address to a local file name, derives the
// format from the suffix and opens the file; a file of another host that
// cannot be opened here is handed to the FTP client.
#pragma once

#include <string>

struct HTParentAnchor;

int HTFile_open(const char* address, int* format, HTParentAnchor* anchor);
std::string HTFile_localName(const char* address);
int HTFile_formatOf(const char* name);
std::string HTFile_addressOf(const char* localName);
