// Local file access: maps a "file" address to a local file name, derives the
// format from the suffix and opens the file; a file of another host that
// cannot be opened here is handed to the FTP client.
#pragma once

#include "HTLoad.h"

#include <string>

struct HTParentAnchor;

// A descriptor of the local file (its format stored in *format), or, for
// another host's file that cannot be opened here, what the FTP client gives
// on ftpPort; a failure with the errno of the open otherwise.
HTLoadResult HTFile_open(const char* address, int* format, HTParentAnchor* anchor, int ftpPort);
std::string HTFile_localName(const char* address);
int HTFile_formatOf(const char* name);
// The media type of a file whose name says it is not text (by its suffix,
// letters in either case: ".png" image/png, ".zip" application/zip, ...);
// null for every other name, which is read as text as ever.
const char* HTFile_foreignTypeOf(const char* name);
std::string HTFile_addressOf(const char* localName);
