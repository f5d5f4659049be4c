// The result of a load: what every protocol client and the access manager's
// open operation give back. It lives below the clients so that none of them
// needs the manager that calls it. One of six kinds:
//   Done        the client built the text object itself; nothing is left to read;
//   Partial     the client built the text object with what arrived, but the
//               transfer was cut short: `error` is the errno of the read that
//               ended it (0 when none failed) and `reply` the server's own
//               closing words when it said the transfer failed (FTP's "426
//               ...") and `reason` the client's own words when the bytes
//               themselves showed the cut (a close short of the length the
//               server announced); or the document's text passed its limit
//               (`failure` TooLarge, see HTLoad_noteTextSize) and the reading
//               stopped there; the document is shown, and reported
//               incomplete;
//   Descriptor  an open descriptor, to be read through the format dispatch
//               and then closed through the access manager;
//   NoData      the access succeeded but gave nothing to show;
//   Failed      the document was not fetched: `failure` says why, and
//               `error` is the errno of the failed call (0 when the failure
//               was no system call's, such as a host that is not found or a
//               server that refused);
//   FailedDocument  the document was not fetched either, but the client
//               built one that tells the user why (a news host that could
//               not be reached, say): it is shown, and the load counts as
//               failed all the same.
#pragma once

#include <string>
#include <utility>

enum class HTLoad { Done, Descriptor, NoData, Failed, FailedDocument, Partial };

enum class HTLoadFailure {
    None,           // not a failure
    NoAddress,      // no address at all (a null pointer)
    EmptyAddress,   // an empty address
    HostNotFound,   // the host text names no host (an invalid dotted number too)
    RefusedAddress, // the address cannot be sent safely (error EINVAL)
    Refused,        // the server answered the request with a refusal
    Lost,           // the connection ended or lost step before the reply was whole
    System,         // a system call failed: error is its errno
    TooLarge,       // Partial: the text passed max_document, and the rest was not read
};

struct HTLoadResult {
    HTLoad kind = HTLoad::Failed;
    int descriptor = -1; // Descriptor only
    HTLoadFailure failure = HTLoadFailure::None;
    int error = 0;
    std::string reply;  // Partial only: the server's closing reply, or empty
    std::string reason; // Partial only: what the client saw that cut it, or empty

    static HTLoadResult done() { return {HTLoad::Done, -1, HTLoadFailure::None, 0, {}, {}}; }
    static HTLoadResult partial(int error, std::string reply = {}, std::string reason = {}) {
        return {HTLoad::Partial,  -1, HTLoadFailure::Lost, error, std::move(reply),
                std::move(reason)};
    }
    static HTLoadResult tooLarge() {
        return {HTLoad::Partial, -1, HTLoadFailure::TooLarge, 0, {}, {}};
    }
    static HTLoadResult fromDescriptor(int fd) {
        return {HTLoad::Descriptor, fd, HTLoadFailure::None, 0, {}, {}};
    }
    static HTLoadResult noData() { return {HTLoad::NoData, -1, HTLoadFailure::None, 0, {}, {}}; }
    static HTLoadResult failed(HTLoadFailure why, int error = 0) {
        return {HTLoad::Failed, -1, why, error, {}, {}};
    }
    static HTLoadResult failedDocument(HTLoadFailure why, int error = 0) {
        return {HTLoad::FailedDocument, -1, why, error, {}, {}};
    }
    // From the negated errno that the network utilities' error report gives.
    static HTLoadResult systemFailure(int negatedErrno) {
        return failed(HTLoadFailure::System, -negatedErrno);
    }

    bool isFailure() const { return kind == HTLoad::Failed; }
    bool isPartial() const { return kind == HTLoad::Partial; }
    bool operator==(const HTLoadResult&) const = default;
};

// The limit on a document's text. The text object reports the size of the
// text it has built (the bytes of its finished lines, one more for each
// line end) as each line is finished; once it passes max_document the
// readers that carry a document end there (HTReader::endAtTextLimit), and
// the client's load gives Partial with TooLarge through the path that a
// cut transfer takes. The size is that of the text, so it counts whatever
// made it (any client, any decoding) the same way. State: whether the text
// of the document being loaded has passed the limit; cleared when a load
// or a new text object begins.
void HTLoad_beginDocument();
void HTLoad_noteTextSize(long long bytes);
bool HTLoad_textTooLarge();
