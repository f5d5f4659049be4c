/*
 * Exercises forms from building to sending: controls are added to a form, changed as a user would
 * change them, shown as text, and gathered into name and value pairs that become a request's
 * address, content type and body. The shared builders make single controls and one form holding
 * many kinds, and each test builds its own forms, so no state passes between tests. Expected
 * strings are written out in full, so order, separators and line ends all count.
 */
#include "HTForm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Sets only kind, name and value; everything else keeps the defaults of HTFormControl, and a test
// that needs a size, a limit or the disabled flag sets it afterwards.
HTFormControl control(HTFormKind kind, const char* name, const char* value = "") {
    HTFormControl c;
    c.kind = kind;
    c.name = name;
    c.value = value;
    return c;
}

// A form with one control of every kind, as a page would give it.
struct EveryKind {
    HTForm form;
    // These point at controls of this form and are used after later controls have been added, so
    // an added control must keep its address. A copy of the struct would still point into the
    // original's form.
    HTFormControl* text;
    HTFormControl* password;
    HTFormControl* box;
    HTFormControl* radioA;
    HTFormControl* radioB;
    HTFormControl* select;
    HTFormControl* area;
    HTFormControl* go;
    HTFormControl* other;
    HTFormControl* image;

    EveryKind() {
        form.action = "/search?old=1#results";
        text = HTForm_addControl(form, control(HTFormKind::Text, "q", "a b&c"));
        password = HTForm_addControl(form, control(HTFormKind::Password, "pw", "s3cret"));
        HTForm_addControl(form, control(HTFormKind::Hidden, "h", "x=y"));
        box = HTForm_addControl(form, control(HTFormKind::Checkbox, "box"));
        radioA = HTForm_addControl(form, control(HTFormKind::Radio, "r", "a"));
        radioB = HTForm_addControl(form, control(HTFormKind::Radio, "r", "b"));
        HTFormControl s = control(HTFormKind::Select, "s");
        select = HTForm_addControl(form, s);
        HTForm_addOption(*select, {"One", "1", false, false});
        HTForm_addOption(*select, {"Two", "2", false, false});
        // Neither option is marked selected, yet the data set gives s=1 and the field shows One:
        // with nothing marked, the first option ends up chosen.
        HTForm_finishSelect(*select);
        area = HTForm_addControl(form, control(HTFormKind::TextArea, "t", "line1\nline2"));
        // This control and the next three, one disabled, one without a name, a file field and a
        // reset button, must leave no trace in the data sets the tests expect.
        HTFormControl d = control(HTFormKind::Text, "off", "never");
        d.disabled = true;
        HTForm_addControl(form, d);
        HTForm_addControl(form, control(HTFormKind::Text, "", "nameless"));
        HTForm_addControl(form, control(HTFormKind::File, "f"));
        HTForm_addControl(form, control(HTFormKind::Reset, "rs", "Reset"));
        go = HTForm_addControl(form, control(HTFormKind::Submit, "go", "Go"));
        other = HTForm_addControl(form, control(HTFormKind::Submit, "other", "Other"));
        image = HTForm_addControl(form, control(HTFormKind::Image, "map"));
    }
};

// Flattens the pairs in their order with nothing escaped, so the hidden field h with the value x=y
// reads h=x=y; and one comparison covers names, values and order.
std::string joined(const std::vector<std::pair<std::string, std::string>>& set) {
    std::string out;
    for (const auto& [name, value] : set) {
        out += name + "=" + value + ";";
    }
    return out;
}

TEST(HTFormTest, DataSetHoldsTheSuccessfulControlsInOrder) {
    EveryKind f;
    // The unchecked box and radios are absent, and of the buttons only the one passed in appears.
    // The text area's lone \n comes out as \r\n.
    EXPECT_EQ(joined(HTForm_dataSet(f.form, f.go)),
              "q=a b&c;pw=s3cret;h=x=y;s=1;t=line1\r\nline2;go=Go;");
    HTForm_toggle(*f.box);
    HTForm_chooseRadio(*f.radioA);
    // Choosing b after a must clear a, since both radios share the name r; only r=b is expected
    // below.
    HTForm_chooseRadio(*f.radioB);
    // Options are chosen by index from 0, so 1 picks Two, whose value is 2.
    ASSERT_TRUE(HTForm_chooseOptions(*f.select, {1}));
    EXPECT_EQ(joined(HTForm_dataSet(f.form, f.other)),
              "q=a b&c;pw=s3cret;h=x=y;box=on;r=b;s=2;t=line1\r\nline2;other=Other;");
    // No button when a text field sent it; an image button sends a corner.
    EXPECT_EQ(joined(HTForm_dataSet(f.form, nullptr)),
              "q=a b&c;pw=s3cret;h=x=y;box=on;r=b;s=2;t=line1\r\nline2;");
    EXPECT_NE(joined(HTForm_dataSet(f.form, f.image)).find("map.x=0;map.y=0;"), std::string::npos);
    // The box and the radio were added unchecked, so a reset must undo the toggle and the choice
    // made above.
    HTForm_reset(f.form);
    EXPECT_FALSE(f.box->checked);
    EXPECT_FALSE(f.radioB->checked);
}

TEST(HTFormTest, ShowsEachKindAsTheTextDoes) {
    EveryKind f;
    // With a size of 8, the five characters of "a b&c" are padded with three underscores. A width
    // of 6 counts the brackets, which leaves room for four characters.
    f.text->size = 8;
    struct Case {
        const HTFormControl* control;
        long width;
        const char* shown;
    };
    HTForm_toggle(*f.box);
    HTForm_chooseRadio(*f.radioB);
    const Case cases[] = {
        {f.text, 80, "[a b&c___]"},
        {f.text, 6, "[a b&]"},
        {f.password, 80, "[******______________]"},
        {f.box, 80, "[X]"},
        {f.radioA, 80, "( )"},
        {f.radioB, 80, "(*)"},
        {f.select, 80, "[One]"},
        {f.area, 80, "[text area: 2 lines]"},
        {f.go, 80, "[Go]"},
        {f.go, 1, "["},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HTForm_show(*c.control, c.width), c.shown) << c.shown;
    }
}

TEST(HTFormTest, ValuesAreBoundedAtCharacters) {
    HTForm form;
    HTFormControl* field = HTForm_addControl(form, control(HTFormKind::Text, "q"));
    // The limit counts characters, not bytes: the value has four characters in six bytes, and the
    // three that are kept take five bytes.
    field->maxLength = 3;
    HTForm_setValue(*field, "\xC3\xA9t\xC3\xA9s");
    EXPECT_EQ(field->value, "\xC3\xA9t\xC3\xA9");
    // With -1 the control sets no limit of its own, and HTFORM_MAX_VALUE still caps the value,
    // here in bytes of plain ASCII.
    field->maxLength = -1;
    HTForm_setValue(*field, std::string(HTFORM_MAX_VALUE + 10, 'x'));
    EXPECT_EQ(field->value.size(), HTFORM_MAX_VALUE);
    HTFormControl* select = HTForm_addControl(form, control(HTFormKind::Select, "s"));
    HTForm_addOption(*select, {"A", "a", false, false});
    // The last flag makes this option one that cannot be chosen. Index 1 is refused for that and
    // index 7 because there is no such option; either way the earlier selection of A stays.
    HTForm_addOption(*select, {"B", "b", false, true});
    HTForm_finishSelect(*select);
    EXPECT_FALSE(HTForm_chooseOptions(*select, {1}));
    EXPECT_FALSE(HTForm_chooseOptions(*select, {7}));
    EXPECT_TRUE(select->options[0].selected);
}

// GET replaces the action's query old=1 and keeps #results, while POST keeps the query and drops
// the fragment. GET ignores the multipart encoding. With no charset é is sent as the UTF-8 bytes
// C3 A9, with ISO-8859-1 as the single byte E9.
TEST(HTFormTest, RequestsInEveryEncoding) {
    struct Case {
        HTFormMethod method;
        HTFormEncoding encoding;
        const char* charset;
        const char* address;
        const char* contentType;
        const char* body;
    };
    const Case cases[] = {
        {HTFormMethod::Get, HTFormEncoding::UrlEncoded, "",
         "http://h/search?q=caf%C3%A9+%26%3D&go=Go#results", "", ""},
        {HTFormMethod::Get, HTFormEncoding::Multipart, "ISO-8859-1",
         "http://h/search?q=caf%E9+%26%3D&go=Go#results", "", ""},
        {HTFormMethod::Post, HTFormEncoding::UrlEncoded, "", "http://h/search?old=1",
         "application/x-www-form-urlencoded", "q=caf%C3%A9+%26%3D&go=Go"},
        {HTFormMethod::Post, HTFormEncoding::TextPlain, "", "http://h/search?old=1", "text/plain",
         "q=caf\xC3\xA9 &=\r\ngo=Go\r\n"},
        {HTFormMethod::Post, HTFormEncoding::Multipart, "ISO-8859-1", "http://h/search?old=1",
         "multipart/form-data; boundary=XyZ",
         "--XyZ\r\nContent-Disposition: form-data; name=\"q\"\r\n\r\ncaf\xE9 &=\r\n"
         "--XyZ\r\nContent-Disposition: form-data; name=\"go\"\r\n\r\nGo\r\n--XyZ--\r\n"},
    };
    for (const auto& c : cases) {
        HTForm form;
        form.action = "/search?old=1#results";
        form.method = c.method;
        form.encoding = c.encoding;
        form.charset = c.charset;
        HTForm_addControl(form, control(HTFormKind::Text, "q", "caf\xC3\xA9 &="));
        HTFormControl* go = HTForm_addControl(form, control(HTFormKind::Submit, "go", "Go"));
        HTFormRequest request;
        std::string why;
        // The relative action is resolved against the page's address, whose own #top does not
        // survive. The boundary is passed in, so the multipart body can be compared exactly.
        ASSERT_TRUE(HTForm_request(form, go, "http://h/page.html#top", "XyZ", &request, &why))
            << why;
        EXPECT_EQ(request.address, c.address);
        EXPECT_EQ(request.contentType, c.contentType);
        EXPECT_EQ(request.body, c.body);
    }
}

TEST(HTFormTest, CharactersOutsideTheCharsetAndHostileNames) {
    HTForm form;
    form.method = HTFormMethod::Post;
    form.encoding = HTFormEncoding::Multipart;
    form.charset = "ISO-8859-1";
    form.action = "https://h/post";
    // The euro sign, U+20AC, is not in ISO-8859-1 and becomes the decimal reference &#8364;. The
    // quote, CR and LF in the name are percent-encoded, so they cannot end the quoted name or its
    // header line.
    HTForm_addControl(form, control(HTFormKind::Text, "a\"\r\nb", "\xE2\x82\xAC!"));
    HTFormRequest request;
    std::string why;
    ASSERT_TRUE(HTForm_request(form, nullptr, "https://h/", "B", &request, &why));
    EXPECT_EQ(request.body,
              "--B\r\nContent-Disposition: form-data; name=\"a%22%0D%0Ab\"\r\n\r\n&#8364;!\r\n"
              "--B--\r\n");
}

TEST(HTFormTest, ActionsOfOtherSchemesAreRefused) {
    const char* refused[] = {"javascript:go()", "mailto:a@b", "file:/etc/passwd", "ftp://h/x",
                             "http://h/\r\nX: y"};
    // The last address has an accepted scheme and is refused for its line break. Each refusal must
    // also give a reason.
    for (const char* action : refused) {
        HTForm form;
        form.action = action;
        HTFormRequest request;
        std::string why;
        EXPECT_FALSE(HTForm_request(form, nullptr, "http://h/", "B", &request, &why)) << action;
        EXPECT_FALSE(why.empty());
    }
    // The form has no controls, so the empty data set replaces x=1 and leaves a bare question
    // mark; the fragment goes too.
    HTForm form; // no action: the document itself
    HTFormRequest request;
    std::string why;
    ASSERT_TRUE(HTForm_request(form, nullptr, "https://h/dir/page?x=1#frag", "B", &request, &why));
    EXPECT_EQ(request.address, "https://h/dir/page?");
}

} // namespace
