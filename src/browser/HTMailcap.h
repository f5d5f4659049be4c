// The mailcap files, as run-mailcap reads them: which program shows a
// document of a type that is not text, and how it is to be run. The files
// are those MAILCAPS names (separated by colons) when it is set, else
// ~/.mailcap and then /etc/mailcap; the first entry for the type whose test
// passes is used.
//
// A command reaches the shell with nothing from outside in it: the file
// name put for %s is one qav made of the characters HTMAILCAP_SAFE, so no
// quoting in the entry (or its lack) can make the shell read more into it,
// whatever the document's address or name; the type put for %t must be of
// those characters too, or the entry is not used.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct HTMailcapEntry {
    std::string type;    // "image/png", or "image/*" for every image type
    std::string command; // the view command, its "\;" and "\\" read
    bool needsTerminal = false;
    bool copiousOutput = false;
    std::string test;         // a command that must succeed for the entry to apply
    std::string nameTemplate; // "%s.png": how the file given to the command is named
};

// The characters a file name or type put into a command may hold.
constexpr std::string_view HTMAILCAP_SAFE =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._+-/";

// The entries of a mailcap file's text, in order: comments (#) and blank
// lines left out, a backslash at a line's end joining the next line.
std::vector<HTMailcapEntry> HTMailcap_parse(std::string_view text);
// The mailcap files, in the order they are read.
std::vector<std::string> HTMailcap_files();
// Whether an entry's type covers a media type (the case of letters aside).
bool HTMailcap_matches(const HTMailcapEntry& entry, std::string_view mediaType);
// The first entry of the files for the media type whose test passes (a
// test is run with the shell, with %t for the type; an entry whose test
// needs the file, %s, is passed over), or none.
std::optional<HTMailcapEntry> HTMailcap_find(const std::string& mediaType);
// The command line with %s the file, %t the type, %{parameter} nothing
// (no parameters are known) and %% a %; no value when the file or the type
// holds a character outside HTMAILCAP_SAFE.
std::optional<std::string> HTMailcap_command(std::string_view command, const std::string& mediaType,
                                             const std::string& file);
// Whether the command takes the file by name (%s); one that does not reads
// it from its standard input.
bool HTMailcap_takesFile(std::string_view command);
// The name of the file given to the entry's command, in the directory: the
// name template's, with "document" for its %s, or "document" and the
// suffix given (a dot and letters or digits only) when the entry has none
// that is made of HTMAILCAP_SAFE characters.
std::string HTMailcap_fileName(const HTMailcapEntry& entry, const std::string& directory,
                               const std::string& suffix);
