// The form model: a document's forms as data (their controls, the values the
// user gave them, the way each is sent), apart from how the text object
// shows them and how the command interpreter changes them. Sending builds
// the request from the model alone: the form data set (the successful
// controls in document order, the button that sent it included) encoded as
// application/x-www-form-urlencoded, multipart/form-data or text/plain, in
// the document's character set. Values are kept in UTF-8.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum class HTFormKind {
    Text, // text, search, email, url, tel, number and the other one-line kinds
    Password,
    Checkbox,
    Radio,
    Select,
    TextArea,
    Submit, // a submit button (INPUT TYPE=SUBMIT or BUTTON)
    Image,  // an image button: sends name.x and name.y
    Reset,
    Button, // a button that does nothing without scripts
    Hidden,
    File,
};

enum class HTFormMethod { Get, Post };

enum class HTFormEncoding { UrlEncoded, Multipart, TextPlain };

struct HTFormOption {
    std::string label; // the text shown
    std::string value; // what is sent (the label when VALUE is absent)
    bool selected = false;
    bool disabled = false;
};

struct HTForm;

struct HTFormControl {
    HTFormKind kind = HTFormKind::Text;
    std::string name;
    std::string value;        // a text, a password, a text area; a button's or checkbox's VALUE
    std::string initialValue; // as the document gave it, for Reset
    std::string label;        // LABEL text for it, or the button's own text
    bool checked = false;     // checkbox and radio
    bool initiallyChecked = false;
    bool disabled = false;
    bool multiple = false; // a SELECT MULTIPLE
    bool readOnly = false;
    long size = 0;       // a text field's width in characters; 0: the default
    long maxLength = -1; // -1: no limit
    long rows = 0;       // a text area's
    std::vector<HTFormOption> options;
    HTForm* form = nullptr;
    std::size_t index = 0; // in form->controls
};

struct HTForm {
    std::string action; // as written (may be empty: the document itself)
    HTFormMethod method = HTFormMethod::Get;
    HTFormEncoding encoding = HTFormEncoding::UrlEncoded;
    std::string charset; // the document's charset name; empty: UTF-8
    std::string name;
    std::vector<std::unique_ptr<HTFormControl>> controls;
};

// The longest value a control keeps and the most controls and options one
// form takes: a document is outside input, and each bound keeps a hostile
// one from taking memory without end.
constexpr std::size_t HTFORM_MAX_VALUE = 64 * 1024;
constexpr std::size_t HTFORM_MAX_CONTROLS = 10000;
constexpr std::size_t HTFORM_MAX_OPTIONS = 10000;
// A text field that names no SIZE is this many characters wide, as browsers
// show one.
constexpr long HTFORM_DEFAULT_SIZE = 20;

// The method, encoding and kind that attribute values name, as browsers read
// them: case ignored, anything unknown the default (GET, url-encoded, a text
// field).
HTFormMethod HTForm_methodFromName(std::string_view name);
HTFormEncoding HTForm_encodingFromName(std::string_view name);
HTFormKind HTForm_kindFromName(std::string_view name);

// Adds a control to the form (its form and index set) and returns it; null
// when the form holds HTFORM_MAX_CONTROLS already.
HTFormControl* HTForm_addControl(HTForm& form, HTFormControl control);
// Adds an option to a selection; false when it holds HTFORM_MAX_OPTIONS.
bool HTForm_addOption(HTFormControl& control, HTFormOption option);
// Called when a selection's options are all known: one that is not
// multiple has exactly one option chosen (the first when none was).
void HTForm_finishSelect(HTFormControl& control);

// Whether the user can choose the control at all: it is shown and enabled.
bool HTForm_isChoosable(const HTFormControl& control);
// Whether choosing the control sends its form.
bool HTForm_sends(const HTFormControl& control);

// Changes made by the user.
// Sets a text, password or text area value (cut to HTFORM_MAX_VALUE and the
// control's maxlength, at a character boundary).
void HTForm_setValue(HTFormControl& control, std::string_view value);
void HTForm_toggle(HTFormControl& control);
// Checks a radio button and clears the others of its group (the same name
// in the same form).
void HTForm_chooseRadio(HTFormControl& control);
// Chooses the options numbered in `chosen` (from 0); a selection that is not
// multiple takes the first of them. False, and nothing changes, when a
// number is out of range or names a disabled option.
bool HTForm_chooseOptions(HTFormControl& control, const std::vector<std::size_t>& chosen);
// Gives every control of the form its initial value again.
void HTForm_reset(HTForm& form);

// How the control is shown in the text: "[value____]" as wide as its size,
// "[****]" for a password, "[X]"/"[ ]", "(*)"/"( )", "[chosen option]" (the
// chosen options joined by ", ", "[(none)]" when none is),
// "[text area: N lines]", "[label]" for a button. Empty for a hidden field.
// `width` is the most columns it may take (the line's), at least 1.
std::string HTForm_show(const HTFormControl& control, long width);
// The kind as the list of references names it ("text field", "checkbox"...).
const char* HTForm_kindName(HTFormKind kind);

// The form data set the control `submitter` (null: none, as when a text
// field is entered) would send: name and value pairs of the successful
// controls in document order, values in UTF-8, line ends of text areas
// written CR LF.
std::vector<std::pair<std::string, std::string>> HTForm_dataSet(const HTForm& form,
                                                                const HTFormControl* submitter);

// A request the form sends: for GET, `address` is the action with its query
// replaced and body is empty; for POST, address is the action and body and
// contentType are what is sent.
struct HTFormRequest {
    HTFormMethod method = HTFormMethod::Get;
    std::string address;
    std::string contentType;
    std::string body;
};

// Builds the request from the form alone: the action composed against
// `base` (the document's base address), the data set encoded in the form's
// charset. `boundary` is the multipart boundary (a caller passes a fresh
// random one; tests a fixed one). Returns false, with a reason in *why,
// when the action's scheme cannot take a form (mailto:, javascript: and
// any other that is not http or https, or a file address for a POST).
bool HTForm_request(const HTForm& form, const HTFormControl* submitter, const char* base,
                    std::string_view boundary, HTFormRequest* request, std::string* why);
