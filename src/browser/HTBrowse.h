// The command interpreter: shows the prompt, reads one command line from
// standard input and carries it out. One table of commands (HTBrowse.cpp)
// drives the dispatch, the help listing and the prompt. The program ends
// from inside it.
#pragma once

struct HTAnchor;

// Shows the prompt for the current document, reads one line and carries it
// out. Ends the program (status 0) on Quit, Exit, the end of standard input,
// or when nothing is left to do with the current document.
void HTBrowse_doCommand();

// TRUE when the command word of the line last read stands for the keyword
// (given in capitals): a non-empty prefix of it, or the keyword itself
// followed by anything.
int HTBrowse_matchCommand(const char* keyword);
// The same test on a given line, for HTBrowse_matchCommand and for tests.
int HTBrowse_matchWord(const char* line, const char* keyword);

// Follows the numbered reference n of the current document; TRUE when it
// was followed (the history then records the link left and its destination).
int HTBrowse_selectReference(long n);

void HTBrowse_help();
void HTBrowse_listReferences();
void HTBrowse_listHistory();
void HTBrowse_badCommand();

// The interrupt key in interactive mode. HTBrowse_catchInterrupts installs
// the handler (once, at start-up): SIGINT between HTBrowse_beginInterruptible
// and HTBrowse_endInterruptible (a command being carried out, or the first
// load) interrupts the network wait and the reading of the document, so the
// load fails and the prompt of the document shown before comes back; at any
// other time, the prompt above all, it ends the program as it always did.
// HTBrowse_doCommand brackets every command itself.
void HTBrowse_catchInterrupts();
void HTBrowse_beginInterruptible();
void HTBrowse_endInterruptible();
