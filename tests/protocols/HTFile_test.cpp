/*
 * Checks how addresses and local file names are turned into each other, which format or foreign
 * type a suffix gives, and what opening a file address returns. The fixture learns this machine's
 * host name and puts HOME at a fixed path, because the expected names are built from both. Mapping
 * tests compare strings and need no files, while the opening tests use temporary files and
 * directories or paths expected to be missing. Trace and error messages are compared whole, so
 * their wording and order are part of what is checked.
 */
#include "HTFile.h"
#include "HTSettings.h"
#include "HTSocket.h"
#include "HTTCP.h"
#include "ProtocolTestSupport.h"

#include "QavTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

// Asked at run time, not during static initialisation (the network module's
// state may not be constructed yet then).
std::string localHost() {
    return HTTCP_hostName();
}

// Replaces HOME for the length of a test and puts it back afterwards, so a test may change or
// unset it without restoring it.
class FileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        HTSettings_reset();
        host = localHost();
        const char* home = std::getenv("HOME");
        // The value is copied because the setenv below may invalidate the storage that getenv
        // points to. An unset HOME is kept as nullopt, distinct from an empty one.
        savedHome = home ? std::optional<std::string>(home) : std::nullopt;
        setenv("HOME", "/home/u", 1);
    }
    void TearDown() override {
        HTSettings_reset();
        if (savedHome)
            setenv("HOME", savedHome->c_str(), 1);
        else
            unsetenv("HOME");
    }
    std::optional<std::string> savedHome;
    std::string host;
};

// This host, or "file:" without a host, gives the bare path, another host goes under /Net, and
// other schemes go under HOME/QAV/scheme/host. With scheme and host both empty, "/tmp/x.html"
// therefore keeps three slashes: "/home/u/QAV///tmp/x.html".
TEST_F(FileTest, LocalNameMapsByCaseOfSchemeAndHost) {
    struct Case {
        std::string address, expected;
    } cases[] = {
        {"file://" + host + "/docs/a.html", "/docs/a.html"},
        {"file:/docs/a.txt", "/docs/a.txt"},
        {"file:notes", "notes"},
        {"file://otherhost/pub/b.rtf", "/Net/otherhost/pub/b.rtf"},
        {"file://OTHER/x", "/Net/OTHER/x"},
        {"/tmp/x.html", "/home/u/QAV///tmp/x.html"},
        {"gopher://g.host/1/menu", "/home/u/QAV/gopher/g.host/1/menu"},
        {"FILE:/docs/a", "/home/u/QAV/FILE//docs/a"}, // schemes compare case-sensitively
        // Another host's name never leaves its mount point.
        {"file://hostB/../../etc/passwd", "/Net/hostB/etc/passwd"},
        {"file://hostB/pub/./x/../y", "/Net/hostB/pub/y"},
        {"file://../etc/passwd", ""},
        {"file://./etc/passwd", ""},
        {"news://../../etc/passwd", ""},
        {"/../../etc/passwd", "/home/u/QAV///etc/passwd"},
    };
    // Surplus ".." steps stop at the host's directory, so "/../../etc/passwd" on hostB becomes
    // "/Net/hostB/etc/passwd". A host that is itself "." or ".." gives an empty name.
    for (const Case& c : cases) {
        EXPECT_EQ(HTFile_localName(c.address.c_str()), c.expected) << c.address;
    }
}

TEST_F(FileTest, LocalNameWithoutHomeUsesTmp) {
    unsetenv("HOME");
    EXPECT_EQ(HTFile_localName("/tmp/x.html"), "/tmp/QAV///tmp/x.html");
}

TEST_F(FileTest, LocalNameTracesWhatTheNodeMeans) {
    // Other tests here expect output without trace lines, so this setting must not outlive the
    // test.
    trace_on = TRUE;
    testing::internal::CaptureStdout();
    HTFile_localName("file:/docs/a");
    HTFile_localName("file://hostB/p");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Node `file:/docs/a' means path `/docs/a'\n"
              "Node `file://hostB/p' means file `/Net/hostB/p'\n");
}

// The suffix starts at the last dot of the last path component: "a.tar.txt" is 1 by its ".txt",
// and the dot in "/dir.d/readme" does not count. No suffix gives 1, an unknown or empty one -1.
TEST_F(FileTest, FormatFollowsTheSuffixCaseSensitively) {
    struct Case {
        const char* name;
        int format;
    } cases[] = {
        {"/docs/a.html", 4},  {"/docs/a.rtf", 3},   {"/docs/a.txt", 1},   {"/docs/a.HTML", -1},
        {"/docs/a.htm", 4},   {"/docs/a.xhtml", 4}, {"/docs/a.HTM", -1},  {"/docs/a.xht", -1},
        {"/docs/a.htmx", -1}, {"/docs/a", 1},       {"/dir.d/readme", 1}, {"", 1},
        {".html", 4},         {"a.tar.txt", 1},     {"a.", -1},           {"/dir/", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HTFile_formatOf(c.name), c.format) << c.name;
}

TEST_F(FileTest, AddressOfLocalNames) {
    EXPECT_EQ(HTFile_addressOf("/Net/hostB/pub/x"), "file://hostB/pub/x");
    EXPECT_EQ(HTFile_addressOf("/private/Net/hostB/pub/x"), "file://hostB/pub/x");
    EXPECT_EQ(HTFile_addressOf("/docs/a.html"), "file://" + host + "/docs/a.html");

    trace_on = TRUE;
    EXPECT_EQ(qav_test::capturedStdout([&] { HTFile_addressOf("/Net/h/y"); }),
              "File `/Net/h/y'\n\tmeans node `file://h/y'\n");
}

TEST_F(FileTest, OpenGivesADescriptorAndTheFormatOfTheFile) {
    char dir[] = "/tmp/qav-file-XXXXXX";
    // mkdtemp writes the final name over the X's, so the template has to be a writable array.
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/page.html";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("<title>x</title>", f);
    std::fclose(f);

    // Both spellings must reach the same file: an address without a host also opens a local file
    // when it exists.
    for (std::string address : {"file://" + host + path, "file:" + path}) {
        int format = 0;
        const HTLoadResult opened =
            HTFile_open(address.c_str(), &format, nullptr, protocol_test::FTP_PORT);
        ASSERT_EQ(opened.kind, HTLoad::Descriptor) << address;
        const int fd = opened.descriptor;
        EXPECT_GE(fd, 0) << address;
        EXPECT_EQ(format, 4) << address;
        char buffer[32] = {};
        // The text is 7 + 1 + 8 = 16 bytes, as fputs writes no NUL. The larger buffer would reveal
        // extra bytes.
        EXPECT_EQ(read(fd, buffer, sizeof buffer), 16);
        // The descriptor belongs to the caller, who has to close it.
        close(fd);
    }
    std::remove(path.c_str());
    rmdir(dir);
}

TEST_F(FileTest, MissingFileOfThisHostIsReportedAndOthersGoToTheFtpClient) {
    std::string local = "file://" + host + "/no/such/dir/missing.txt";
    int format = 0;
    HTLoadResult result;
    EXPECT_EQ(qav_test::capturedStdout([&] {
                  result = HTFile_open(local.c_str(), &format, nullptr, protocol_test::FTP_PORT);
              }),
              "Can't open `/no/such/dir/missing.txt', errno=2\n");
    EXPECT_EQ(result, protocol_test::failed(HTLoadFailure::System, ENOENT));
    // The format is stored even though the open failed: 1, from ".txt".
    EXPECT_EQ(format, 1);

    // No host, or another host: the FTP client takes over and fails without
    // a message (no such host: the lookup is made to fail, so that no name
    // server is asked); the format is stored all the same.
    HTSocket_injectFailure(HTSocketCall::Gethostbyname, 0, 0, -1);
    protocol_test::SocketCalls calls;
    for (const char* address : {"file:/no/such/missing.html", "file://otherhost/pub/b.rtf"}) {
        // Cleared on each pass so that a format left by the previous address cannot satisfy the
        // check.
        format = 0;
        EXPECT_EQ(qav_test::capturedStdout([&] {
                      result = HTFile_open(address, &format, nullptr, protocol_test::FTP_PORT);
                  }),
                  "")
            << address;
        EXPECT_EQ(result, protocol_test::failed(HTLoadFailure::HostNotFound)) << address;
        EXPECT_EQ(format, std::string(address).ends_with(".rtf") ? 3 : 4) << address;
    }
    // Two addresses fail but only one lookup is made, since only the second names a host.
    EXPECT_EQ(calls(HTSocketCall::Gethostbyname), 1);
    // The fixture does not clear injected failures itself, so this one could otherwise reach later
    // tests.
    HTSocket_clearFailures();
}

// A directory opens but cannot be read: it is refused as a file that cannot
// be opened, with the error of a directory, and no descriptor is left open.
TEST_F(FileTest, DirectoryIsRefusedAsAFileThatCannotBeOpened) {
    char pattern[] = "/tmp/qav-dir-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string address = "file://" + host + pattern;
    int format = 0;
    // dup returns the lowest free descriptor, so this notes which number is next. If it is 5 and
    // the open leaked a descriptor, the second dup would give 6.
    int before = dup(0);
    close(before);
    testing::internal::CaptureStdout();
    HTLoadResult result = HTFile_open(address.c_str(), &format, nullptr, protocol_test::FTP_PORT);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Can't open `" + std::string(pattern) + "', errno=21\n");
    EXPECT_EQ(result, protocol_test::failed(HTLoadFailure::System, EISDIR));
    // Taken only after the capture has ended, because capturing holds a descriptor of its own.
    int after = dup(0);
    EXPECT_EQ(after, before) << "the directory's descriptor was closed";
    close(after);
    rmdir(pattern);
}

TEST_F(FileTest, OpenTracesTheLocalNameAndItsResult) {
    trace_on = TRUE;
    std::string address = "file://" + host + "/no/such/x";
    int format = 0;
    // The first two lines appear only when tracing; the last is the ordinary error message.
    EXPECT_EQ(qav_test::capturedStdout(
                  [&] { HTFile_open(address.c_str(), &format, nullptr, protocol_test::FTP_PORT); }),
              "Node `" + address + "' means path `/no/such/x'\n" +
                  "HTAccess: Opening `/no/such/x' gives -1\n" +
                  "Can't open `/no/such/x', errno=2\n");
}

// Unlike the format lookup, this one ignores case: "PICTURE.PNG" is found, whereas "/docs/a.HTML"
// has no known format. Only the last suffix counts, so ".tar.gz" is gzip and "archive.zip.txt" is
// text, reported as a null pointer.
TEST(HTFileForeignType, SuffixesOfFilesThatAreNotText) {
    EXPECT_STREQ(HTFile_foreignTypeOf("/pub/picture.png"), "image/png");
    EXPECT_STREQ(HTFile_foreignTypeOf("PICTURE.PNG"), "image/png");
    EXPECT_STREQ(HTFile_foreignTypeOf("/a/b.tar.gz"), "application/gzip");
    EXPECT_STREQ(HTFile_foreignTypeOf("x.pdf"), "application/pdf");
    // Text, and names that say nothing, are read as text as ever.
    for (const char* name : {"page.html", "notes.txt", "README", "doc.rtf", "/dir.png/file",
                             "archive.zip.txt", "x.", ".png.d/"})
        EXPECT_EQ(HTFile_foreignTypeOf(name), nullptr) << name;
}

} // namespace
