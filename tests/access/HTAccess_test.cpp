/*
 * Loads documents through the access functions and checks what a load leaves behind: the current
 * address, the access log, the text kept by the anchor, and what is printed. The documents are
 * real files in a temporary directory made for each test, addressed as file URLs on this host. A
 * test usually loads one document first, because a failed load returns only when a document is
 * already shown; otherwise it ends the program, and such cases run as death tests. Standard output
 * is captured around the loads.
 */
#include "HTAccess.h"
#include "HTAnchor.h"
#include "HTSettings.h"
#include "HTSocket.h"
#include "HTTCP.h"
#include "HText.h"

#include "QavTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Settings, texts in memory and the log stream are globals shared by the whole test program, so
// they are reset both before and after a test; otherwise a document left by one test would count
// as already shown in the next.
class AccessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        HTSettings_reset();
        HText_freeAll();
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/qav-access-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        logPath = dir + "/log";
        access_log = std::fopen(logPath.c_str(), "a");
        ASSERT_NE(access_log, nullptr);
        host = HTTCP_hostName();
    }
    // GoogleTest runs this even when an assertion in SetUp failed, hence the check for a log that
    // could not be opened.
    void TearDown() override {
        if (access_log) std::fclose(access_log);
        HText_freeAll();
        HTSettings_reset();
        std::string command = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    // Writes a file under the test directory and returns its file address.
    std::string document(const std::string& name, const std::string& content) {
        std::string path = dir + "/" + name;
        // The temporary stream is closed at the end of the statement, so the content is in the
        // file before the address is handed out. The directory must exist already, since a stream
        // creates none.
        std::ofstream(path) << content;
        return "file://" + host + path;
    }

    // The fields after the date of every log line.
    std::vector<std::string> logLines() {
        // The file is read back through a second stream, which would miss lines still in the
        // buffer of access_log.
        std::fflush(access_log);
        std::ifstream in(logPath);
        std::vector<std::string> lines;
        // A date such as "Thu Jan  1 00:00:00 1970" has 24 characters and a blank follows, so the
        // fields start at 25. A line shorter than that makes substr throw.
        for (std::string line; std::getline(in, line);)
            lines.push_back(line.substr(25));
        return lines;
    }

    std::string currentAddress() { return HTAnchor_address(HText_currentAnchor).value_or(""); }

    std::string dir, logPath, host;
};

// Memory holds two documents here: a and b fit, and c pushes out a. The log tells a fetch from a
// redisplay, as only a fetch adds a line.
TEST_F(AccessTest, DocumentInMemoryIsShownAgainUntilAThirdOneFreesIt) {
    std::string a = document("a.txt", "A\n"), b = document("b.txt", "B\n"),
                c = document("c.txt", "C\n");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(HTAccess_loadAddress(a.c_str()));
    ASSERT_TRUE(HTAccess_loadAddress(b.c_str()));
    // Tracing is on for this one load only, so the captured text is exactly its message.
    trace_on = TRUE;
    EXPECT_EQ(qav_test::capturedStderr([&] { EXPECT_TRUE(HTAccess_loadAddress(a.c_str())); }),
              "HTBrowse: Document already in memory.\n");
    trace_on = FALSE;
    EXPECT_EQ(currentAddress(), a);
    EXPECT_EQ(logLines(), (std::vector<std::string>{"local GET " + a, "local GET " + b}));

    // The anchor outlives its text, so it can be asked after the next load whether the text is
    // still there.
    HTParentAnchor* first = HTAnchor_parentOf(HTAnchor_forAddress(a.c_str()));
    EXPECT_TRUE(HTAccess_loadAddress(c.c_str()));
    // Having just been shown again does not save a: it is freed although b was displayed less
    // recently.
    EXPECT_EQ(HTAnchor_text(first), nullptr);
    EXPECT_TRUE(HTAccess_loadAddress(a.c_str()));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(logLines(), (std::vector<std::string>{"local GET " + a, "local GET " + b,
                                                    "local GET " + c, "local GET " + a}));
}

TEST_F(AccessTest, SearchReplacesTheEarlierSearchAndEscapesTheKeywords) {
    // The files carry the query in their names, escapes included, so a search succeeds only if it
    // builds exactly the expected address.
    std::string start = document("idx?old", "index\n");
    document("idx?two++words", "found\n");
    document("idx?a+b%0Dc", "found\n");
    document("idx?c%23+tutorial", "found\n");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(HTAccess_loadAddress(start.c_str()));

    // Blanks at both ends and the newline are dropped, while each inner blank becomes its own plus
    // sign: two blanks give "two++words". The query "old" is replaced, not extended.
    char keywords[] = " two  words \n";
    EXPECT_TRUE(HTAccess_search(keywords));
    EXPECT_EQ(currentAddress(), "file://" + host + dir + "/idx?two++words");

    // A tab counts as a blank and gives a plus sign, but a carriage return inside the keywords is
    // escaped as %0D.
    char controls[] = "a\tb\rc";
    EXPECT_TRUE(HTAccess_search(controls));
    EXPECT_EQ(currentAddress(), "file://" + host + dir + "/idx?a+b%0Dc");

    // Left as it is, the # would begin a fragment and cut the query off after "c".
    char hash[] = "c# tutorial";
    EXPECT_TRUE(HTAccess_search(hash));
    EXPECT_EQ(currentAddress(), "file://" + host + dir + "/idx?c%23+tutorial");
    testing::internal::GetCapturedStdout();
}

TEST_F(AccessTest, RelativeNameIsComposedAgainstTheCurrentDocument) {
    std::string start = document("start.txt", "start\n");
    mkdir((dir + "/sub").c_str(), 0700);
    std::string other = document("sub/other.txt", "other\n");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(HTAccess_loadAddress(start.c_str()));
    // The directory sub/x does not exist, so "x/.." has to be removed from the address itself
    // before the file is opened. The surrounding white space goes too, and the fragment is not
    // part of the document's address.
    EXPECT_TRUE(HTAccess_loadRelative("  sub/x/../other.txt#part\t"));
    EXPECT_EQ(currentAddress(), other);
    // The base is now sub/other.txt and no longer start.txt, so the name is looked for in sub, as
    // the expected message shows.
    EXPECT_FALSE(HTAccess_loadRelative("missing.txt"));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(currentAddress(), other); // a failure leaves the document
    std::string missing = "file://" + host + dir + "/sub/missing.txt";
    EXPECT_NE(out.find("\nQAV: Can't access `" + missing + "'\n"), std::string::npos) << out;
    EXPECT_EQ(logLines().back(), "local FAIL " + missing);
}

TEST_F(AccessTest, ControlCharactersOfAnAddressCannotForgeALogLine) {
    std::string a = document("a.txt", "A\n");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(HTAccess_loadAddress(a.c_str()));
    // The part after the newline has the shape of a complete log line. Written raw, it would come
    // back from logLines as an entry of its own; escaped, it stays within the one FAIL line.
    std::string forged = a + "\nThu Jan  1 00:00:00 1970 local GET x\r";
    EXPECT_FALSE(HTAccess_loadAddress(forged.c_str()));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(logLines(), (std::vector<std::string>{
                              "local GET " + a,
                              "local FAIL " + a + "%0AThu Jan  1 00:00:00 1970 local GET x%0D"}));
}

TEST_F(AccessTest, LoadAnchorLoadsTheParentOnlyWhenItIsNotCurrent) {
    std::string a = document("a.txt", "A\n");
    EXPECT_FALSE(HTAccess_loadAnchor(nullptr));
    testing::internal::CaptureStdout();
    // The anchor stands for a place inside the document. What is loaded, logged and current is its
    // parent, without "#here".
    HTAnchor* child = HTAnchor_forAddress((a + "#here").c_str());
    EXPECT_TRUE(HTAccess_loadAnchor(child));
    EXPECT_EQ(currentAddress(), a);
    EXPECT_TRUE(HTAccess_loadAnchor(child)); // current already: nothing fetched
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(logLines(), (std::vector<std::string>{"local GET " + a}));
}

TEST_F(AccessTest, AddressWithoutSchemeIsMappedUnderHome) {
    const char* savedHome = std::getenv("HOME");
    // Copied, because the string getenv points to may not survive the setenv below.
    std::optional<std::string> saved =
        savedHome ? std::optional<std::string>(savedHome) : std::nullopt;
    setenv("HOME", dir.c_str(), 1);
    // The process number keeps the name from matching a real file in /tmp, so the text can only
    // come from the copy under HOME.
    std::string name = "/tmp/qav-unmapped-" + std::to_string(getpid()) + ".txt";
    std::string command = "mkdir -p '" + dir + "/QAV/tmp'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ofstream(dir + "/QAV///" + name) << "mapped\n";

    qav_test::capturedStdout([&] { EXPECT_TRUE(HTAccess_loadAddress(name.c_str())); });
    EXPECT_EQ(currentAddress(), name);
    EXPECT_EQ(HText_current->lineCount, 3); // "", "mapped", "": the mapped file was read
    if (saved)
        setenv("HOME", saved->c_str(), 1);
    else
        unsetenv("HOME");
}

// A load the user interrupts is a failed load: what was built of its
// document is dropped, the document shown before is current again, and the
// log says FAIL. Without a document before, it ends the run as any failure.
TEST_F(AccessTest, InterruptedLoadFailsAndLeavesTheDocumentShownBefore) {
    std::string a = document("a.txt", "A\n"), b = document("b.txt", "B\n");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(HTAccess_loadAddress(a.c_str()));
    HText* shown = HText_current;
    // Requested ahead of the load, which therefore meets the interrupt already pending.
    HTSocket_requestInterrupt();
    EXPECT_FALSE(HTAccess_loadAddress(b.c_str()));
    HTSocket_clearInterrupt();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(HText_current, shown);
    EXPECT_EQ(currentAddress(), a);
    EXPECT_EQ(HTAnchor_text(HTAnchor_parentOf(HTAnchor_forAddress(b.c_str()))), nullptr);
    EXPECT_NE(out.find("\nQAV: Can't access `" + b + "'\n"), std::string::npos) << out;
    EXPECT_EQ(logLines(), (std::vector<std::string>{"local GET " + a, "local FAIL " + b}));

    testing::internal::CaptureStdout();
    EXPECT_TRUE(HTAccess_loadAddress(b.c_str())); // nothing is left of the interruption
    testing::internal::GetCapturedStdout();
    // With no text left, the next failure has no document to return to and must exit. The request
    // is made in the death test's child process and so does not reach this one.
    HText_freeAll();
    EXPECT_EXIT(
        {
            HTSocket_requestInterrupt();
            HTAccess_loadAddress(a.c_str());
        },
        testing::ExitedWithCode(2), "");
}

TEST_F(AccessTest, FailureBeforeAnyDocumentEndsTheProgramWithStatusTwo) {
    EXPECT_EXIT(HTAccess_loadAddress("foo://x/y"), testing::ExitedWithCode(2), "");
    EXPECT_EXIT(HTAccess_loadAddress(("file://" + host + dir + "/none").c_str()),
                testing::ExitedWithCode(2), "");
}

TEST_F(AccessTest, TheFailureReportEndsTheProgramOnlyBeforeAnyDocument) {
    // Should the report return, exit(0) gives the wrong status and the test fails.
    EXPECT_EXIT(
        {
            HTAccess_reportFailure("x:y");
            std::exit(0);
        },
        testing::ExitedWithCode(ACCESS_FAILURE_STATUS), "");
    std::string a = document("a.txt", "A\n");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(HTAccess_loadAddress(a.c_str()));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(qav_test::capturedStdout([&] { EXPECT_EQ(HTAccess_reportFailure("x:y"), FALSE); }),
              "\nQAV: Can't access `x:y'\n");
    EXPECT_EQ(currentAddress(), a);
}

// The user ends at the @ and the port follows the last colon, except that colons within brackets
// belong to an IPv6 address: "[::1]" has no port.
TEST_F(AccessTest, LoginAdviceNamesHostPortAndUser) {
    struct Case {
        std::string hostText, expected;
    } cases[] = {
        {"guest@hostA:23", "\nTo access the information you must telnet to hostA (port 23) "
                           "logging in with username guest.\n"},
        {"hostA", "\nTo access the information you must telnet to hostA.\n"},
        {"me@hostA", "\nTo access the information you must telnet to hostA logging in with "
                     "username me.\n"},
        {"[2001:db8::1]:23", "\nTo access the information you must telnet to [2001:db8::1] "
                             "(port 23).\n"},
        {"me@[::1]", "\nTo access the information you must telnet to [::1] logging in with "
                     "username me.\n"},
    };
    for (Case& c : cases) {
        EXPECT_EQ(qav_test::capturedStderr(
                      [&] { EXPECT_EQ(HTAccess_adviseLogin("telnet", c.hostText.data()), -1); }),
                  "Sorry, this browser was compiled without the telnet access option.\n" +
                      c.expected);
    }
}

} // namespace
