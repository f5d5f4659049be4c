// Filling in and sending forms. State: none of its own; the forms are the
// model's (HTMLForm keeps them by document), and what the user types goes
// straight into the control. What holds: a value typed is written to no
// trace, log or screen but the page itself, and a password not even there.
#include "HTFormInput.h"

#include "HTAccess.h"
#include "HTAddress.h"
#include "HTAnchor.h"
#include "HTForm.h"
#include "HTFormat.h"
#include "HTHistory.h"
#include "HTLineInput.h"
#include "HTMLForm.h"
#include "HTSettings.h"
#include "HTString.h"
#include "HTTrace.h"
#include "HText.h"

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// What the prompt calls a control: its label, else its name, else its kind.
std::string nameOf(const HTFormControl& control) {
    if (!control.label.empty()) return HTString_visible(control.label);
    if (!control.name.empty()) return HTString_visible(control.name);
    return HTForm_kindName(control.kind);
}

bool readLine(const char* prompt, const std::string& initial, bool secret, std::string& value) {
    return HTLineInput_readValue(prompt, initial.c_str(), secret, value) == HTLINE_READ;
}

// A yes or no question; only an answer beginning with y or Y is yes.
bool confirm(const char* question) {
    std::string answer;
    if (!readLine(question, "", false, answer)) return false;
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

// The address the document's references are composed against.
std::string baseOf(HTParentAnchor* parent) {
    if (!parent->base.empty()) return parent->base;
    return parent->address;
}

std::string schemeOf(const std::string& address) {
    std::string scheme = HTAddress_parse(address.c_str(), "", ADDR_SCHEME);
    for (char& c : scheme)
        c = HTString_toLower(c);
    return scheme;
}

// A fresh multipart boundary, so that no value is likely to hold it.
std::string newBoundary() {
    std::random_device random;
    std::string boundary = "----qavFormBoundary";
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int i = 0; i < 24; ++i)
        boundary += digits[random() % 36];
    return boundary;
}

bool holdsPassword(const HTForm& form) {
    for (const auto& control : form.controls)
        if (control->kind == HTFormKind::Password && !control->value.empty()) return true;
    return false;
}

// Sends the form, as the control `submitter` (null: a text field entered)
// asks. Data that would go over clear text while the form holds a password,
// or that leaves an https document for a clear-text address, goes only when
// the user says so.
void send(HTForm& form, const HTFormControl* submitter, HTParentAnchor* document) {
    HTFormRequest request;
    std::string why;
    if (!HTForm_request(form, submitter, baseOf(document).c_str(), newBoundary(), &request, &why)) {
        std::printf("\n   The form is not sent: %s.\n", why.c_str());
        return;
    }
    const bool clear = schemeOf(request.address) != "https";
    if (clear && (holdsPassword(form) || schemeOf(baseOf(document)) == "https")) {
        std::printf("\n   This form goes over a connection that is not encrypted%s.\n",
                    holdsPassword(form) ? " and holds a password" : "");
        if (!confirm("   Send it all the same (y/n)? ")) {
            std::fputs("   The form is not sent.\n", stdout);
            return;
        }
    }
    if (request.method == HTFormMethod::Get) {
        // The values go in the address's query: never to a trace or the log.
        const std::size_t query = request.address.find('?');
        const std::size_t fragment = request.address.find('#', query);
        if (query != std::string::npos)
            HTTrace_hide(std::string_view(request.address)
                             .substr(query + 1, fragment == std::string::npos
                                                    ? std::string::npos
                                                    : fragment - query - 1));
        if (HTAccess_loadAddress(request.address.c_str())) HTHistory_add(HText_currentAnchor);
        return;
    }
    if (HTAccess_post(request.address.c_str(), request.contentType, request.body))
        HTHistory_add(HText_currentAnchor);
}

// The page again, with the values the controls hold now, from the line it
// was shown from.
void showAgain(HTParentAnchor* document) {
    HText* text = HTAnchor_text(document);
    const long top = text ? text->topLine : 0;
    HTMLForm_keepValues(document);
    if (!HTFormat_rebuild(document)) {
        std::fputs("\n   The page cannot be shown again: its source is no longer kept.\n", stdout);
        return;
    }
    if (HText* again = HTAnchor_text(document)) HText_showPage(again, top);
}

void chooseOption(HTFormControl& control) {
    std::fputs("\n", stdout);
    for (std::size_t i = 0; i < control.options.size(); ++i) {
        const HTFormOption& option = control.options[i];
        std::printf("   %c %zu) %s%s\n", option.selected ? '*' : ' ', i + 1,
                    HTString_visible(option.label).c_str(),
                    option.disabled ? " (not available)" : "");
    }
    const std::string prompt =
        "   " + nameOf(control) +
        (control.multiple ? ": choose the options by number, separated by blanks: "
                          : ": choose an option by number: ");
    std::string answer;
    if (!readLine(prompt.c_str(), "", false, answer)) return;
    std::vector<std::size_t> chosen;
    const char* p = answer.c_str();
    while (*p) {
        while (*p == ' ' || *p == ',' || *p == '\t')
            ++p;
        if (!*p) break;
        long n = 0;
        const char* start = p;
        while (HTString_isDigit(*p))
            ++p;
        if (p == start || !HTString_readNumber(std::string(start, p).c_str(), &n) || n < 1) {
            std::fputs("   No option of that number: nothing changed.\n", stdout);
            return;
        }
        chosen.push_back(static_cast<std::size_t>(n - 1));
    }
    if (!chosen.empty() && !HTForm_chooseOptions(control, chosen))
        std::fputs("   No option of that number: nothing changed.\n", stdout);
}

void readTextArea(HTFormControl& control) {
    std::printf("\n   %s: type the text, then a line holding only \".\".\n",
                nameOf(control).c_str());
    std::string text;
    for (;;) {
        std::string line;
        if (!readLine("", "", false, line) || line == ".") break;
        if (text.size() + line.size() + 1 > HTFORM_MAX_VALUE) {
            std::fputs("   The text area is full.\n", stdout);
            break;
        }
        text += line;
        text += '\n';
    }
    HTForm_setValue(control, text);
}

} // namespace

int HTFormInput_choose(HTChildAnchor* anchor) {
    HTFormControl* control = HTMLForm_controlOf(anchor);
    if (!control || !control->form) return FALSE;
    HTParentAnchor* document = HTAnchor_parentOf(anchor);
    HTForm& form = *control->form;
    if (control->readOnly) {
        std::printf("\n   %s cannot be changed.\n", nameOf(*control).c_str());
        return TRUE;
    }
    switch (control->kind) {
    case HTFormKind::Text:
    case HTFormKind::Password: {
        const bool secret = control->kind == HTFormKind::Password;
        const std::string prompt = "   " + nameOf(*control) + ": ";
        std::string value;
        if (!readLine(prompt.c_str(), secret ? std::string() : control->value, secret, value))
            return TRUE;
        HTForm_setValue(*control, value);
        // A form of one text field is sent when it is entered, as browsers
        // send it on RETURN.
        if (HTMLForm_textFieldCount(form) == 1) {
            send(form, nullptr, document);
            return TRUE;
        }
        break;
    }
    case HTFormKind::Checkbox:
        HTForm_toggle(*control);
        break;
    case HTFormKind::Radio:
        HTForm_chooseRadio(*control);
        break;
    case HTFormKind::Select:
        chooseOption(*control);
        break;
    case HTFormKind::TextArea:
        readTextArea(*control);
        break;
    case HTFormKind::Submit:
    case HTFormKind::Image:
        send(form, control, document);
        return TRUE;
    case HTFormKind::Reset:
        HTForm_reset(form);
        break;
    case HTFormKind::Button:
        std::fputs("\n   This button does nothing without scripts, which qav does not run.\n",
                   stdout);
        return TRUE;
    case HTFormKind::Hidden:
    case HTFormKind::File:
        return TRUE;
    }
    showAgain(document);
    return TRUE;
}

bool HTFormInput_confirmResend(const char* address) {
    std::printf("\n   %s is the reply to a form: fetching it again sends the form again.\n",
                HTString_visible(address).c_str());
    if (confirm("   Send the form again (y/n)? ")) return true;
    std::fputs("   The form is not sent again.\n", stdout);
    return false;
}
