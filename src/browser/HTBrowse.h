// The command interpreter: shows the prompt, reads one command line from
// standard input and carries it out. The program ends from inside it.
#pragma once

struct HTAnchor;

void HTBrowse_doCommand();
