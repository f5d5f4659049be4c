// Network news client (NNTP): an article by its message identifier, the list
// of all newsgroups, and a newsgroup's article listing, each written as a
// hypertext document. The host is the one the address names, or else the
// setting NEWS_HOST; the connection to it is kept from one load to the next
// that reads from the same host.
#pragma once

#include "HTLoad.h"
#include "HTReader.h"

#include <string>
#include <string_view>

struct HTParentAnchor;

// The port of news over TLS (snews: addresses), when the host text names
// none.
constexpr int NEWS_TLS_PORT = 563;

// Buffers for what the user sends and what the host sends. A command or a
// link address that does not fit is refused rather than cut, since a cut one
// would ask for something else; a longer line from the host is read in
// pieces of this size.
constexpr int NEWS_COMMAND_SIZE = 256; // a command, its line end and a NUL
constexpr int NEWS_LINE_SIZE = 512;    // a reply, article or listing line
constexpr int NEWS_ADDRESS_SIZE = 512; // a composed "news:" address and a NUL
// At most NEWS_CHUNK_MAX articles are listed by one load, one HEAD command
// each; a wanted range longer than that is cut to its last NEWS_CHUNK_CUT.
constexpr long long NEWS_CHUNK_MAX = 40;
constexpr long long NEWS_CHUNK_CUT = 20;
// The listing sends its HEAD commands in batches of at most this many, each
// batch in one write, before it reads their replies in order. A command is
// at most NEWS_HEAD_COMMAND_SIZE bytes ("HEAD", a 64-bit number, CR LF), so
// a batch fits in any socket's send buffer many times over.
constexpr long long NEWS_HEADS_IN_FLIGHT = NEWS_CHUNK_MAX;
constexpr int NEWS_HEAD_COMMAND_SIZE = 27;

// HTNews_readCharacter's value at the end of the data (or a failed read).
constexpr int NEWS_END_OF_DATA = HTREADER_END;

// Done when the document has been written; FailedDocument when the host
// could not be reached or would not give the news, which is written as a
// short document that says so; Partial when the connection was cut short
// while the reply was read (reset, failed, or silent for the time limit),
// what came being the document; a failure when the news host cannot be
// found, or for a null address. Mode 2 leaves out the style Address at the
// start of an article's header part. defaultPort is used when the host text
// names none. An snews: address (the forms of news:) reaches its host over
// TLS; a failed handshake or certificate fails the load, nothing sent and
// no document made. A host that asks for a login (480) gets the ~/.netrc
// entry for it, over TLS only.
HTLoadResult HTNews_load(const char* address, HTParentAnchor* anchor, int mode, int defaultPort);

// What a news address names. "news:argument" is read from NEWS_HOST (the
// environment's NNTPSERVER); "scheme://host[:port]/argument" ("news",
// "nntp", "snews") from the host it names. The argument is an article's
// message identifier, a group with an optional range, or "*" (which the
// host form without a path stands for).
struct HTNewsAddress {
    std::string hostText;   // "host" or "host:port"
    bool hostNamed = false; // the address names the host (not NEWS_HOST)
    std::string argument;
    // What the links of its document begin with, so that they lead to the
    // same host: "news:" or "scheme://host[:port]/".
    std::string linkPrefix;
};
HTNewsAddress HTNews_parseAddress(const char* address);

// The inner operations, shared by the article and the two listings.
// Resolves the host text (defaultPort when it names none), forgetting any
// connection to another; true when the host's address is found.
int HTNews_initHost(const char* hostText, int defaultPort);
int HTNews_readCharacter(); // the next byte (CR dropped) or NEWS_END_OF_DATA
// Sends the command, if given, and reads one reply line; its leading number,
// or a negative value when it cannot be sent or read or has no number.
int HTNews_response(const char* command);
void HTNews_readArticle();
// Writes text as an anchor linked to "news:" and the address up to its first
// ">", ",", blank or control character.
void HTNews_writeReference(std::string_view text, std::string_view address);
// Writes names separated by blanks or commas, each as a link to itself.
void HTNews_writeReferenceList(const char* list);
// True when line begins with name (capitals and its colon, as "SUBJECT:"),
// the line's letters compared without regard to case.
int HTNews_matchField(const char* line, const char* name);
// The author's name in the value of a From field.
std::string HTNews_author(const char* text);
void HTNews_listGroups();
// Lists the chunk of the group's articles wanted (0 for no limit), from the
// numbers of the GROUP reply held in the reply line.
void HTNews_listArticles(const char* group, long long first, long long last);

// ---- Test hooks ----------------------------------------------------------
// HTNews_useConnection(fd) makes fd the open connection to a host already
// greeted, the host counting as resolved; HTNews_reset() closes any
// connection and forgets the host and the styles.
void HTNews_useConnection(int fd);
void HTNews_reset();
