/*
 * Sets NNTPSERVER, calls HTSettings_reset and compares NEWS_HOST: an unset or empty variable gives
 * "news", another value is taken whole, including what follows a colon.
 */
#include "HTSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(HTSettingsTest, NewsHostComesFromNntpServer) {
    const struct {
        const char* variable; // null: unset
        const char* host;
    } cases[] = {
        {nullptr, "news"},
        {"", "news"},
        {"nntp.example", "nntp.example"},
        {"127.0.0.110:1190", "127.0.0.110:1190"},
    };
    for (const auto& c : cases) {
        if (c.variable)
            setenv("NNTPSERVER", c.variable, 1);
        else
            unsetenv("NNTPSERVER");
        HTSettings_reset();
        EXPECT_EQ(std::string(NEWS_HOST), c.host) << (c.variable ? c.variable : "(unset)");
    }
    // The value is kept: changing the environment later leaves it alone.
    setenv("NNTPSERVER", "first", 1);
    HTSettings_reset();
    setenv("NNTPSERVER", "second-and-much-longer-than-the-first", 1);
    EXPECT_EQ(std::string(NEWS_HOST), "first");
    unsetenv("NNTPSERVER");
    // Resets once more after the variable is gone, so that "first" does not stay in NEWS_HOST for
    // later tests in this process.
    HTSettings_reset();
}

} // namespace
