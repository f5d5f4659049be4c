// The form elements. State: every document's forms, by its anchor, with the
// reference anchor of each enabled control; for the document being parsed,
// the form open (or the one that holds controls outside any FORM), the
// selection, text area, button and label being gathered, and the forms of
// the document's last build whose values the new build takes. Holds: a
// gathered text (an option's or button's label, a text area's value, a
// label) keeps at most HTFORM_MAX_VALUE bytes.
#include "HTMLForm.h"

#include "HTAnchor.h"
#include "HTML.h"
#include "HTSettings.h"
#include "HTString.h"
#include "HText.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

struct DocumentForms {
    std::vector<std::unique_ptr<HTForm>> forms;
    std::unordered_map<const HTChildAnchor*, HTFormControl*> byAnchor;
};

struct FormState {
    std::unordered_map<const HTParentAnchor*, DocumentForms> documents;
    HTParentAnchor* anchor = nullptr; // the document being parsed
    DocumentForms* document = nullptr;
    std::string charset;
    HTForm* form = nullptr;     // the FORM open, or null
    HTForm* formless = nullptr; // controls outside any FORM
    // The build before this one, when its values are to be kept.
    DocumentForms previous;
    bool keep = false;
    const HTParentAnchor* keepFor = nullptr; // HTMLForm_keepValues
    std::size_t formsMade = 0;
    HTFormControl* select = nullptr;
    HTFormControl* textArea = nullptr;
    bool textAreaBegun = false; // a character of the text area's content has come
    HTFormControl* button = nullptr;
    bool inOption = false;
    // LABEL: its text as gathered, the control it names (FOR), and labels
    // whose control comes later, by that control's ID.
    bool inLabel = false;
    std::string labelText;
    std::string labelFor;
    HTFormControl* labelled = nullptr; // a control inside the LABEL
    std::unordered_map<std::string, std::string> labelsFor;
    std::unordered_map<std::string, HTFormControl*> byId;
};

FormState forms;

enum { FORM_ACTION, FORM_METHOD, FORM_ENCTYPE, FORM_ACCEPT_CHARSET, FORM_NAME };
enum {
    INPUT_TYPE,
    INPUT_NAME,
    INPUT_VALUE,
    INPUT_SIZE,
    INPUT_MAXLENGTH,
    INPUT_CHECKED,
    INPUT_DISABLED,
    INPUT_READONLY,
    INPUT_ID,
    INPUT_ALT,
    INPUT_SRC,
    INPUT_TITLE,
};
enum { SELECT_NAME, SELECT_MULTIPLE, SELECT_DISABLED, SELECT_ID };
enum { OPTION_VALUE, OPTION_SELECTED, OPTION_DISABLED, OPTION_LABEL };
enum { TEXTAREA_NAME, TEXTAREA_ROWS, TEXTAREA_DISABLED, TEXTAREA_ID, TEXTAREA_READONLY };
enum { BUTTON_TYPE, BUTTON_NAME, BUTTON_VALUE, BUTTON_DISABLED, BUTTON_ID };
enum { LABEL_FOR };

const char* value(const SGMLTag* tag, int index) {
    const SGMLAttribute& a = tag->attributes[index];
    return a.present && a.value ? a.value->c_str() : nullptr;
}

bool present(const SGMLTag* tag, int index) {
    return tag->attributes[index].present;
}

std::string valueOr(const SGMLTag* tag, int index, const char* otherwise = "") {
    const char* v = value(tag, index);
    return v ? v : otherwise;
}

long number(const SGMLTag* tag, int index, long otherwise) {
    long n = 0;
    const char* v = value(tag, index);
    return v && HTString_readNumber(v, &n) && n >= 0 ? n : otherwise;
}

// Appends gathered text, blanks and line ends as one blank, without a blank
// at the start, and at most HTFORM_MAX_VALUE bytes.
void gatherWords(std::string& into, const char* s, long n) {
    for (long i = 0; i < n && into.size() < HTFORM_MAX_VALUE; ++i) {
        const char c = s[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!into.empty() && into.back() != ' ') into += ' ';
        } else {
            into += c;
        }
    }
}

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

HTForm* currentForm() {
    if (forms.form) return forms.form;
    if (!forms.formless && forms.document) {
        auto form = std::make_unique<HTForm>();
        form->charset = forms.charset;
        forms.formless = form.get();
        forms.document->forms.push_back(std::move(form));
        ++forms.formsMade;
    }
    return forms.formless;
}

// The value and state the control had in the build before, when the page is
// being shown again after a change: the same form by its place in the
// document, the same control by its place in the form.
void takeKeptValues(HTFormControl& control) {
    if (!forms.keep || !control.form) return;
    const std::size_t formIndex = forms.formsMade - 1;
    if (formIndex >= forms.previous.forms.size()) return;
    const HTForm& old = *forms.previous.forms[formIndex];
    if (control.index >= old.controls.size()) return;
    const HTFormControl& before = *old.controls[control.index];
    if (before.kind != control.kind || before.name != control.name) return;
    control.value = before.value;
    control.checked = before.checked;
    if (before.options.size() == control.options.size()) {
        for (std::size_t i = 0; i < control.options.size(); ++i)
            control.options[i].selected = before.options[i].selected;
    }
}

HTFormControl* addControl(HTFormControl control, const char* id) {
    HTForm* form = currentForm();
    if (!form) return nullptr;
    HTFormControl* added = HTForm_addControl(*form, std::move(control));
    if (!added) return nullptr;
    if (id && *id) {
        forms.byId[id] = added;
        auto label = forms.labelsFor.find(id);
        if (label != forms.labelsFor.end()) added->label = label->second;
    }
    if (forms.inLabel && !forms.labelled && forms.labelFor.empty()) forms.labelled = added;
    return added;
}

// Writes the control into the text where it stands: an enabled one as a
// reference of its own, numbered as the others are.
void showControl(HTFormControl* control) {
    if (!control || !HTML_currentText()) return;
    const std::string shown = HTForm_show(*control, std::max(page_width, 1));
    if (shown.empty()) return;
    if (HTForm_isChoosable(*control) && forms.anchor) {
        HTChildAnchor* child = HTAnchor_findChild(forms.anchor, nullptr);
        HTAnchor_link(child, forms.anchor, nullptr);
        forms.document->byAnchor[child] = control;
        HTML_openReference(child);
        HTML_putContent(shown.data(), static_cast<long>(shown.size()));
        HTML_closeReference();
    } else {
        HTML_flushStyle();
        HTML_putContent(shown.data(), static_cast<long>(shown.size()));
    }
}

} // namespace

SGMLAttribute HTMLForm_formAttributes[] = {{"ACTION", false, {}},  {"METHOD", false, {}},
                                           {"ENCTYPE", false, {}}, {"ACCEPT-CHARSET", false, {}},
                                           {"NAME", false, {}},    {}};
SGMLAttribute HTMLForm_inputAttributes[] = {{"TYPE", false, {}},
                                            {"NAME", false, {}},
                                            {"VALUE", false, {}},
                                            {"SIZE", false, {}},
                                            {"MAXLENGTH", false, {}},
                                            {"CHECKED", false, {}},
                                            {"DISABLED", false, {}},
                                            {"READONLY", false, {}},
                                            {"ID", false, {}},
                                            {"ALT", false, {}},
                                            {"SRC", false, {}},
                                            {"TITLE", false, {}},
                                            {}};
SGMLAttribute HTMLForm_selectAttributes[] = {
    {"NAME", false, {}}, {"MULTIPLE", false, {}}, {"DISABLED", false, {}}, {"ID", false, {}}, {}};
SGMLAttribute HTMLForm_optionAttributes[] = {{"VALUE", false, {}},
                                             {"SELECTED", false, {}},
                                             {"DISABLED", false, {}},
                                             {"LABEL", false, {}},
                                             {}};
SGMLAttribute HTMLForm_textAreaAttributes[] = {{"NAME", false, {}},     {"ROWS", false, {}},
                                               {"DISABLED", false, {}}, {"ID", false, {}},
                                               {"READONLY", false, {}}, {}};
SGMLAttribute HTMLForm_buttonAttributes[] = {{"TYPE", false, {}},  {"NAME", false, {}},
                                             {"VALUE", false, {}}, {"DISABLED", false, {}},
                                             {"ID", false, {}},    {}};
SGMLAttribute HTMLForm_labelAttributes[] = {{"FOR", false, {}}, {}};

void HTMLForm_startDocument(HTParentAnchor* anchor, const char* charset) {
    auto found = forms.documents.find(anchor);
    forms.previous = DocumentForms{};
    forms.keep = anchor && anchor == forms.keepFor;
    forms.keepFor = nullptr;
    if (found != forms.documents.end()) {
        if (forms.keep) forms.previous = std::move(found->second);
        forms.documents.erase(found);
    }
    forms.anchor = anchor;
    forms.document = &forms.documents[anchor];
    forms.charset = charset ? charset : "";
    forms.form = nullptr;
    forms.formless = nullptr;
    forms.formsMade = 0;
    forms.select = nullptr;
    forms.textArea = nullptr;
    forms.button = nullptr;
    forms.inOption = false;
    forms.inLabel = false;
    forms.labelled = nullptr;
    forms.labelsFor.clear();
    forms.byId.clear();
}

void HTMLForm_endDocument() {
    HTMLForm_endForm();
    forms.previous = DocumentForms{};
    forms.keep = false;
    // A document without forms keeps no entry.
    if (forms.document && forms.document->forms.empty()) forms.documents.erase(forms.anchor);
    forms.document = nullptr;
    forms.anchor = nullptr;
}

void HTMLForm_startForm(SGMLTag* tag) {
    if (!forms.document) return;
    // Forms do not nest: a FORM inside another begins a new one, as the end
    // of the first would.
    auto form = std::make_unique<HTForm>();
    form->action = valueOr(tag, FORM_ACTION);
    form->method = HTForm_methodFromName(valueOr(tag, FORM_METHOD));
    form->encoding = HTForm_encodingFromName(valueOr(tag, FORM_ENCTYPE));
    form->charset = forms.charset;
    form->name = valueOr(tag, FORM_NAME);
    forms.form = form.get();
    forms.document->forms.push_back(std::move(form));
    ++forms.formsMade;
}

void HTMLForm_endForm() {
    forms.form = nullptr;
}

void HTMLForm_startInput(SGMLTag* tag, SGMLElement*) {
    HTFormControl c;
    c.kind = HTForm_kindFromName(valueOr(tag, INPUT_TYPE));
    c.name = valueOr(tag, INPUT_NAME);
    c.value = valueOr(tag, INPUT_VALUE);
    c.size = number(tag, INPUT_SIZE, 0);
    c.maxLength = number(tag, INPUT_MAXLENGTH, -1);
    c.checked = present(tag, INPUT_CHECKED);
    c.disabled = present(tag, INPUT_DISABLED);
    c.readOnly = present(tag, INPUT_READONLY);
    if (c.kind == HTFormKind::Image) {
        // An image button shows its ALT, else its TITLE, else what it does.
        c.label = valueOr(tag, INPUT_ALT);
        if (c.label.empty()) c.label = valueOr(tag, INPUT_TITLE, "Submit");
    }
    if ((c.kind == HTFormKind::Submit || c.kind == HTFormKind::Reset) && !present(tag, INPUT_VALUE))
        c.value = c.kind == HTFormKind::Submit ? "Submit" : "Reset";
    HTFormControl* control = addControl(std::move(c), value(tag, INPUT_ID));
    if (!control) return;
    takeKeptValues(*control);
    showControl(control);
}

void HTMLForm_startSelect(SGMLTag* tag, SGMLElement*) {
    HTFormControl c;
    c.kind = HTFormKind::Select;
    c.name = valueOr(tag, SELECT_NAME);
    c.multiple = present(tag, SELECT_MULTIPLE);
    c.disabled = present(tag, SELECT_DISABLED);
    forms.select = addControl(std::move(c), value(tag, SELECT_ID));
    forms.inOption = false;
}

void HTMLForm_endSelect(SGMLTag*, SGMLElement*) {
    HTFormControl* select = forms.select;
    forms.select = nullptr;
    forms.inOption = false;
    if (!select) return;
    for (auto& option : select->options) {
        option.label = trimmed(option.label);
        if (option.value.empty()) option.value = option.label;
    }
    HTForm_finishSelect(*select);
    takeKeptValues(*select);
    showControl(select);
}

void HTMLForm_startOption(SGMLTag* tag, SGMLElement*) {
    if (!forms.select) return;
    HTFormOption option;
    const char* v = value(tag, OPTION_VALUE);
    option.value = v ? v : "";
    option.selected = present(tag, OPTION_SELECTED);
    option.disabled = present(tag, OPTION_DISABLED);
    option.label = valueOr(tag, OPTION_LABEL);
    // An option whose VALUE is given but empty sends the empty string; the
    // label then stands for it only where no VALUE was given at all.
    if (v && !*v) option.value = std::string();
    forms.inOption =
        HTForm_addOption(*forms.select, std::move(option)) && !present(tag, OPTION_LABEL);
}

void HTMLForm_endOption(SGMLTag*, SGMLElement*) {
    forms.inOption = false;
}

void HTMLForm_selectRun(const char* s, long n) {
    if (forms.select && forms.inOption && !forms.select->options.empty())
        gatherWords(forms.select->options.back().label, s, n);
}

void HTMLForm_selectCharacter(char c) {
    HTMLForm_selectRun(&c, 1);
}

void HTMLForm_startTextArea(SGMLTag* tag, SGMLElement*) {
    HTFormControl c;
    c.kind = HTFormKind::TextArea;
    c.name = valueOr(tag, TEXTAREA_NAME);
    c.rows = number(tag, TEXTAREA_ROWS, 0);
    c.disabled = present(tag, TEXTAREA_DISABLED);
    c.readOnly = present(tag, TEXTAREA_READONLY);
    forms.textArea = addControl(std::move(c), value(tag, TEXTAREA_ID));
    forms.textAreaBegun = false;
}

void HTMLForm_textAreaRun(const char* s, long n) {
    HTFormControl* area = forms.textArea;
    if (!area) return;
    // The content is the initial value as written, but for a line feed
    // right after the start tag, which HTML drops.
    if (n > 0 && !forms.textAreaBegun) {
        forms.textAreaBegun = true;
        if (*s == '\n') {
            ++s;
            --n;
        }
    }
    const std::size_t room = HTFORM_MAX_VALUE - std::min(area->value.size(), HTFORM_MAX_VALUE);
    area->value.append(s, std::min(static_cast<std::size_t>(std::max(n, 0L)), room));
}

void HTMLForm_textAreaCharacter(char c) {
    HTMLForm_textAreaRun(&c, 1);
}

void HTMLForm_endTextArea(SGMLTag*, SGMLElement*) {
    HTFormControl* area = forms.textArea;
    forms.textArea = nullptr;
    if (!area) return;
    HTForm_setValue(*area, std::string(area->value)); // cut at a character's end
    area->initialValue = area->value;
    takeKeptValues(*area);
    showControl(area);
}

void HTMLForm_startButton(SGMLTag* tag, SGMLElement*) {
    HTFormControl c;
    const std::string type = valueOr(tag, BUTTON_TYPE, "submit");
    c.kind = HTForm_kindFromName(type);
    if (c.kind != HTFormKind::Reset && c.kind != HTFormKind::Button) c.kind = HTFormKind::Submit;
    c.name = valueOr(tag, BUTTON_NAME);
    c.value = valueOr(tag, BUTTON_VALUE);
    c.disabled = present(tag, BUTTON_DISABLED);
    forms.button = addControl(std::move(c), value(tag, BUTTON_ID));
}

void HTMLForm_buttonRun(const char* s, long n) {
    if (forms.button) gatherWords(forms.button->label, s, n);
}

void HTMLForm_buttonCharacter(char c) {
    HTMLForm_buttonRun(&c, 1);
}

void HTMLForm_endButton(SGMLTag*, SGMLElement*) {
    HTFormControl* button = forms.button;
    forms.button = nullptr;
    if (!button) return;
    button->label = trimmed(button->label);
    showControl(button);
}

void HTMLForm_startLabel(SGMLTag* tag, SGMLElement*) {
    forms.inLabel = true;
    forms.labelText.clear();
    forms.labelFor = valueOr(tag, LABEL_FOR);
    forms.labelled = nullptr;
}

void HTMLForm_labelRun(const char* s, long n) {
    if (forms.inLabel) gatherWords(forms.labelText, s, n);
    HTML_putContent(s, n);
}

void HTMLForm_labelCharacter(char c) {
    HTMLForm_labelRun(&c, 1);
}

void HTMLForm_endLabel(SGMLTag*, SGMLElement*) {
    if (!forms.inLabel) return;
    forms.inLabel = false;
    const std::string text = trimmed(forms.labelText);
    if (text.empty()) return;
    if (!forms.labelFor.empty()) {
        auto found = forms.byId.find(forms.labelFor);
        if (found != forms.byId.end())
            found->second->label = found->second->label.empty() ? text : found->second->label;
        else
            forms.labelsFor.emplace(forms.labelFor, text);
    } else if (forms.labelled && forms.labelled->label.empty() && !HTForm_sends(*forms.labelled)) {
        forms.labelled->label = text;
    }
}

HTFormControl* HTMLForm_controlOf(const HTChildAnchor* anchor) {
    for (auto& [parent, document] : forms.documents) {
        auto found = document.byAnchor.find(anchor);
        if (found != document.byAnchor.end()) return found->second;
    }
    return nullptr;
}

long HTMLForm_textFieldCount(const HTForm& form) {
    return std::count_if(form.controls.begin(), form.controls.end(), [](const auto& c) {
        return c->kind == HTFormKind::Text || c->kind == HTFormKind::Password;
    });
}

void HTMLForm_keepValues(HTParentAnchor* anchor) {
    forms.keepFor = anchor;
}

void HTMLForm_freeAll() {
    forms = FormState{};
}
