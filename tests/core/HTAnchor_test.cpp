#include "HTAnchor.h"
#include "HTAtom.h"
#include "HTSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

// Anchors live for the whole run, so every test uses addresses of its own.

namespace {

HTParentAnchor* parentFor(const char* address) {
    HTAnchor* a = HTAnchor_forAddress(address);
    EXPECT_TRUE(HTAnchor_isParent(a)) << address;
    return HTAnchor_parentOf(a);
}

std::string addressOf(const HTAnchor* a) {
    return HTAnchor_address(a).value_or("(null)");
}

// One trace line as printf writes it.
template <typename... Args> std::string line(const char* fmt, Args... args) {
    char buffer[512];
    snprintf(buffer, sizeof buffer, fmt, args...);
    return buffer;
}

const void* id(const HTAnchor* a) {
    return a;
}

class HTAnchorTest : public ::testing::Test {
  protected:
    void TearDown() override { HTSettings_reset(); }
};

// Only the scheme and the host name are compared without regard to case;
// a path, a user name or a group is whatever its server makes of it.
TEST_F(HTAnchorTest, AddressesCompareExactlyButForSchemeAndHostName) {
    HTAnchor* first = HTAnchor_forAddress("HTTP://HostA/Doc");
    ASSERT_TRUE(HTAnchor_isParent(first));
    for (const char* same : {"http://hosta/Doc", "HTTP://HOSTA/Doc", "hTtP://hOsTa/Doc"})
        EXPECT_EQ(HTAnchor_forAddress(same), first) << same;
    EXPECT_EQ(static_cast<HTParentAnchor*>(first)->address, "HTTP://HostA/Doc");
    EXPECT_EQ(addressOf(first), "HTTP://HostA/Doc");

    for (const char* other :
         {"http://hosta/doc", "http://hosta/DOC", "http://hosta/Doc/", "http://hosta/Do",
          "http://hosta/Doc ", "http://hosta/Dob", "http://hosta/Do\xe3"})
        EXPECT_NE(HTAnchor_forAddress(other), first) << other;
    EXPECT_NE(HTAnchor_forAddress("[x]"), HTAnchor_forAddress("{x}"));
    EXPECT_NE(HTAnchor_forAddress("file:/tmp/Readme.html"),
              HTAnchor_forAddress("file:/tmp/readme.html"));

    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"FILE://Host/dir/Readme.html", "file://host/dir/Readme.html", true},
        {"file://host/dir/Readme.html", "file://host/dir/readme.html", false},
        {"ftp://User@Host.Example:21/Pub", "FTP://User@host.example:21/Pub", true},
        {"ftp://User@host/x", "ftp://user@host/x", false}, // the user name is exact
        {"gopher://Host:70/1/Menu", "gopher://host:70/1/Menu", true},
        {"gopher://host:70/1/Menu", "gopher://host:70/1/menu", false},
        {"NEWS:alt.Test", "news:alt.Test", true},
        {"news:alt.Test", "news:alt.test", false},
        {"http://Host#Top", "http://host#Top", true}, // a host that ends at the "#"
        {"http://host/a#", "http://host/A#", false},
        {"a:b://Host/x", "A:b://host/x", true}, // the host follows the last colon
        {"//Host/x", "//host/x", true},         // no scheme, a host
        {"x/Host", "x/host", false},            // no host: all path
    };
    for (const Case& k : cases) {
        HTAnchor* a = HTAnchor_forAddress(k.a);
        EXPECT_EQ(HTAnchor_forAddress(k.b) == a, k.same) << k.a << " and " << k.b;
        EXPECT_EQ(HTAnchor_forAddress(k.a), a) << k.a; // each still finds its own
    }

    // Schemes and hosts of every length up to a few words find their parent
    // in any case mix, and bytes above 127 are not letters.
    for (std::size_t length = 1; length <= 40; ++length) {
        std::string lower = "scheme://";
        for (std::size_t i = 0; i < length; ++i)
            lower += static_cast<char>(i % 3 == 2 ? '0' + i % 10 : 'a' + i % 26);
        lower += "/Path";
        std::string mixed = lower;
        for (std::size_t i = 0; i + 5 < mixed.size(); i += 2)
            if (mixed[i] >= 'a' && mixed[i] <= 'z') mixed[i] = static_cast<char>(mixed[i] - 32);
        HTAnchor* parent = HTAnchor_forAddress(lower.c_str());
        EXPECT_EQ(HTAnchor_forAddress(mixed.c_str()), parent) << mixed;
        std::string path = lower;
        path[path.size() - 4] = 'A';
        EXPECT_NE(HTAnchor_forAddress(path.c_str()), parent) << path;
        std::string high = lower;
        high[high.size() - 6] = static_cast<char>(high[high.size() - 6] | 0x80);
        EXPECT_NE(HTAnchor_forAddress(high.c_str()), parent) << length;
    }
    EXPECT_NE(HTAnchor_forAddress("news:\xe1"), HTAnchor_forAddress("news:\xc1"));
}

TEST_F(HTAnchorTest, AnchorPartGivesChildOfTheDocument) {
    HTAnchor* child = HTAnchor_forAddress("http://hostC/page.html#sec");
    ASSERT_FALSE(HTAnchor_isParent(child));
    HTParentAnchor* parent = HTAnchor_parentOf(child);
    EXPECT_EQ(parent, HTAnchor_forAddress("http://hostC/page.html"));
    EXPECT_EQ(HTAnchor_forAddress("http://hostC/page.html#sec"), child);
    EXPECT_EQ(HTAnchor_forAddress("http://hostC/page.html#SEC"), child);
    EXPECT_EQ(HTAnchor_forAddress("HTTP://HOSTC/page.html#Sec"), child);
    EXPECT_NE(HTAnchor_forAddress("http://hostC/PAGE.HTML#sec"), child);
    EXPECT_EQ(addressOf(child), "http://hostC/page.html#sec");
    EXPECT_NE(HTAnchor_forAddress("http://hostC/page.html#other"), child);
    EXPECT_EQ(HTAnchor_findChild(parent, "sec"), child);
}

TEST_F(HTAnchorTest, BareHashIsAParentOfItsOwn) {
    HTAnchor* plain = HTAnchor_forAddress("http://hostD/doc");
    HTAnchor* hashed = HTAnchor_forAddress("http://hostD/doc#");
    ASSERT_TRUE(HTAnchor_isParent(hashed));
    EXPECT_NE(hashed, plain);
    EXPECT_EQ(static_cast<HTParentAnchor*>(hashed)->address, "http://hostD/doc#");
    EXPECT_EQ(HTAnchor_forAddress("HTTP://hostd/doc#"), hashed);
    EXPECT_NE(HTAnchor_forAddress("http://hostD/DOC#"), hashed);
}

TEST_F(HTAnchorTest, FindChildByTag) {
    HTParentAnchor* parent = parentFor("http://hostE/children");
    EXPECT_FALSE(HTAnchor_hasChildren(parent));

    HTChildAnchor* anon1 = HTAnchor_findChild(parent, nullptr);
    HTChildAnchor* anon2 = HTAnchor_findChild(parent, nullptr);
    HTChildAnchor* empty1 = HTAnchor_findChild(parent, "");
    HTChildAnchor* empty2 = HTAnchor_findChild(parent, "");
    HTChildAnchor* named = HTAnchor_findChild(parent, "a");
    EXPECT_EQ(HTAnchor_findChild(parent, "A"), named);
    EXPECT_NE(HTAnchor_findChild(parent, "b"), named);

    const HTChildAnchor* all[] = {anon1, anon2, empty1, empty2, named};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(all[i]->parent, parent);
        for (std::size_t j = i + 1; j < 5; ++j)
            EXPECT_NE(all[i], all[j]) << i << " " << j;
    }
    EXPECT_EQ(anon1->tag, nullptr);
    EXPECT_STREQ(empty1->tag, "");
    EXPECT_STREQ(named->tag, "a");

    EXPECT_TRUE(HTAnchor_hasChildren(parent));
    // The children list runs newest first: b, a, "", "", null, null.
    ASSERT_EQ(HTList_size(parent->children.get()), 6);
    EXPECT_EQ(HTList_itemAt(parent->children.get(), 1), named);
    EXPECT_EQ(HTList_itemAt(parent->children.get(), 5), anon1);

    // The same tag under another parent is another child.
    HTParentAnchor* other = parentFor("http://hostE/other");
    EXPECT_NE(HTAnchor_findChild(other, "a"), named);

    EXPECT_EQ(HTAnchor_findChild(nullptr, "a"), nullptr);
}

// Enough names to make the indexes grow many times: each must still give
// back its own anchor, under any case, and no other.
TEST_F(HTAnchorTest, ManyAnchorsStayFindable) {
    const int count = 3000;
    std::vector<HTAnchor*> docs;
    HTParentAnchor* parent = parentFor("http://hostM/many.html");
    std::vector<HTChildAnchor*> kids;
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        docs.push_back(HTAnchor_forAddress(("http://hostM/doc" + n).c_str()));
        kids.push_back(HTAnchor_findChild(parent, ("name" + n).c_str()));
    }
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        ASSERT_EQ(HTAnchor_forAddress(("HTTP://HOSTM/doc" + n).c_str()), docs[i]) << i;
        ASSERT_EQ(HTAnchor_findChild(parent, ("NAME" + n).c_str()), kids[i]) << i;
        ASSERT_EQ(HTList_itemAt(parent->children.get(), count - 1 - i), kids[i]);
    }
    std::sort(docs.begin(), docs.end());
    EXPECT_EQ(std::unique(docs.begin(), docs.end()), docs.end());
    EXPECT_EQ(HTList_size(parent->children.get()), count);
}

// Tags of every length up to well past two words, each kept as written and
// found again under any case; tags that differ only where a case-blind
// look could blur them ("@" and "`", "[" and "{", a character and the
// padding of a shorter tag) stay apart. Each is asked for right after the
// one before, as a listing does.
TEST_F(HTAnchorTest, TagsOfEveryLengthStayApart) {
    std::vector<std::string> tags;
    std::string grown;
    for (int n = 1; n <= 40; ++n) {
        grown += static_cast<char>('a' + n % 26);
        tags.push_back(grown);
        for (const char last : {'@', '`', '[', '{', ' '})
            tags.push_back(grown.substr(0, n - 1) + last);
    }
    auto upper = [](std::string tag) {
        std::transform(tag.begin(), tag.end(), tag.begin(),
                       [](char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; });
        return tag;
    };
    HTParentAnchor* parent = parentFor("http://hostT/lengths");
    HTParentAnchor* other = parentFor("http://hostT/lengthsother");
    auto child = [&](HTParentAnchor* p, const std::string& tag) {
        return HTAnchor_findChildLinked(p, tag.c_str(), "#x", nullptr);
    };
    std::vector<HTChildAnchor*> made;
    for (const std::string& tag : tags) {
        HTChildAnchor* c = child(parent, tag);
        ASSERT_NE(c, nullptr) << tag;
        EXPECT_STREQ(c->tag, tag.c_str());
        EXPECT_EQ(c->parent, parent);
        EXPECT_EQ(child(parent, tag), c) << tag; // asked again at once
        EXPECT_NE(child(other, tag), c) << tag;
        made.push_back(c);
    }
    std::vector<HTChildAnchor*> distinct = made;
    std::sort(distinct.begin(), distinct.end());
    EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());
    for (std::size_t i = 0; i < tags.size(); ++i)
        EXPECT_EQ(child(parent, upper(tags[i])), made[i]) << tags[i];

    // The lean mode keeps no child of a name, only its tag: an anchor of a
    // name and no reference is numbered exactly when it is in the full mode,
    // for the name in another case, for a look-alike never named (the tags
    // ending in "`" and "{" hash as those ending in "@" and "[", which are
    // named), and in another document.
    auto numbered = [&](const char* address, bool lean) {
        HTAnchor_keepReferencesLean(lean);
        HTParentAnchor* doc = parentFor(address);
        HTParentAnchor* elsewhere = parentFor((std::string(address) + "other").c_str());
        std::vector<bool> result;
        auto nameOnly = [&](HTParentAnchor* p, const std::string& tag) {
            result.push_back(HTAnchor_mainDestination(HTAnchor_findChildLinked(
                                 p, tag.c_str(), nullptr, nullptr)) != nullptr);
        };
        for (std::size_t i = 0; i < tags.size(); i += 6) {
            for (const std::size_t named : {i, i + 1, i + 3}) // letter, "@", "["
                HTAnchor_findChildLinked(doc, tags[named].c_str(), "#x", nullptr);
            for (std::size_t k = i; k < i + 6; ++k) {
                nameOnly(doc, upper(tags[k]));
                nameOnly(elsewhere, tags[k]);
            }
        }
        for (std::size_t i = 0; i < tags.size(); ++i)
            nameOnly(doc, tags[i]);   // all of them once more, at the end
        HTAnchor_rewindChildren(doc); // built again: its references are named anew
        nameOnly(doc, tags[0]);
        HTAnchor_keepReferencesLean(FALSE);
        return result;
    };
    const std::vector<bool> full = numbered("http://hostT/full", false);
    EXPECT_EQ(numbered("http://hostT/lean", true), full);
    EXPECT_EQ(std::count(full.begin(), full.end(), true), 240); // 3 of 6, twice over 40
}

TEST_F(HTAnchorTest, AddressOfAnchors) {
    HTParentAnchor* parent = parentFor("http://hostF/doc.html");
    EXPECT_EQ(addressOf(HTAnchor_findChild(parent, nullptr)), "http://hostF/doc.html");
    EXPECT_EQ(addressOf(HTAnchor_findChild(parent, "")), "http://hostF/doc.html#");
    EXPECT_EQ(addressOf(HTAnchor_findChild(parent, "Top")), "http://hostF/doc.html#Top");
    EXPECT_EQ(addressOf(parent), "http://hostF/doc.html");
    EXPECT_FALSE(HTAnchor_address(nullptr).has_value());
}

TEST_F(HTAnchorTest, SecondLinkGoesToMoreLinks) {
    HTParentAnchor* doc = parentFor("http://hostG/source.html");
    HTChildAnchor* source = HTAnchor_findChild(doc, "ref");
    HTAnchor* first = HTAnchor_forAddress("http://hostG/first.html");
    HTAnchor* second = HTAnchor_forAddress("http://hostG/second.html#part");

    EXPECT_EQ(HTAnchor_mainDestination(source), nullptr);
    EXPECT_EQ(HTAnchor_link(source, first, nullptr), TRUE);
    EXPECT_EQ(source->moreLinks, nullptr) << "created only on the first further link";
    EXPECT_EQ(HTAnchor_link(source, second, nullptr), TRUE);
    EXPECT_EQ(HTAnchor_link(source, first, nullptr), TRUE);

    EXPECT_EQ(HTAnchor_mainDestination(source), first);
    ASSERT_EQ(HTList_size(source->moreLinks.get()), 2);
    EXPECT_EQ(HTList_itemAt(source->moreLinks.get(), 0)->destination, first);
    EXPECT_EQ(HTList_itemAt(source->moreLinks.get(), 1)->destination, second);

    // Linked twice to first: listed twice. A link to a child is recorded in
    // the child's parent.
    HTParentAnchor* firstParent = HTAnchor_parentOf(first);
    ASSERT_EQ(HTList_size(firstParent->linkedFrom.get()), 2);
    EXPECT_EQ(HTList_itemAt(firstParent->linkedFrom.get(), 0), source);
    EXPECT_EQ(HTList_itemAt(firstParent->linkedFrom.get(), 1), source);
    HTParentAnchor* secondParent = HTAnchor_parentOf(second);
    ASSERT_EQ(HTList_size(secondParent->linkedFrom.get()), 1);
    EXPECT_EQ(HTList_itemAt(secondParent->linkedFrom.get(), 0), source);
    EXPECT_EQ(doc->linkedFrom, nullptr);

    EXPECT_EQ(HTAnchor_link(nullptr, first, nullptr), FALSE);
    EXPECT_EQ(HTAnchor_link(source, nullptr, nullptr), FALSE);
    EXPECT_EQ(HTList_size(source->moreLinks.get()), 2);
}

TEST_F(HTAnchorTest, DestinationOfType) {
    HTAtom* next = HTAtom_lookup("next");
    HTAtom* prev = HTAtom_lookup("prev");
    HTAtom* up = HTAtom_lookup("up");
    HTAnchor* source = HTAnchor_forAddress("http://hostH/typed.html");
    HTAnchor* plain = HTAnchor_forAddress("http://hostH/plain.html");
    HTAnchor* n1 = HTAnchor_forAddress("http://hostH/n1.html");
    HTAnchor* p1 = HTAnchor_forAddress("http://hostH/p1.html");
    HTAnchor* n2 = HTAnchor_forAddress("http://hostH/n2.html");
    HTAnchor_link(source, plain, nullptr);
    HTAnchor_link(source, n1, next);
    HTAnchor_link(source, p1, prev);
    HTAnchor_link(source, n2, next);

    struct Case {
        HTAtom* type;
        HTAnchor* destination;
    };
    const Case cases[] = {
        {nullptr, plain}, // the main link's type
        {next, n2},       // the most recent further link of that type
        {prev, p1},
        {up, nullptr},
        {HTAtom_lookup("NEXT"), nullptr}, // types compare by identity
    };
    for (const Case& k : cases)
        EXPECT_EQ(HTAnchor_destinationOfType(source, k.type), k.destination)
            << (k.type ? k.type->name : "(null)");
}

TEST_F(HTAnchorTest, SetMainLinkPromotesAFurtherLink) {
    HTAtom* type = HTAtom_lookup("alternate");
    HTAnchor* source = HTAnchor_forAddress("http://hostI/source.html");
    HTAnchor* a = HTAnchor_forAddress("http://hostI/a.html");
    HTAnchor* b = HTAnchor_forAddress("http://hostI/b.html");
    HTAnchor* c = HTAnchor_forAddress("http://hostI/c.html");
    HTAnchor_link(source, a, nullptr);
    HTAnchor_link(source, b, type);
    HTAnchor_link(source, c, nullptr);
    HTLink* toB = HTList_itemAt(source->moreLinks.get(), 1);
    ASSERT_EQ(toB->destination, b);

    EXPECT_EQ(HTAnchor_setMainLink(source, toB), TRUE);
    EXPECT_EQ(HTAnchor_mainDestination(source), b);
    EXPECT_EQ(source->firstLink.type, type);
    // The former main link is now the newest further link.
    ASSERT_EQ(HTList_size(source->moreLinks.get()), 2);
    HTLink* newest = HTList_itemAt(source->moreLinks.get(), 0);
    EXPECT_EQ(newest->destination, a);
    EXPECT_EQ(newest->type, nullptr);
    EXPECT_EQ(HTList_itemAt(source->moreLinks.get(), 1)->destination, c);
    EXPECT_EQ(HTAnchor_destinationOfType(source, type), b);

    HTLink stranger{a, nullptr};
    EXPECT_EQ(HTAnchor_setMainLink(source, &stranger), FALSE);
    EXPECT_EQ(HTAnchor_setMainLink(source, &source->firstLink), FALSE);
    EXPECT_EQ(HTAnchor_setMainLink(nullptr, newest), FALSE);
    HTAnchor* lonely = HTAnchor_forAddress("http://hostI/lonely.html");
    EXPECT_EQ(HTAnchor_setMainLink(lonely, newest), FALSE);
    EXPECT_EQ(HTAnchor_mainDestination(source), b);
    EXPECT_EQ(HTList_size(source->moreLinks.get()), 2);
}

TEST_F(HTAnchorTest, FindChildLinkedComposesAgainstTheDocument) {
    HTAtom* type = HTAtom_lookup("Help");
    HTParentAnchor* doc = parentFor("http://hostJ/a/b.html");

    struct Case {
        const char* tag;
        const char* reference;
        const char* destination; // null: no link is made
    };
    const Case cases[] = {
        {"up", "../x.html", "http://hostJ/a/../x.html"}, // not simplified
        {nullptr, "c.html", "http://hostJ/a/c.html"},
        {"sec", "d.html#part", "http://hostJ/a/d.html#part"},
        {"abs", "/root.html", "http://hostJ/root.html"},
        {"far", "news:alt.test", "news:alt.test"},
        {"self", "#local", "http://hostJ/a/b.html#local"},
        {"none", nullptr, nullptr},
        {"blank", "", nullptr},
    };
    for (const Case& k : cases) {
        HTChildAnchor* child = HTAnchor_findChildLinked(doc, k.tag, k.reference, type);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(child->parent, doc);
        HTAnchor* dest = HTAnchor_mainDestination(child);
        if (!k.destination) {
            EXPECT_EQ(dest, nullptr) << k.tag;
            continue;
        }
        EXPECT_EQ(dest, HTAnchor_forAddress(k.destination)) << k.reference;
        EXPECT_EQ(addressOf(dest), k.destination);
        EXPECT_EQ(child->firstLink.type, type);
    }
    EXPECT_FALSE(HTAnchor_isParent(HTAnchor_forAddress("http://hostJ/a/d.html#part")));
    EXPECT_EQ(HTAnchor_findChildLinked(nullptr, "t", "x.html", nullptr), nullptr);
}

// A document that came from where a redirect led composes its references
// against that address; once the base is taken away, against its own again.
TEST_F(HTAnchorTest, FindChildLinkedComposesAgainstTheBaseWhenOneIsSet) {
    HTParentAnchor* doc = parentFor("https://hostR/old");
    struct Case {
        const char* base; // null: none
        const char* reference;
        const char* destination;
    };
    const Case cases[] = {
        {"https://hostS/dir/", "c.html", "https://hostS/dir/c.html"},
        {"https://hostS/dir/", "#here", "https://hostS/dir/#here"},
        {nullptr, "c.html", "https://hostR/c.html"},
        {nullptr, "#here", "https://hostR/old#here"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.reference);
        HTAnchor_setBase(doc, k.base);
        HTChildAnchor* child = HTAnchor_findChildLinked(doc, nullptr, k.reference, nullptr);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(addressOf(HTAnchor_mainDestination(child)), k.destination);
    }
    EXPECT_EQ(addressOf(doc), "https://hostR/old");
}

// References in a row to one document, to another, with the case of the
// address changed and with tracing on, each lead to the child of the
// document their address names.
TEST_F(HTAnchorTest, ReferencesInARowLeadToTheirOwnDocuments) {
    HTParentAnchor* doc = parentFor("http://hostQ/list.html");
    const char* const references[] = {"one.html#a", "one.html#b", "two.html#a", "ONE.html#a",
                                      "one.html#a", "two.html#b", "two.html",   "one.html#c",
                                      "two.html",   "two.html",   "two.html#",  "TWO.html",
                                      "one.html#A"};
    for (int traced : {FALSE, TRUE}) {
        trace_on = traced;
        testing::internal::CaptureStdout();
        for (const char* reference : references) {
            HTChildAnchor* child = HTAnchor_findChildLinked(doc, nullptr, reference, nullptr);
            std::string expected = std::string("http://hostQ/") + reference;
            EXPECT_EQ(HTAnchor_mainDestination(child), HTAnchor_forAddress(expected.c_str()))
                << reference;
        }
        std::string out = testing::internal::GetCapturedStdout();
        if (traced) {
            EXPECT_NE(out.find("with address `http://hostQ/one.html' already exists"),
                      std::string::npos);
        }
    }
    trace_on = FALSE;
    EXPECT_EQ(HTAnchor_forAddress("http://hostQ/one.html#a"),
              HTAnchor_forAddress("http://HOSTQ/one.html#A"));
    EXPECT_NE(HTAnchor_parentOf(HTAnchor_forAddress("http://hostQ/one.html#a")),
              HTAnchor_parentOf(HTAnchor_forAddress("http://hostQ/ONE.html#a")));
    // A bare "#" is part of a document's address, and one of the document's
    // own address is inherited by its references.
    EXPECT_NE(HTAnchor_forAddress("http://hostQ/two.html#"),
              HTAnchor_forAddress("http://hostQ/two.html"));
    HTParentAnchor* bare = parentFor("http://hostQ/bare.html#");
    for (const char* reference : {"two.html", "two.html"})
        EXPECT_EQ(
            HTAnchor_mainDestination(HTAnchor_findChildLinked(bare, nullptr, reference, nullptr)),
            HTAnchor_forAddress("http://hostQ/two.html#"));
}

// References of nothing but an anchor part, from two documents in turn, lead
// where the whole composition (taken when tracing) leads.
TEST_F(HTAnchorTest, AnchorPartReferencesLeadWhereComposingLeads) {
    HTParentAnchor* docs[] = {parentFor("http://hostS/list.html"),
                              parentFor("http://hostS/other.html#")};
    const char* const references[] = {"#a", "#b", "#a#x", "#A", "##", "#", "#b", "#c#"};
    std::vector<HTAnchor*> found[2];
    for (int traced : {FALSE, TRUE}) {
        trace_on = traced;
        testing::internal::CaptureStdout();
        for (const char* reference : references)
            for (HTParentAnchor* doc : docs)
                found[traced].push_back(HTAnchor_mainDestination(
                    HTAnchor_findChildLinked(doc, nullptr, reference, nullptr)));
        testing::internal::GetCapturedStdout();
    }
    trace_on = FALSE;
    EXPECT_EQ(found[FALSE], found[TRUE]);
    EXPECT_EQ(addressOf(found[FALSE][0]), "http://hostS/list.html#a");
    EXPECT_EQ(addressOf(found[FALSE][1]), "http://hostS/other.html#a");
    EXPECT_EQ(found[FALSE][4], found[FALSE][0]); // "#a#x" is "#a"
}

TEST_F(HTAnchorTest, DocumentFields) {
    HTParentAnchor* doc = parentFor("http://hostK/fields.html");
    EXPECT_EQ(HTAnchor_title(doc), nullptr);
    HTAnchor_appendTitle(doc, "");
    EXPECT_EQ(HTAnchor_title(doc), nullptr);
    HTAnchor_appendTitle(doc, "Hello");
    HTAnchor_appendTitle(doc, ", world");
    EXPECT_STREQ(HTAnchor_title(doc), "Hello, world");
    HTAnchor_setTitle(doc, "New");
    EXPECT_STREQ(HTAnchor_title(doc), "New");
    HTAnchor_setTitle(doc, nullptr);
    EXPECT_EQ(HTAnchor_title(doc), nullptr);

    EXPECT_EQ(HTAnchor_isSearchable(doc), 0);
    HTAnchor_setSearchable(doc);
    HTAnchor_setSearchable(doc);
    EXPECT_EQ(HTAnchor_isSearchable(doc), 1);

    auto* text = reinterpret_cast<HText*>(0x10);
    HTAnchor_setText(doc, text);
    EXPECT_EQ(HTAnchor_text(doc), text);
    HTAnchor_setText(doc, nullptr);
    EXPECT_EQ(HTAnchor_text(doc), nullptr);

    // Null anchors are tolerated where the operation allows them.
    HTAnchor_setText(nullptr, text);
    HTAnchor_setSearchable(nullptr);
    EXPECT_EQ(HTAnchor_text(nullptr), nullptr);
    EXPECT_EQ(HTAnchor_isSearchable(nullptr), 0);
    EXPECT_EQ(HTAnchor_hasChildren(nullptr), FALSE);
    EXPECT_EQ(HTAnchor_title(nullptr), nullptr);
    EXPECT_EQ(HTAnchor_parentOf(nullptr), nullptr);
}

TEST_F(HTAnchorTest, RebuiltDocumentTakesItsUnnamedChildrenAgainInOrder) {
    HTParentAnchor* doc = HTAnchor_parentOf(HTAnchor_forAddress("http://hostR/list.html"));
    HTChildAnchor* first = HTAnchor_findChildLinked(doc, nullptr, "one.html", nullptr);
    HTChildAnchor* place = HTAnchor_findChild(doc, "place");
    HTChildAnchor* second = HTAnchor_findChildLinked(doc, "", "two.html", nullptr);
    ASSERT_NE(first, second);

    // Without a rebuild an unnamed child is always a new one.
    HTChildAnchor* extra = HTAnchor_findChild(doc, nullptr);
    EXPECT_NE(extra, first);
    EXPECT_NE(extra, second);

    // The document is built again, and this time its second reference
    // leads elsewhere and the first one nowhere.
    HTAnchor_rewindChildren(doc);
    EXPECT_EQ(HTAnchor_findChild(doc, nullptr), first);
    EXPECT_EQ(HTAnchor_findChild(doc, "PLACE"), place);
    EXPECT_EQ(HTAnchor_findChildLinked(doc, "", "three.html", nullptr), second);
    EXPECT_EQ(HTAnchor_findChild(doc, nullptr), extra);
    HTChildAnchor* beyond = HTAnchor_findChild(doc, nullptr);
    EXPECT_TRUE(beyond != first && beyond != second && beyond != extra);

    EXPECT_EQ(HTAnchor_mainDestination(first), nullptr);
    EXPECT_EQ(addressOf(HTAnchor_mainDestination(second)), "http://hostR/three.html");
    EXPECT_EQ(second->moreLinks, nullptr);
    EXPECT_EQ(addressOf(second), "http://hostR/list.html#");
    EXPECT_EQ(HTList_size(doc->children.get()), 5);

    // A second rebuild takes all four again, the named child passed over.
    HTAnchor_rewindChildren(doc);
    for (HTChildAnchor* again : {first, second, extra, beyond})
        EXPECT_EQ(HTAnchor_findChild(doc, nullptr), again);
    EXPECT_EQ(HTList_size(doc->children.get()), 5);
    HTChildAnchor* fresh = HTAnchor_findChild(doc, nullptr);
    EXPECT_EQ(HTList_size(doc->children.get()), 6);
    EXPECT_NE(HTAnchor_findChild(doc, nullptr), fresh);
}

// Building a document again links its children anew and keeps nothing of
// the build before: each destination lists each reference once, and a named
// child holds one link, however often the document is built.
TEST_F(HTAnchorTest, RebuildsKeepOneSetOfLinks) {
    HTParentAnchor* doc = HTAnchor_parentOf(HTAnchor_forAddress("http://hostK/many.html"));
    HTParentAnchor* target = HTAnchor_parentOf(HTAnchor_forAddress("http://hostK/t.html"));
    auto build = [&] {
        HTAnchor_rewindChildren(doc);
        for (int i = 0; i < 50; ++i)
            HTAnchor_findChildLinked(doc, nullptr, i % 2 ? "t.html" : "t.html#p", nullptr);
        HTAnchor_findChildLinked(doc, "named", "t.html", nullptr);
        HTAnchor_findChildLinked(doc, nullptr, "many.html#top", nullptr); // to itself
    };
    HTAnchor_link(doc, target, nullptr); // the document's own link is not its children's
    build();
    const long children = HTList_size(doc->children.get());
    const long sources = HTList_size(target->linkedFrom.get());
    const long selfSources = HTList_size(doc->linkedFrom.get());
    EXPECT_EQ(sources, 1 + 50 + 1);
    EXPECT_EQ(selfSources, 1);
    for (int k = 0; k < 20; ++k)
        build();
    EXPECT_EQ(HTList_size(doc->children.get()), children);
    EXPECT_EQ(HTList_size(target->linkedFrom.get()), sources);
    EXPECT_EQ(HTList_size(doc->linkedFrom.get()), selfSources);
    HTChildAnchor* named = HTAnchor_findChild(doc, "named");
    EXPECT_EQ(addressOf(HTAnchor_mainDestination(named)), "http://hostK/t.html");
    EXPECT_EQ(named->moreLinks, nullptr);
    EXPECT_EQ(HTAnchor_mainDestination(doc), target);
}

TEST_F(HTAnchorTest, TraceLinesGoToStdout) {
    trace_on = TRUE;
    testing::internal::CaptureStdout();
    HTAnchor* doc = HTAnchor_forAddress("http://hostL/traced.html");
    HTAnchor_forAddress("HTTP://HOSTL/traced.html");
    HTParentAnchor* parent = HTAnchor_parentOf(doc);
    HTChildAnchor* named = HTAnchor_findChild(parent, "n");
    HTAnchor_findChild(parent, "N");
    HTChildAnchor* anon = HTAnchor_findChild(parent, nullptr);
    HTAnchor_findChild(nullptr, "x");
    HTAnchor_link(named, doc, nullptr);
    std::string out = testing::internal::GetCapturedStdout();

    const std::string expected =
        line("New anchor %p has address `%s'\n", id(doc), "http://hostL/traced.html") +
        line("Anchor %p with address `%s' already exists.\n", id(doc), "HTTP://HOSTL/traced.html") +
        line("new Anchor %p named `%s' is child of %p\n", id(named), "n", id(parent)) +
        line("Child anchor %p of parent %p with name `%s' already exists.\n", id(named), id(parent),
             "N") +
        line("new Anchor %p named `%s' is child of %p\n", id(anon), "", id(parent)) +
        "HTAnchor_findChild called with NULL parent.\n" +
        line("Linking anchor %p to anchor %p\n", id(named), id(doc));
    EXPECT_EQ(out, expected);

    trace_on = FALSE;
    testing::internal::CaptureStdout();
    HTAnchor_forAddress("http://hostL/quiet.html#q");
    HTAnchor_findChild(nullptr, "x");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// A run in which nothing can be followed keeps no anchors per reference,
// yet every child has a main link exactly when it would otherwise: the
// same sequences of anchors (name, reference) under both, on documents of
// their own.
TEST_F(HTAnchorTest, LeanReferencesLinkExactlyWhenFullOnesDo) {
    struct Step {
        const char* name;
        const char* reference;
    };
    const std::vector<Step> steps = {
        {nullptr, "a.html"}, {"", "b.html"},       {nullptr, nullptr},   {"", ""},
        {"x", nullptr},      {"x", "c.html"},      {"X", nullptr},       {"x", "d.html"},
        {"y", nullptr},      {"y", nullptr},       {nullptr, "#z"},      {"z", nullptr},
        {"w", "#w"},         {"W", nullptr},       {nullptr, "e.html#"}, {"v", "#"},
        {"v", nullptr},      {nullptr, "other:x"}, {"u", "f.html#p"},    {"u", ""},
    };
    auto linked = [&](const char* address, bool lean) {
        HTAnchor_keepReferencesLean(lean);
        HTParentAnchor* doc = parentFor(address);
        std::vector<bool> result;
        for (const Step& step : steps)
            result.push_back(HTAnchor_mainDestination(HTAnchor_findChildLinked(
                                 doc, step.name, step.reference, nullptr)) != nullptr);
        HTAnchor_keepReferencesLean(FALSE);
        return result;
    };
    EXPECT_EQ(linked("http://hostLean/full.html", false),
              linked("http://hostLean/lean.html", true));

    // Destinations: a registered document stands for itself (a Gopher menu
    // titles it), any other address for one stand-in that is not registered.
    HTParentAnchor* doc = parentFor("http://hostLean/menu");
    HTParentAnchor* known = parentFor("http://hostLean/known");
    HTAnchor_keepReferencesLean(TRUE);
    HTChildAnchor* first = HTAnchor_findChildLinked(doc, "", "new1", nullptr);
    HTAnchor* standIn = HTAnchor_mainDestination(first);
    HTChildAnchor* second = HTAnchor_findChildLinked(doc, nullptr, "new2", nullptr);
    EXPECT_EQ(second, first); // the one shared child, linked afresh
    EXPECT_EQ(HTAnchor_mainDestination(second), standIn);
    EXPECT_EQ(HTAnchor_mainDestination(HTAnchor_findChildLinked(doc, "", "known", nullptr)), known);
    EXPECT_EQ(HTAnchor_mainDestination(
                  HTAnchor_findChildLinked(doc, "", "HTTP://HOSTLEAN/menu#i", nullptr)),
              doc);
    EXPECT_FALSE(HTAnchor_hasChildren(doc));
    EXPECT_EQ(known->linkedFrom, nullptr);
    HTAnchor_keepReferencesLean(FALSE);
    // new1 was never registered: asking for it now makes its anchor.
    EXPECT_NE(HTAnchor_forAddress("http://hostLean/new1"), standIn);

    // Tracing reports every anchor and link, so it sees the full graph.
    HTAnchor_keepReferencesLean(TRUE);
    trace_on = TRUE;
    testing::internal::CaptureStdout();
    HTChildAnchor* traced = HTAnchor_findChildLinked(doc, "", "new3", nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    trace_on = FALSE;
    HTAnchor_keepReferencesLean(FALSE);
    EXPECT_NE(traced, first);
    EXPECT_NE(out.find("has address `http://hostLean/new3'"), std::string::npos) << out;
}

} // namespace
