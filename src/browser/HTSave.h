// Saving to files the user names: the page's text, a document's source, a
// document that is not text. A file is made with mode 0644 (less what the
// umask takes away); an existing one is written over only when the user says
// so. Also the questions these ask, one line each, read as command lines are.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Asks the question (written as the prompt) and reads the answer: its
// line without the newline, or no value at the end of the input.
std::optional<std::string> HTSave_ask(const char* question);
// Asks a yes-or-no question: true only for an answer beginning with y or Y.
bool HTSave_confirm(const char* question);

// A name typed by the user as a file name: blanks cut from both ends, and
// a leading "~/" standing for the home directory (HOME).
std::string HTSave_fileName(std::string_view typed);
// The name a document of this address is saved under unless the user types
// another: the last segment of its path, its escapes decoded, made a plain
// name of the current directory (no "/", no control character, no leading
// "."), at most HTSAVE_NAME_MAX bytes; "index.html" for an address whose
// path ends in "/".
constexpr std::size_t HTSAVE_NAME_MAX = 200;
std::string HTSave_nameFromAddress(const char* address);

// Writes a file: `write` is given the descriptor of the file made (or
// emptied) and says whether every byte was written (errno set when not).
// When the file exists, the user is asked before it is written over. The
// user is told the outcome in one line ("Saved <what> to `<name>'.", or why
// not). True when the file was written.
bool HTSave_toFile(const std::string& name, const char* what,
                   const std::function<bool(int descriptor)>& write);
// Writes every byte to the descriptor; false with errno set when one fails.
bool HTSave_writeAll(int descriptor, const char* bytes, std::size_t n);
