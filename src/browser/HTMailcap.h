// The mailcap files, as run-mailcap reads them: which program shows a
// document of a type that is not text, and how it is to be run. The files
// are those MAILCAPS names (separated by colons) when it is set, else
// ~/.mailcap and then /etc/mailcap; the first entry for the type whose test
// passes is used.
//
// A command reaches the shell with nothing from outside in its text: %s
// and %t become the shell's parameters $1 and $2 (quoted as the place they
// stand in needs), which the shell never reads as commands; the file is
// given as $1 and the type as $2. The file's name is one qav made of
// HTMAILCAP_SAFE characters besides, whatever the document's address.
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

// The characters of the names of the files qav hands to a program.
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
// The shell script of a command: %s "$1" (outside quotes; '"$1"' inside
// single quotes, $1 inside double ones), %t the same with $2,
// %{parameter} nothing (no parameters are known) and %% a %; no value for
// a command whose quotes do not close.
std::optional<std::string> HTMailcap_command(std::string_view command);
// The arguments a script is run with: sh -c script sh file type.
std::vector<std::string> HTMailcap_arguments(const std::string& script, const std::string& file,
                                             const std::string& mediaType);
// Whether the command takes the file by name (%s); one that does not reads
// it from its standard input.
bool HTMailcap_takesFile(std::string_view command);
// The name of the file given to the entry's command, in the directory: the
// name template's, with "document" for its %s, or "document" and the
// suffix given (a dot and letters or digits only) when the entry has none
// that is made of HTMAILCAP_SAFE characters.
std::string HTMailcap_fileName(const HTMailcapEntry& entry, const std::string& directory,
                               const std::string& suffix);
