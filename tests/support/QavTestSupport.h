// Shared by the C++ tests of every layer: fresh document anchors, what a
// text object has laid out (its finished lines, or those lines as they are
// printed), the capture of standard output and error around an action, and
// a listening socket on a test's own loopback address.
// Its only state is the counter that keeps anchors fresh. The text object is
// read through templates, so that tests of the layers below it can include
// this header without the text object's.
#pragma once

#include "HTAnchor.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string>
#include <sys/socket.h>
#include <utility>
#include <vector>

namespace qav_test {

// A parent anchor that no earlier test has used (anchors live for the whole
// run), with the given title when there is one.
inline HTParentAnchor* freshAnchor(const char* name = "doc.html", const char* title = nullptr) {
    static long serial = 0;
    std::string address = "http://test.host/t" + std::to_string(++serial) + "/" + name;
    HTParentAnchor* parent = HTAnchor_parentOf(HTAnchor_forAddress(address.c_str()));
    if (title) HTAnchor_setTitle(parent, title);
    return parent;
}

// What an action wrote to standard output and to standard error.
struct Output {
    std::string out;
    std::string err;
};

template <typename Action> Output captured(Action&& action) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::forward<Action>(action)();
    Output output;
    output.err = testing::internal::GetCapturedStderr();
    output.out = testing::internal::GetCapturedStdout();
    return output;
}

template <typename Action> std::string capturedStdout(Action&& action) {
    testing::internal::CaptureStdout();
    std::forward<Action>(action)();
    return testing::internal::GetCapturedStdout();
}

template <typename Action> std::string capturedStderr(Action&& action) {
    testing::internal::CaptureStderr();
    std::forward<Action>(action)();
    return testing::internal::GetCapturedStderr();
}

// The finished lines of a text object (every line of the chain but the one
// being built) as "offset:text", so that a layout can be compared whole.
template <typename Text> std::vector<std::string> linesOf(const Text* text) {
    std::vector<std::string> out;
    if (!text) return out;
    for (const auto* line = text->openLine->next; line != text->openLine; line = line->next)
        out.push_back(std::to_string(line->offset) + ":" + line->text);
    return out;
}

// The finished lines as they are printed: the offset in blanks, the text and
// a line end each.
template <typename Text> std::string rendered(const Text* text) {
    std::string all;
    if (!text) return all;
    for (const auto* line = text->openLine->next; line != text->openLine; line = line->next) {
        all.append(static_cast<std::size_t>(line->offset > 0 ? line->offset : 0), ' ');
        all.append(line->text, static_cast<std::size_t>(line->size)); // NULs included
        all += '\n';
    }
    return all;
}

// A socket listening on the IPv4 address (port 0: one the system picks);
// the listener's descriptor, its port in *port.
inline int listeningSocket(const char* address, int* port, int backlog = 4) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = inet_addr(address);
    socklen_t length = sizeof bound;
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&bound), length), 0);
    EXPECT_EQ(::listen(listener, backlog), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);
    *port = ntohs(bound.sin_port);
    return listener;
}

} // namespace qav_test
