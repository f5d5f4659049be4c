// Shared by the protocol client tests: a one-connection server on a loopback
// address, and the socket layer's call counts since a point of the test.
// The server is made with the plain system calls, so that the counts show
// only what the client did. Its state is its own thread and what it received.
#pragma once

#include "HTLoad.h"
#include "HTSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>

// How a load result shows in a failed expectation.
inline void PrintTo(const HTLoadResult& r, std::ostream* os) {
    *os << "{kind " << static_cast<int>(r.kind) << ", descriptor " << r.descriptor << ", failure "
        << static_cast<int>(r.failure) << ", error " << r.error << ", reply \"" << r.reply << "\"}";
}

namespace protocol_test {

// The default ports of the access manager's rows, as the tests pass them.
constexpr int HTTP_PORT = 2784;
constexpr int FTP_PORT = 21;
constexpr int NEWS_PORT = 119;
constexpr int GOPHER_PORT = 70;

inline HTLoadResult failed(HTLoadFailure why, int error = 0) {
    return HTLoadResult::failed(why, error);
}
inline HTLoadResult systemFailure(int error) {
    return HTLoadResult::failed(HTLoadFailure::System, error);
}

// Accepts one connection; once the request's first line feed has arrived it
// sends its reply (when there is one) and closes its sending side, then
// records every byte until the client closes. With `reset` the connection is
// aborted (RST) right after the reply, which the client sees as a read error.
class OneReplyServer {
  public:
    OneReplyServer(const char* host, std::string reply, bool reset = false)
        : host_(host), reply_(std::move(reply)), reset_(reset) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = inet_addr(host);
        socklen_t len = sizeof addr;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ADD_FAILURE() << "test server: " << std::strerror(errno);
        }
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~OneReplyServer() {
        received();
        ::close(listener_);
    }
    // "scheme://host:port" and the path.
    std::string address(const char* scheme, const std::string& path) const {
        return std::string(scheme) + "://" + host_ + ":" + std::to_string(port_) + path;
    }
    // The bytes received; call after the client has returned.
    std::string received() {
        // Unblocks accept when the client never connected.
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        return received_;
    }
    bool connected() {
        received();
        return connected_;
    }

  private:
    void serve() {
        int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        connected_ = true;
        char buf[4096];
        while (received_.find('\n') == std::string::npos) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            received_.append(buf, static_cast<size_t>(n));
        }
        const bool requested = received_.find('\n') != std::string::npos;
        if (requested && !reply_.empty() &&
            ::send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL) < 0) {
            ADD_FAILURE() << "test server write: " << std::strerror(errno);
        }
        if (reset_) {
            linger abort{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            ::close(fd);
            return;
        }
        ::shutdown(fd, SHUT_WR);
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
            received_.append(buf, static_cast<size_t>(n));
        ::close(fd);
    }

    std::string host_;
    std::string reply_;
    bool reset_;
    int listener_ = -1;
    int port_ = 0;
    std::string received_;
    bool connected_ = false;
    std::thread thread_;
};

// The socket layer counts calls for the whole process; this gives the calls
// made since the last reset.
class SocketCalls {
  public:
    SocketCalls() { reset(); }
    void reset() {
        for (int c = 0; c <= int(HTSocketCall::Close); ++c)
            base_[c] = HTSocket_callCount(HTSocketCall(c));
    }
    long operator()(HTSocketCall call) const { return HTSocket_callCount(call) - base_[int(call)]; }

  private:
    long base_[int(HTSocketCall::Close) + 1] = {};
};

} // namespace protocol_test
