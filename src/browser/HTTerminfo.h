// Emphasis on the terminal: when standard output is a terminal whose
// terminfo entry can show bold (and, where it can, underline and reverse
// video), headings and strong text are shown bold, emphasised text
// underlined and reference marks in reverse video. Not with NO_COLOR set
// (and not empty), with TERM unset or "dumb", or with output that is no
// terminal: then nothing changes.
#pragma once

// Looks the terminal up and, when it can show emphasis, has texts made from
// now on record it and the display show it. True when it does.
bool HTTerminfo_showEmphasis();
