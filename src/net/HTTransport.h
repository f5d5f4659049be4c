// A transport: the bytes of one connection, read, written and closed. Every
// protocol client talks through one, and the buffered reader (HTReader) sits
// on one, so that a client's conversation does not know what carries its
// bytes. One kind is made here, the plain socket (or file) descriptor; a
// layer that encrypts the connection is another kind, made over the
// descriptor once it is connected and before the client speaks.
//
// What holds for every kind:
//   - read gives the count of bytes read, 0 at the end of the data, or -1
//     with errno set (ETIMEDOUT after the network time limit, EINTR when
//     the user interrupted);
//   - write sends every byte or gives -1 with errno set;
//   - close releases the connection once; a later close, and the
//     destructor, do nothing more. A transport that does not own its
//     descriptor never closes it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

class HTTransport {
  public:
    virtual ~HTTransport() = default;
    virtual long read(void* buffer, std::size_t size) = 0;
    virtual long write(const void* bytes, std::size_t length) = 0;
    // 0, or -1 with errno set when the release failed.
    virtual int close() = 0;
    // The descriptor below, for traces and for waiting on it; -1 once closed.
    virtual int descriptor() const = 0;
    // True when a read would not wait: data (or the end of the data) is
    // ready now.
    virtual bool readyToRead() const = 0;
};

// How a client's connected descriptor becomes its transport; `host` is the
// host the connection was made to (a layer that checks the peer needs it).
// An opener that cannot set its layer up closes the descriptor and gives
// null with errno set; the connection then fails as a connect does.
using HTTransportOpener = std::unique_ptr<HTTransport> (*)(int descriptor, const std::string& host);

// The plain kind over a connected socket, which it owns and closes: the
// opener every client uses unless it is given another.
std::unique_ptr<HTTransport> HTTransport_plain(int descriptor, const std::string& host = {});
// The plain kind over a descriptor the caller keeps and closes itself (a
// file or data connection handed to the format dispatch).
std::unique_ptr<HTTransport> HTTransport_borrowed(int descriptor);
