// The access manager: loads documents. It finds the parent anchor of an
// address, shows the document again when its text object is still in
// memory, and otherwise picks the client for the address's scheme (a
// gateway named in the environment first), logs the fetch and hands an open
// stream to the format dispatch. It is the only module that knows schemes:
// one table in HTAccess.cpp, a row per client.
#pragma once

#include "HTLoad.h"

#include <string>

struct HTAnchor;
struct HTParentAnchor;

// A load result: Done, NoData, Failed, or an open descriptor whose format is
// stored in *format.
HTLoadResult HTAccess_open(const char* address, int* format, HTParentAnchor* anchor);
int HTAccess_close(int descriptor);
// TRUE when the document is shown, FALSE otherwise. A document that tells of
// a failed load (HTLoad::FailedDocument) is shown: TRUE.
int HTAccess_load(HTParentAnchor* parent, const char* address);
int HTAccess_loadAddress(const char* address);
int HTAccess_loadRelative(const char* name);
int HTAccess_loadAnchor(HTAnchor* anchor);
int HTAccess_search(char* keywords); // modifies keywords in place
// Sends a form's data by POST to the address and shows the reply, which is
// fetched anew even when a reply of that address is still in memory; TRUE
// when it is shown. Only the clients that speak today's HTTP can send one:
// any other says so and the load fails.
int HTAccess_post(const char* address, const std::string& contentType, const std::string& body);
// Asked before the reply to a form is fetched again (Back, Recall, a
// document no longer in memory), since that sends the form once more: the
// form's address; true to send it. Without one, it is sent.
using HTAccessResendCheck = bool (*)(const char* address);
void HTAccess_setResendCheck(HTAccessResendCheck check);
// Writes how to reach a telnet or rlogin host ("[user@]host[:port]", cut up
// in place) to standard error; -1.
int HTAccess_adviseLogin(const char* scheme, char* hostText);

// The exit status when the first document cannot be loaded.
constexpr int ACCESS_FAILURE_STATUS = 2;
// TRUE when the first document shown is one that tells of a failed load (a
// news host that could not be reached, say): qav -n ends with
// ACCESS_FAILURE_STATUS after writing it, as when no document could be shown.
int HTAccess_firstLoadFailed();
// The exit status of a non-interactive run whose document is incomplete:
// its transfer was cut short, and what arrived has been written.
constexpr int INCOMPLETE_STATUS = 4;
// True when the latest fetch of the anchor's document was cut short: it is
// shown as far as it arrived (HTAccess_load said so on standard error and
// logged the fetch as failed).
bool HTAccess_isIncomplete(const HTParentAnchor* anchor);
// Reports a failed load of the address ("Can't access" on standard output).
// Before any document has been shown this ends the program with
// ACCESS_FAILURE_STATUS; otherwise it returns FALSE and the current document
// stays.
int HTAccess_reportFailure(const char* address);
// One more line for the user, written after the report of a failed load
// that ends the program (the first document's): start-up sets it when it
// knows better where the document may be. Empty: none.
void HTAccess_setFirstFailureNote(const std::string& note);
