// The form elements of HTML (FORM, INPUT, SELECT and OPTION, TEXTAREA,
// BUTTON, LABEL): they build each document's forms in the form model and
// show every control where it stands in the text, an enabled one as a
// numbered reference, so that the user chooses it as any other. The forms
// of a document are kept by its anchor; the command interpreter finds a
// control by the anchor of its reference, changes it and has the document
// built again with the values it now holds.
#pragma once

#include "HTForm.h"
#include "SGML.h"

#include <string>

struct HTChildAnchor;
struct HTParentAnchor;

// The attribute rows of the form elements, in the order their handlers read
// them.
extern SGMLAttribute HTMLForm_formAttributes[];
extern SGMLAttribute HTMLForm_inputAttributes[];
extern SGMLAttribute HTMLForm_selectAttributes[];
extern SGMLAttribute HTMLForm_optionAttributes[];
extern SGMLAttribute HTMLForm_textAreaAttributes[];
extern SGMLAttribute HTMLForm_buttonAttributes[];
extern SGMLAttribute HTMLForm_labelAttributes[];

// The handlers (see HTML.cpp's tag table). FORM's start and end are called
// by the block element that FORM also is.
void HTMLForm_startDocument(HTParentAnchor* anchor, const char* charset);
void HTMLForm_endDocument();
void HTMLForm_startForm(SGMLTag* tag);
void HTMLForm_endForm();
void HTMLForm_startInput(SGMLTag* tag, SGMLElement* enclosing);
void HTMLForm_startSelect(SGMLTag* tag, SGMLElement* enclosing);
void HTMLForm_endSelect(SGMLTag* tag, SGMLElement* enclosing);
void HTMLForm_startOption(SGMLTag* tag, SGMLElement* enclosing);
void HTMLForm_endOption(SGMLTag* tag, SGMLElement* enclosing);
void HTMLForm_selectCharacter(char c);
void HTMLForm_selectRun(const char* s, long n);
void HTMLForm_startTextArea(SGMLTag* tag, SGMLElement* enclosing);
void HTMLForm_endTextArea(SGMLTag* tag, SGMLElement* enclosing);
void HTMLForm_textAreaCharacter(char c);
void HTMLForm_textAreaRun(const char* s, long n);
void HTMLForm_startButton(SGMLTag* tag, SGMLElement* enclosing);
void HTMLForm_endButton(SGMLTag* tag, SGMLElement* enclosing);
void HTMLForm_buttonCharacter(char c);
void HTMLForm_buttonRun(const char* s, long n);
void HTMLForm_startLabel(SGMLTag* tag, SGMLElement* enclosing);
void HTMLForm_endLabel(SGMLTag* tag, SGMLElement* enclosing);
void HTMLForm_labelCharacter(char c);
void HTMLForm_labelRun(const char* s, long n);

// The control whose reference is this anchor, or null when it is none.
HTFormControl* HTMLForm_controlOf(const HTChildAnchor* anchor);
// The number of text fields (text and password) of the control's form: a
// form with only one is sent when a value is entered in it.
long HTMLForm_textFieldCount(const HTForm& form);
// The next time this document is built, its controls keep the values they
// hold now instead of taking the document's (the page is shown again after
// the user changed one). Without it a document built again starts afresh.
void HTMLForm_keepValues(HTParentAnchor* anchor);
// Forgets every document's forms (for tests).
void HTMLForm_freeAll();
