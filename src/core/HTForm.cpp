// The form model. State: none of its own; every form belongs to whoever made
// it (the document's HTML handling) and lives as long as that document's
// forms are kept. Holds: a control's form and index name its place in that
// form, and a selection that is not multiple has at most one option chosen.
#include "HTForm.h"

#include "HTAddress.h"
#include "HTCharset.h"
#include "HTString.h"

#include <cerrno>
#include <iconv.h>

namespace {

// Only a is lowered, so b must be written in lower case: "POST" equals "post", but a b of "Post"
// would match nothing.
bool namesEqual(std::string_view a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        if (HTString_toLower(a[i]) != b[i]) {
            return false;
        }
    }
    // Both strings must end together. "pos" against "post" leaves the loop at i = 3 with 't' still
    // unread in b, and so is not equal.
    return i == a.size() && !b[i];
}

// The bytes of the longest beginning of s of at most `limit` bytes that does
// not cut a UTF-8 sequence in two.
std::size_t characterBoundary(std::string_view s, std::size_t limit) {
    // Besides being the quick way out, this makes sure that s[limit] exists for the loop below.
    if (s.size() <= limit) {
        return s.size();
    }
    std::size_t end = limit;
    // s[end] is the first byte left out. While it is a continuation byte (10xxxxxx) the cut lies
    // inside a character, so it moves back to that character's lead byte. For the bytes C3 A9 and
    // a limit of 1, s[1] is A9, end becomes 0 and the whole character is dropped.
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) {
        --end;
    }
    return end;
}

// The characters of a UTF-8 string (a byte that is not part of a sequence
// counts as one).
long characterCount(std::string_view s) {
    long count = 0;
    for (char c : s) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

// Line ends of a value as a form sends them: CR LF, whatever the user or the
// document wrote.
std::string withNetworkLineEnds(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            out += "\r\n";
            // The LF of a CR LF pair is skipped here, or it would be turned into a second line end
            // on the next round. "a\r\nb\rc\n" becomes "a\r\nb\r\nc\r\n".
            if (i + 1 < s.size() && s[i + 1] == '\n') {
                ++i;
            }
        } else if (s[i] == '\n') {
            out += "\r\n";
        } else {
            out += s[i];
        }
    }
    return out;
}

// An empty charset counts as UTF-8, so a form that names none has its text sent unconverted.
bool isUtf8Name(std::string_view charset) {
    return charset.empty() || namesEqual(charset, "utf-8") || namesEqual(charset, "utf8");
}

// The UTF-8 text in the form's charset; a character the charset cannot hold
// is sent as a decimal character reference, as browsers send it.
std::string inCharset(std::string_view utf8, const std::string& charset) {
    if (isUtf8Name(charset)) {
        return std::string(utf8);
    }
    iconv_t cd = iconv_open(charset.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // A charset the C library does not know: UTF-8 is at least every
        // character the user typed.
        return std::string(utf8);
    }
    std::string out;
    char buffer[256];
    const char* in = utf8.data();
    std::size_t left = utf8.size();
    // Each round converts what fits in the buffer. iconv moves in and left past what it took, so
    // the next round goes on from there.
    while (left > 0) {
        char* to = buffer;
        std::size_t room = sizeof buffer;
        const std::size_t done = iconv(cd, const_cast<char**>(&in), &left, &to, &room);
        // Appended before the result is looked at: even when iconv stops at a character, what it
        // converted before that point is in the buffer.
        out.append(buffer, to);
        // On success left is 0 and the loop ends. E2BIG means only that the buffer was full; it
        // has just been emptied, so the rest is tried again.
        if (done != static_cast<std::size_t>(-1) || errno == E2BIG) {
            continue;
        }
        // EILSEQ or EINVAL: a character it cannot hold, or broken UTF-8.
        char32_t cp = HTCHARSET_REPLACEMENT;
        // iconv leaves in at the character it stopped at, so that one is decoded here. The euro
        // sign for ISO-8859-1 gives cp 0x20AC and is written as "&#8364;".
        int length = HTCharset_decode(in, left, &cp);
        if (length <= 0) {
            // A negative length gives the number of broken bytes to skip, and 0 gives up the whole
            // rest of the text; either way one reference to the replacement character stands for
            // them. The length is at least 1 afterwards, so the loop always moves on.
            length = length < 0 ? -length : static_cast<int>(left);
            cp = HTCHARSET_REPLACEMENT;
        }
        out += "&#" + std::to_string(static_cast<unsigned long>(cp)) + ";";
        in += length;
        left -= static_cast<std::size_t>(length);
    }
    char* to = buffer;
    std::size_t room = sizeof buffer;
    // A call without input writes what a stateful charset needs to return to its initial state,
    // such as the escape sequence that ends ISO-2022-JP text. It must come after the last
    // character and before iconv_close.
    iconv(cd, nullptr, nullptr, &to, &room);
    out.append(buffer, to);
    iconv_close(cd);
    return out;
}

// Works on bytes, not characters, so text must already be in the form's charset. '&' and '='
// inside a name or value are escaped, which keeps them apart from the separators that
// HTForm_request writes: '&' (0x26) becomes "%26".
void appendUrlEncoded(std::string& out, std::string_view bytes) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (char c : bytes) {
        // char may be signed. Without this cast a byte from 0x80 up could be negative, and u >> 4
        // would index before the start of hex.
        const auto u = static_cast<unsigned char>(c);
        if (HTString_isLetterOrDigit(c) || c == '*' || c == '-' || c == '.' || c == '_') {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 15];
        }
    }
}

// A name in a multipart part's header: quotes and line ends escaped as the
// HTML standard has them, so a name cannot end the header.
void appendMultipartName(std::string& out, std::string_view name) {
    for (char c : name) {
        if (c == '"') {
            out += "%22";
        } else if (c == '\r') {
            out += "%0D";
        } else if (c == '\n') {
            out += "%0A";
        } else {
            out += c;
        }
    }
}

// Fills up by characters, not bytes, so a field with accented letters keeps its width: "ab" in 5
// columns gives "ab___". A text already longer is returned whole; callers cut it first.
std::string padded(std::string_view text, long columns) {
    std::string out(text);
    for (long shown = characterCount(text); shown < columns; ++shown) {
        out += '_';
    }
    return out;
}

// The beginning of a UTF-8 text that takes at most `columns` characters.
std::string cutToCharacters(std::string_view text, long columns) {
    long count = 0;
    std::size_t end = 0;
    for (; end < text.size(); ++end) {
        // count goes up only at a byte that begins a character, so the loop stops at the start of
        // the first character too many and the last one kept has all its bytes. For "aéb" and 2
        // columns it stops at the 'b', with end = 3.
        if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 && count++ == columns) {
            break;
        }
    }
    return std::string(text.substr(0, end));
}

// The width includes both brackets: "Submit" in 6 columns gives "[Subm]". Below 3 there is no room
// for two brackets and a character, so the bracketed text is itself cut, and "abc" in 2 columns
// gives "[a".
std::string bracketed(std::string_view inside, long width) {
    std::string out(1, '[');
    if (width < 3) {
        out.append(inside);
        out.push_back(']');
        return cutToCharacters(out, width);
    }
    out.append(cutToCharacters(inside, width - 2));
    out.push_back(']');
    return out;
}

} // namespace

// Every name but "post", an empty one included, gives Get.
HTFormMethod HTForm_methodFromName(std::string_view name) {
    return namesEqual(name, "post") ? HTFormMethod::Post : HTFormMethod::Get;
}

// An unknown or empty name falls back to UrlEncoded, the one encoding that HTForm_request also
// uses for every Get.
HTFormEncoding HTForm_encodingFromName(std::string_view name) {
    if (namesEqual(name, "multipart/form-data")) {
        return HTFormEncoding::Multipart;
    }
    if (namesEqual(name, "text/plain")) {
        return HTFormEncoding::TextPlain;
    }
    return HTFormEncoding::UrlEncoded;
}

// A name not in the table, including "text" and an empty one, gives Text. Select and TextArea are
// not in it, so this function never returns them; whoever builds such a control sets its kind
// directly.
HTFormKind HTForm_kindFromName(std::string_view name) {
    static constexpr std::pair<const char*, HTFormKind> kinds[] = {
        {"password", HTFormKind::Password}, {"checkbox", HTFormKind::Checkbox},
        {"radio", HTFormKind::Radio},       {"submit", HTFormKind::Submit},
        {"image", HTFormKind::Image},       {"reset", HTFormKind::Reset},
        {"button", HTFormKind::Button},     {"hidden", HTFormKind::Hidden},
        {"file", HTFormKind::File},
    };
    for (const auto& [kindName, kind] : kinds) {
        if (namesEqual(name, kindName)) {
            return kind;
        }
    }
    return HTFormKind::Text;
}

// Returns null, with the form unchanged, once the form is full. Otherwise the control lives in its
// own allocation, so the pointer stays good while the vector grows. The control keeps the address
// of the form, which must therefore stay where it is as long as its controls are used.
HTFormControl* HTForm_addControl(HTForm& form, HTFormControl control) {
    if (form.controls.size() >= HTFORM_MAX_CONTROLS) {
        return nullptr;
    }
    // characterBoundary never returns more than the value's size, so this can only shorten it. It
    // comes before the copy to initialValue, so that a reset restores the shortened value too.
    control.value.resize(characterBoundary(control.value, HTFORM_MAX_VALUE));
    control.initialValue = control.value;
    control.initiallyChecked = control.checked;
    control.form = &form;
    // Read before the push_back, when the size is the position the control is about to take.
    control.index = form.controls.size();
    form.controls.push_back(std::make_unique<HTFormControl>(std::move(control)));
    return form.controls.back().get();
}

// False means that the selection is full and the option was dropped; the choice made so far is
// then untouched, since the check comes first.
bool HTForm_addOption(HTFormControl& control, HTFormOption option) {
    if (control.options.size() >= HTFORM_MAX_OPTIONS) {
        return false;
    }
    // In a single selection the last option marked selected wins: each one clears those before it.
    if (option.selected && !control.multiple) {
        for (auto& other : control.options) {
            other.selected = false;
        }
    }
    control.options.push_back(std::move(option));
    return true;
}

// To be called once all options are added. A single selection with nothing chosen gets its first
// option that is not disabled: with a disabled "Choose" before "Red", "Red" is chosen. If all are
// disabled, none is.
void HTForm_finishSelect(HTFormControl& control) {
    if (control.multiple) {
        return;
    }
    bool chosen = false;
    for (const auto& option : control.options) {
        chosen = chosen || option.selected;
    }
    if (!chosen) {
        for (auto& option : control.options) {
            if (!option.disabled) {
                option.selected = true;
                break;
            }
        }
    }
}

// Reset and Button controls can be chosen as well, though HTForm_sends is false for them.
bool HTForm_isChoosable(const HTFormControl& control) {
    return !control.disabled && control.kind != HTFormKind::Hidden &&
           control.kind != HTFormKind::File;
}

bool HTForm_sends(const HTFormControl& control) {
    return control.kind == HTFormKind::Submit || control.kind == HTFormKind::Image;
}

// Two limits apply: maxLength in characters, when it is not negative, and HTFORM_MAX_VALUE in
// bytes. With maxLength 2, "éab" is cut at byte 3 and gives "éa"; with 0 the value becomes empty.
// initialValue is left alone, so HTForm_reset can still go back to it.
void HTForm_setValue(HTFormControl& control, std::string_view value) {
    std::size_t limit = HTFORM_MAX_VALUE;
    if (control.maxLength >= 0) {
        // maxlength counts characters: find the byte where that many end.
        long count = 0;
        std::size_t end = 0;
        for (; end < value.size(); ++end) {
            if ((static_cast<unsigned char>(value[end]) & 0xC0) != 0x80 &&
                count++ == control.maxLength) {
                break;
            }
        }
        // end lies at the beginning of a character or at the end of the value, so
        // characterBoundary moves the cut only when the byte limit is the smaller one.
        limit = std::min(limit, end);
    }
    control.value.assign(value.substr(0, characterBoundary(value, limit)));
}

void HTForm_toggle(HTFormControl& control) {
    control.checked = !control.checked;
}

// A group is the radio buttons of one form with the same name. The loop clears the given control
// along with the others, so it must be checked after the loop. A control without a form has only
// itself set.
void HTForm_chooseRadio(HTFormControl& control) {
    if (control.form) {
        for (const auto& other : control.form->controls) {
            if (other->kind == HTFormKind::Radio && other->name == control.name) {
                other->checked = false;
            }
        }
    }
    control.checked = true;
}

// All or nothing: every number is checked before any option is changed, so a refusal (no number,
// one out of range or a disabled option) leaves the old choice standing.
bool HTForm_chooseOptions(HTFormControl& control, const std::vector<std::size_t>& chosen) {
    if (chosen.empty()) {
        return false;
    }
    for (std::size_t n : chosen) {
        if (n >= control.options.size() || control.options[n].disabled) {
            return false;
        }
    }
    for (auto& option : control.options) {
        option.selected = false;
    }
    if (control.multiple) {
        for (std::size_t n : chosen) {
            control.options[n].selected = true;
        }
    } else {
        // Only the first number counts in a single selection, though all were checked: {2, 0}
        // chooses option 2.
        control.options[chosen.front()].selected = true;
    }
    return true;
}

// Goes back to the copies that HTForm_addControl took, whatever HTForm_setValue, HTForm_toggle or
// HTForm_chooseRadio did since.
void HTForm_reset(HTForm& form) {
    for (auto& control : form.controls) {
        control->value = control->initialValue;
        control->checked = control->initiallyChecked;
    }
}

std::string HTForm_show(const HTFormControl& control, long width) {
    // A negative width would never equal the count in cutToCharacters, and the text would come out
    // uncut.
    width = std::max(width, 1L);
    const long size = control.size > 0 ? control.size : HTFORM_DEFAULT_SIZE;
    switch (control.kind) {
    case HTFormKind::Hidden:
        return {};
    case HTFormKind::Text:
        // Cut to the field's size, filled up to it, then fitted to the width: "ab" with size 5
        // shows as "[ab___]", and in 6 columns as "[ab__]".
        return bracketed(padded(cutToCharacters(control.value, size), size), width);
    case HTFormKind::Password:
        // One star for each character, not each byte, and never more than size, so a longer
        // password does not show its length.
        return bracketed(padded(std::string(static_cast<std::size_t>(
                                                std::min(characterCount(control.value), size)),
                                            '*'),
                                size),
                         width);
    case HTFormKind::Checkbox:
        return cutToCharacters(control.checked ? "[X]" : "[ ]", width);
    case HTFormKind::Radio:
        return cutToCharacters(control.checked ? "(*)" : "( )", width);
    case HTFormKind::Select: {
        std::string chosen;
        // Selected options are listed even when disabled, whereas HTForm_dataSet leaves those out.
        for (const auto& option : control.options) {
            if (option.selected) {
                chosen += chosen.empty() ? "" : ", ";
                chosen += option.label;
            }
        }
        return bracketed(chosen.empty() ? "(none)" : chosen, width);
    }
    case HTFormKind::TextArea: {
        // A text has one line more than it has line feeds, unless it ends with one: "a\nb" and
        // "a\nb\n" both count 2, and an empty text 0.
        long lines = control.value.empty() ? 0 : 1;
        for (char c : control.value) {
            lines += c == '\n';
        }
        if (!control.value.empty() && control.value.back() == '\n') {
            --lines;
        }
        return bracketed("text area: " + std::to_string(lines) + " lines", width);
    }
    case HTFormKind::File:
        return bracketed("file: not supported", width);
    // The button kinds leave the switch to share the label code below it.
    case HTFormKind::Submit:
    case HTFormKind::Image:
    case HTFormKind::Reset:
    case HTFormKind::Button:
        break;
    }
    std::string label = control.label;
    if (label.empty()) {
        // Without a label the value is shown, and without a value a word for the kind; an image
        // button ends up as "Submit".
        label = !control.value.empty()               ? control.value
                : control.kind == HTFormKind::Reset  ? "Reset"
                : control.kind == HTFormKind::Button ? "Button"
                                                     : "Submit";
    }
    return bracketed(label, width);
}

const char* HTForm_kindName(HTFormKind kind) {
    switch (kind) {
    case HTFormKind::Text:
        return "text field";
    case HTFormKind::Password:
        return "password field";
    case HTFormKind::Checkbox:
        return "checkbox";
    case HTFormKind::Radio:
        return "radio button";
    case HTFormKind::Select:
        return "selection";
    case HTFormKind::TextArea:
        return "text area";
    case HTFormKind::Submit:
        return "submit button";
    case HTFormKind::Image:
        return "image button";
    case HTFormKind::Reset:
        return "reset button";
    case HTFormKind::Button:
        return "button";
    case HTFormKind::Hidden:
        return "hidden field";
    case HTFormKind::File:
        return "file field";
    }
    // Reached only by a value outside the kinds listed, since every case above returns.
    return "control";
}

// The pairs keep the order of the controls, and a name may occur more than once. The submitter is
// recognised by its address, so it must point to the form's own control, not to a copy; with null
// no button adds anything.
std::vector<std::pair<std::string, std::string>> HTForm_dataSet(const HTForm& form,
                                                                const HTFormControl* submitter) {
    std::vector<std::pair<std::string, std::string>> set;
    for (const auto& owned : form.controls) {
        const HTFormControl& control = *owned;
        if (control.disabled) {
            continue;
        }
        // This first switch settles the kinds that do not depend on having a name. Its continue
        // statements go on to the next control, past the name check and the second switch.
        switch (control.kind) {
        case HTFormKind::Image:
            if (&control == submitter) {
                // Coordinates of a click that a terminal cannot make: the
                // image's corner, as a keyboard user of a browser sends.
                const std::string prefix = control.name.empty() ? "" : control.name + ".";
                // An image named "map" sends "map.x" and "map.y"; one without a name sends plain
                // "x" and "y".
                set.emplace_back(prefix + "x", "0");
                set.emplace_back(prefix + "y", "0");
            }
            continue;
        case HTFormKind::Reset:
        case HTFormKind::Button:
        case HTFormKind::File: // files are not sent
            continue;
        default:
            break;
        }
        if (control.name.empty()) {
            continue;
        }
        switch (control.kind) {
        case HTFormKind::Submit:
            if (&control == submitter) {
                set.emplace_back(control.name, control.value);
            }
            break;
        case HTFormKind::Checkbox:
        case HTFormKind::Radio:
            // An unchecked box sends nothing at all, not an empty value; a checked one without a
            // value sends "on".
            if (control.checked) {
                set.emplace_back(control.name, control.value.empty() ? "on" : control.value);
            }
            break;
        case HTFormKind::Select:
            for (const auto& option : control.options) {
                if (option.selected && !option.disabled) {
                    set.emplace_back(control.name, option.value);
                }
            }
            break;
        case HTFormKind::TextArea:
            set.emplace_back(control.name, withNetworkLineEnds(control.value));
            break;
        case HTFormKind::Hidden:
            // A hidden field named exactly "_charset_" tells the server the charset in use: the
            // form's charset name is sent in place of the field's own value.
            set.emplace_back(control.name,
                             control.name == "_charset_"
                                 ? (form.charset.empty() ? std::string("UTF-8") : form.charset)
                                 : control.value);
            break;
        // Text and password fields come here and are sent even when empty.
        default:
            set.emplace_back(control.name, control.value);
            break;
        }
    }
    return set;
}

// On false, *why holds the reason and *request is untouched, since all checks come before the
// first write to it; why and request must not be null. A null base is taken as empty. The boundary
// is used only for a multipart Post.
bool HTForm_request(const HTForm& form, const HTFormControl* submitter, const char* base,
                    std::string_view boundary, HTFormRequest* request, std::string* why) {
    // The action's own fragment, never the base's: a form sent from a place
    // in a document does not take that place along.
    const std::string document =
        HTAddress_parse(form.action.c_str(), base ? base : "",
                        ADDR_SCHEME | ADDR_HOST | ADDR_PATH | ADDR_PUNCTUATION);
    const std::string fragment = HTAddress_parse(form.action.c_str(), "", ADDR_ANCHOR);
    // Taken from the resolved address, not from the action, so that a relative action is judged by
    // the scheme of its base.
    const std::string scheme = HTAddress_parse(document.c_str(), "", ADDR_SCHEME);
    if (!namesEqual(scheme, "http") && !namesEqual(scheme, "https")) {
        *why = "a form is not sent to a " + (scheme.empty() ? std::string("local") : scheme) +
               ": address";
        return false;
    }
    // A line end in the address could otherwise end the request line early and begin a header of
    // its own.
    if (HTString_hasControlCharacter(document) || HTString_hasControlCharacter(fragment)) {
        *why = "the form's address holds a control character";
        return false;
    }
    std::string encoded;
    for (const auto& [name, value] : HTForm_dataSet(form, submitter)) {
        // Converted before it is escaped, so that the percent escapes stand for bytes of the
        // form's charset. A euro sign for ISO-8859-1 first becomes "&#8364;" and then,
        // URL-encoded, "%26%238364%3B".
        const std::string n = inCharset(name, form.charset);
        const std::string v = inCharset(value, form.charset);
        // Get always uses the URL encoding, whatever the form's encoding says, because its data
        // goes into the address.
        if (form.method == HTFormMethod::Get || form.encoding == HTFormEncoding::UrlEncoded) {
            encoded += encoded.empty() ? "" : "&";
            appendUrlEncoded(encoded, n);
            encoded += '=';
            appendUrlEncoded(encoded, v);
        } else if (form.encoding == HTFormEncoding::TextPlain) {
            // Plain text has no escaping: a line end or '=' inside a value looks the same as one
            // written here.
            encoded += n + "=" + v + "\r\n";
        } else {
            // Each part begins with its own delimiter line and ends with CR LF, which the next
            // delimiter needs before it. The value goes in as it is; only the name is escaped.
            encoded += "--";
            encoded += boundary;
            encoded += "\r\nContent-Disposition: form-data; name=\"";
            appendMultipartName(encoded, n);
            encoded += "\"\r\n\r\n" + v + "\r\n";
        }
    }
    request->method = form.method;
    // An action ending in "/find?old=1", with data "q=a" and fragment "top", gives
    // "/find?q=a#top". Without a query, find returns npos and min keeps the whole address; with no
    // data the '?' is still added.
    if (form.method == HTFormMethod::Get) {
        // The data set takes the place of the action's query.
        request->address = document.substr(0, std::min(document.find('?'), document.size())) + "?" +
                           encoded + (fragment.empty() ? "" : "#" + fragment);
        // The caller's request may have been used before, so what a Post left in it is cleared.
        request->contentType.clear();
        request->body.clear();
        return true;
    }
    // A Post keeps the action's own query, since its data goes in the body; the fragment is not
    // sent.
    request->address = document;
    switch (form.encoding) {
    case HTFormEncoding::UrlEncoded:
        request->contentType = "application/x-www-form-urlencoded";
        break;
    case HTFormEncoding::TextPlain:
        request->contentType = "text/plain";
        break;
    case HTFormEncoding::Multipart:
        request->contentType = "multipart/form-data; boundary=" + std::string(boundary);
        // The closing delimiter has two more hyphens at its end. It is written even when the data
        // set is empty, so the body always has its end mark.
        encoded += "--";
        encoded += boundary;
        encoded += "--\r\n";
        break;
    }
    request->body = std::move(encoded);
    return true;
}
