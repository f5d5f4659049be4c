// Reading one command line after the prompt. On a terminal (standard input
// and output both) the line is edited with libedit: the arrow keys move in
// it and recall the earlier lines of the session, Ctrl-L asks for the page
// to be drawn again. Otherwise, and while the terminal is too large for the
// editor (HTTerminal_fitsLineEditor), lines are read from standard input as
// they come, which is how every piped session and test reads them.
#pragma once

#include <cstddef>
#include <string>

enum HTLineInputResult {
    HTLINE_READ,     // a line is in the buffer, with its newline if it had one
    HTLINE_TOO_LONG, // a line did not fit: it was read to its end and dropped
    HTLINE_REDRAW,   // Ctrl-L: draw the page again, then read again (the text
                     // typed so far is kept and comes back in the next read)
    HTLINE_END,      // the end of standard input
};

// Writes the prompt and reads one line into buffer, NUL-terminated; a line
// fits when it and its newline fill at most size - 1 characters.
HTLineInputResult HTLineInput_read(const char* prompt, char* buffer, std::size_t size);

// The longest value HTLineInput_readValue takes: a form's field, typed on
// one line.
constexpr std::size_t HTLINEINPUT_MAX_VALUE = 8192;
// Reads a value for a form's field into value, without its line end. On a
// terminal the line editor starts with `initial` ready to edit, and the
// value is not kept among the commands the arrow keys recall. With secret
// (a password) nothing typed is shown and no initial value is offered.
// A line longer than HTLINEINPUT_MAX_VALUE is refused whole (HTLINE_TOO_LONG).
HTLineInputResult HTLineInput_readValue(const char* prompt, const char* initial, bool secret,
                                        std::string& value);
