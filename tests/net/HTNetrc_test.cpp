#include "HTNetrc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A home directory of the test's own, with a ~/.netrc of the given text and
// mode; HOME names it while the object lives.
class Home {
  public:
    Home() {
        // A writable array, because mkdtemp replaces the X characters in place.
        char name[] = "/tmp/qav-netrc-XXXXXX";
        dir_ = ::mkdtemp(name);
        const char* old = std::getenv("HOME");
        // Copied at once, since the setenv below may invalidate the pointer from getenv.
        oldHome_ = old ? old : "";
        ::setenv("HOME", dir_.c_str(), 1);
    }
    // The file goes first, as rmdir removes only an empty directory. If no file was written, the
    // unlink simply fails and nothing depends on it.
    ~Home() {
        ::unlink(path().c_str());
        ::rmdir(dir_.c_str());
        ::setenv("HOME", oldHome_.c_str(), 1);
    }
    std::string path() const { return dir_ + "/.netrc"; }
    // The old file is removed first, because one left with mode 0400 could not be opened for
    // writing by an ordinary user.
    void write(const std::string& text, mode_t mode = 0600) {
        ::unlink(path().c_str());
        // The temporary stream closes at the end of this statement, so the text is on file before
        // the mode is changed.
        std::ofstream(path()) << text;
        ::chmod(path().c_str(), mode);
    }

  private:
    std::string dir_;
    std::string oldHome_;
};

struct Lookup {
    HTNetrcResult result;
    HTNetrcLogin login;
    std::string why;
};

// Starts from an empty login and reason on each call, so nothing from an earlier lookup can show
// up in the result.
Lookup lookup(const char* host) {
    Lookup l;
    l.result = HTNetrc_lookup(host, &l.login, &l.why);
    return l;
}

TEST(HTNetrcTest, EntriesAreFoundByHost) {
    Home home;
    // Host names match without regard to case, and the first of two entries for a host wins. The
    // macro runs up to the blank line, so the machine line inside it is no entry and inside.macro
    // gets the default login. In quotes a space is kept and a backslash before a quote gives the
    // quote itself.
    home.write("# logins\n"
               "machine news.example.org login reader password s3cret\n"
               "machine NEWS.Other.test\n"
               "  login \"two words\"\n"
               "  password \"quo\\\"ted\"\n"
               "macdef init\n"
               "machine inside.macro login no password no\n"
               "\n"
               "machine news.example.org login second password never\n"
               "default login anonymous password guest@\n");
    struct Case {
        const char* host;
        HTNetrcResult result;
        const char* user;
        const char* password;
    };
    const Case cases[] = {
        {"news.example.org", HTNetrcResult::Found, "reader", "s3cret"},
        {"news.other.test", HTNetrcResult::Found, "two words", "quo\"ted"},
        {"inside.macro", HTNetrcResult::Found, "anonymous", "guest@"},
        {"unknown.test", HTNetrcResult::Found, "anonymous", "guest@"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        const Lookup l = lookup(c.host);
        EXPECT_EQ(l.result, c.result);
        EXPECT_EQ(l.login.user, c.user);
        EXPECT_EQ(l.login.password, c.password);
    }
}

TEST(HTNetrcTest, NoFileOrNoEntryFindsNothing) {
    Home home;
    // No file has been written yet, so this is the missing-file case.
    EXPECT_EQ(lookup("news.example.org").result, HTNetrcResult::NotFound);
    home.write("machine a.test login x password y\n");
    EXPECT_EQ(lookup("b.test").result, HTNetrcResult::NotFound);
    // An entry that matches the host but has no login counts as not found.
    home.write("machine b.test password only\n");
    EXPECT_EQ(lookup("b.test").result, HTNetrcResult::NotFound);
}

// A file others may read is not used, and the reason never shows the
// password.
TEST(HTNetrcTest, FileReadableByOthersIsNotUsed) {
    Home home;
    // Readable by group and others, by group alone, and by others alone; each one is enough to
    // refuse the file.
    for (mode_t mode : {0644, 0640, 0604}) {
        SCOPED_TRACE(mode);
        home.write("machine a.test login x password topsecret\n", mode);
        const Lookup l = lookup("a.test");
        EXPECT_EQ(l.result, HTNetrcResult::Unsafe);
        EXPECT_EQ(l.why, "~/.netrc may be read by group or others (chmod 600 ~/.netrc); not used.");
        EXPECT_TRUE(l.login.password.empty());
    }
    // Owner write permission is not required; only access by group or others matters.
    home.write("machine a.test login x password topsecret\n", 0400);
    EXPECT_EQ(lookup("a.test").result, HTNetrcResult::Found);
}

TEST(HTNetrcTest, ControlBytesOrAnOversizedFileAreRefused) {
    Home home;
    // The file holds a backslash followed by a real line feed inside the quoted password, and that
    // control byte makes the file unusable.
    home.write("machine a.test login x password \"two\\\nlines\"\n");
    const Lookup l = lookup("a.test");
    EXPECT_EQ(l.result, HTNetrcResult::Unusable);
    // The reason must not repeat any of the password.
    EXPECT_EQ(l.why.find("two"), std::string::npos);
    // Spaces are harmless in themselves and the entry after them is valid, so only the size can
    // cause the refusal. It also shows that an oversized file is not cut and searched in part.
    home.write(std::string(HTNETRC_MAX_SIZE + 1, ' ') + "machine a.test login x password y\n");
    EXPECT_EQ(lookup("a.test").result, HTNetrcResult::Unusable);
}

} // namespace

TEST(HTNetrcTest, LoginForAServerSaysWhyNoneIsSent) {
    Home home;
    home.write("machine a.test login x password topsecret\n");
    HTNetrcLogin login;
    std::string refusal;
    EXPECT_TRUE(HTNetrc_loginFor("a.test", &login, &refusal));
    EXPECT_EQ((std::pair{login.user, login.password}),
              (std::pair{std::string("x"), std::string("topsecret")}));
    EXPECT_FALSE(HTNetrc_loginFor("b.test", &login, &refusal));
    EXPECT_EQ(refusal, ", and ~/.netrc has none for b.test.");
    home.write("machine a.test login x password topsecret\n", 0644);
    EXPECT_FALSE(HTNetrc_loginFor("a.test", &login, &refusal));
    EXPECT_EQ(refusal, "; ~/.netrc may be read by group or others (chmod 600 ~/.netrc); not used.");
}
