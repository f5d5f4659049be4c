/*
 * Checks the handling of mailcap entries in the order they are used: parsing the text, matching a
 * type, turning the command into a shell script, naming the file for the viewer, and finding the
 * entry for a type. All but the last work on strings alone; the last writes mailcap files to a
 * temporary directory and points HOME and MAILCAPS at them.
 */
#include "HTMailcap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// For tests that look only at the type or the file name; the command is a mere filler.
HTMailcapEntry entry(const char* type) {
    HTMailcapEntry made;
    made.type = type;
    made.command = "x";
    return made;
}

TEST(HTMailcapParse, FieldsFlagsCommentsAndContinuations) {
    const auto entries =
        HTMailcap_parse("# a comment\n"
                        "\n"
                        "image/png; display %s; test=test -n \"$DISPLAY\"\n"
                        "IMAGE; xv %s\n"
                        "text/x-a; a \\; b \\\\ c \\%; copiousoutput ; nametemplate=%s.a\n"
                        "application/pdf; pdftotext %s - \\\n"
                        "   ; copiousoutput\n"
                        "video/mp4; mpv %s;needsterminal\r\n"
                        "broken\n");
    // Comment, empty line and "broken", which has no command, yield nothing, and the continued
    // line joins the one before. The entries are indexed below, so a wrong count must stop the
    // test.
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].type, "image/png");
    EXPECT_EQ(entries[0].command, "display %s");
    EXPECT_EQ(entries[0].test, "test -n \"$DISPLAY\"");
    EXPECT_EQ(entries[1].type, "image/*"); // a major type alone stands for all its subtypes
    // Backslashes are taken off, but an escaped percent sign becomes %%, which the command step
    // later turns into a plain one.
    EXPECT_EQ(entries[2].command, "a ; b \\ c %%");
    EXPECT_TRUE(entries[2].copiousOutput);
    EXPECT_EQ(entries[2].nameTemplate, "%s.a");
    EXPECT_EQ(entries[3].command, "pdftotext %s -");
    EXPECT_TRUE(entries[3].copiousOutput);
    // The line ends in a carriage return and newline; the flag is recognised only if the former is
    // dropped.
    EXPECT_TRUE(entries[4].needsTerminal);
    EXPECT_FALSE(entries[4].copiousOutput);
}

TEST(HTMailcapMatches, ExactTypesAndWildcards) {
    const HTMailcapEntry png = entry("image/png");
    const HTMailcapEntry images = entry("image/*");
    EXPECT_TRUE(HTMailcap_matches(png, "image/png"));
    EXPECT_TRUE(HTMailcap_matches(png, "IMAGE/PNG"));
    EXPECT_FALSE(HTMailcap_matches(png, "image/pngx"));
    EXPECT_TRUE(HTMailcap_matches(images, "image/gif"));
    // The slash is part of the comparison, so "image" does not match as a mere prefix.
    EXPECT_FALSE(HTMailcap_matches(images, "imagex/gif"));
    EXPECT_FALSE(HTMailcap_matches(images, "application/pdf"));
}

TEST(HTMailcapCommand, TheFileAndTypeAreParametersWhereverTheyStand) {
    struct Case {
        const char* command;
        const char* script;
    };
    // The script names $1 and $2 and never contains the file name itself. Unquoted, %s becomes
    // "$1" in double quotes; inside double quotes the bare $1 suffices; inside single quotes,
    // where the shell expands nothing, they are closed before it and reopened after.
    const Case cases[] = {
        {"view %s", "view \"$1\""},
        {"view '%s' as %t", "view ''\"$1\"'' as \"$2\""},
        {"view \"%s\" 100%%", "view \"$1\" 100%"},
        {"a '\"%s' \\'%s", "a '\"'\"$1\"'' \\'\"$1\""}, // a quote inside the other, an escaped one
        {"view%{charset} %x", "view %x"},
        {"view", "view"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HTMailcap_command(c.command), c.script) << c.command;
    EXPECT_FALSE(HTMailcap_command("view '%s"));       // a quote never closed
    EXPECT_FALSE(HTMailcap_command("view %{charset")); // nor a parameter's brace
    // The second "sh" becomes $0, which makes the file $1 and the type $2.
    EXPECT_EQ(HTMailcap_arguments("s", "/tmp/f", "image/png"),
              (std::vector<std::string>{"sh", "-c", "s", "sh", "/tmp/f", "image/png"}));
    EXPECT_TRUE(HTMailcap_takesFile("view %s"));
    // The %% is a literal percent sign, so the s after it is ordinary text.
    EXPECT_FALSE(HTMailcap_takesFile("view 100%%s"));
    EXPECT_FALSE(HTMailcap_takesFile("view"));
}

TEST(HTMailcapFileName, FromTheTemplateOrTheSuffix) {
    const HTMailcapEntry plain = entry("image/png");
    EXPECT_EQ(HTMailcap_fileName(plain, "/tmp/d", ".png"), "/tmp/d/document.png");
    // A suffix with a shell character is left out altogether, not shortened.
    EXPECT_EQ(HTMailcap_fileName(plain, "/tmp/d", ".p;ng"), "/tmp/d/document");
    EXPECT_EQ(HTMailcap_fileName(plain, "/tmp/d", ""), "/tmp/d/document");
    HTMailcapEntry named = plain;
    named.nameTemplate = "%s.jpg";
    EXPECT_EQ(HTMailcap_fileName(named, "/tmp/d", ".png"), "/tmp/d/document.jpg");
    // This template would lead out of the directory, so it is ignored and the suffix is used.
    named.nameTemplate = "../%s";
    EXPECT_EQ(HTMailcap_fileName(named, "/tmp/d", ".png"), "/tmp/d/document.png");
}

TEST(HTMailcapFind, TheUsersFileFirstAndTestsThatMustPass) {
    char dir[] = "/tmp/qav-mailcap-test-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    const std::string home = dir;
    // The first entry fits the type but its test fails, so the search goes on to the second, whose
    // test receives the type through %t.
    std::ofstream(home + "/.mailcap") << "image/png; never; test=false\n"
                                         "image/png; mine %s; test=test %t = image/png\n";
    std::ofstream(home + "/system") << "image/png; system %s\naudio/*; play %s\n";
    ::setenv("HOME", dir, 1);
    ::setenv("MAILCAPS", (home + "/.mailcap:" + home + "/system").c_str(), 1);
    EXPECT_EQ(HTMailcap_find("image/png")->command, "mine %s");
    EXPECT_EQ(HTMailcap_find("audio/ogg")->command, "play %s");
    EXPECT_FALSE(HTMailcap_find("video/mp4"));
    ::unsetenv("MAILCAPS");
    EXPECT_EQ(HTMailcap_files().front(), home + "/.mailcap");
    EXPECT_EQ(HTMailcap_files().back(), "/etc/mailcap");
    // Both files have to go first, since rmdir removes only an empty directory.
    std::remove((home + "/.mailcap").c_str());
    std::remove((home + "/system").c_str());
    ::rmdir(dir);
}

} // namespace
