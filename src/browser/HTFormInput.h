// Filling in and sending forms at the prompt: the user chooses a control by
// its reference number; a text field asks for its value in the line editor,
// a checkbox turns on or off, a radio button is chosen in its group, a
// selection lists its options, a text area reads lines up to one holding
// only "."; the page is then shown again with the new value. A submit
// button sends the form, and so does a value entered in a form's only text
// field. The form model builds the request; this module asks what must be
// asked before it goes (a password or data leaving https over clear text)
// and hands it to the access manager.
#pragma once

struct HTChildAnchor;
struct HTFormControl;

// Carries out the choice of a control by its reference; TRUE when the
// anchor is a control (whatever became of the choice), FALSE when it is an
// ordinary reference to follow.
int HTFormInput_choose(HTChildAnchor* anchor);

// Asks whether the reply to a form, about to be fetched again, may send the
// form once more (the access manager's resend check).
bool HTFormInput_confirmResend(const char* address);
