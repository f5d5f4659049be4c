"""Forms seen from the command line: every control shown where it stands and
numbered as a reference, named in the List, filled in at the prompt and sent
to scripted servers on loopback (127.0.9.1 to .19) that record the exact
bytes of the request."""

import os
import tempfile
import unittest

import qavtest
from scripted_server import ScriptedServer

REPLY = b"<TITLE>Reply</TITLE><P>The reply to the form."

EVERY_CONTROL = """<!DOCTYPE html><title>Form test</title>
<form action="{action}" method="{method}" {enctype}>
<label for="q">Query</label> <input id="q" name="q" value="coffee" size="10">
<input type="hidden" name="h" value="1">
<label><input type="checkbox" name="c" checked> Remember</label>
<input type="radio" name="r" value="a"> A <input type="radio" name="r" value="b" checked> B
<select name="s"><option>One<option selected value="2">Two</select>
<textarea name="t" rows=3>line one
line two</textarea>
<input type="password" name="pw" value="abc">
<input type="text" name="d" disabled value="off">
<input type="file" name="f">
<button type="submit" name="go" value="1">Send it</button>
<input type="image" alt="Map" name="m">
<a href="other.html">a link</a>
</form>
"""


def write_page(directory, text, name="form.html", encoding="utf-8"):
    path = os.path.join(directory, name)
    with open(path, "wb") as f:
        f.write(text.encode(encoding))
    return "file:" + path


class ShowTest(unittest.TestCase):
    def test_every_control_shown_and_numbered(self):
        with tempfile.TemporaryDirectory() as d:
            page = write_page(d, EVERY_CONTROL.format(action="/s", method="get", enctype=""))
            r = qavtest.run_qav(["-n", "-w79", page], env={"QAV_HOME": "file:/dev/null"})
        self.assertEqual(r.status, 0, r)
        text = r.out.decode()
        for shown in ["Query [coffee____][1]", "[X][2] Remember", "( )[3] A (*)[4] B",
                      "[Two][5]", "[text", "area: 2 lines][6]", "[***_________________][7]",
                      "[off_________________] [file:", "not supported] [Send it][8]",
                      "[Map][9]", "a link[10]"]:
            self.assertIn(shown, text)
        # Hidden fields show nothing; a disabled control has no number.
        self.assertNotIn("[1]1", text)
        self.assertNotIn("off_________________]" + "[", text)

    def test_list_names_controls_beside_references(self):
        with tempfile.TemporaryDirectory() as d:
            page = write_page(d, EVERY_CONTROL.format(action="/s", method="get", enctype=""))
            r = qavtest.run_qav([page], stdin="List\nq\n", env={"QAV_HOME": "file:/dev/null"})
        self.assertEqual(r.status, 0, r)
        listing = r.out.decode()
        for line in ["[1]  text field q\n", "[2]  checkbox c\n", "[3]  radio button r\n",
                     "[5]  selection s\n", "[6]  text area t\n", "[7]  password field pw\n",
                     "[8]  submit button go\n", "[9]  image button m\n"]:
            self.assertIn(line, listing)
        self.assertRegex(listing, r"\[10\]  file://[^\n]*/other\.html\n")


class SendTest(unittest.TestCase):
    def test_get_sends_every_successful_control(self):
        with ScriptedServer("127.0.9.1", script=[REPLY]) as srv, \
                tempfile.TemporaryDirectory() as d:
            page = write_page(d, EVERY_CONTROL.format(action=srv.address("/find?old=1"),
                                                      method="get", enctype=""))
            # The form holds a password and goes over clear text: asked first.
            r = qavtest.run_qav([page], stdin="8\ny\nq\n", env={"QAV_HOME": "file:/dev/null"})
            self.assertEqual(r.status, 0, r)
            self.assertIn(b"not encrypted and holds a password.\n   Send it all the same (y/n)? ",
                          r.out)
            self.assertEqual(srv.wait_for_connections(1), [
                b"GET /find?q=coffee&h=1&c=on&r=b&s=2&t=line+one%0D%0Aline+two&pw=abc&go=1\r\n"])
            self.assertIn(b"The reply to the form.", r.out)

    def test_only_text_field_sends_when_entered(self):
        form = '<form action="{}"><input name="q"></form>'
        with ScriptedServer("127.0.9.2", script=[REPLY]) as srv, \
                tempfile.TemporaryDirectory() as d:
            page = write_page(d, form.format(srv.address("/search")))
            r = qavtest.run_qav([page], stdin="1\ncaf\u00e9 & cream\nq\n",
                                env={"QAV_HOME": "file:/dev/null"})
            self.assertEqual(r.status, 0, r)
            self.assertEqual(srv.wait_for_connections(1),
                             [b"GET /search?q=caf%C3%A9+%26+cream\r\n"])

    def test_password_over_clear_text_not_sent_without_yes(self):
        with ScriptedServer("127.0.9.4", script=[REPLY]) as srv, \
                tempfile.TemporaryDirectory() as d:
            page = write_page(d, EVERY_CONTROL.format(action=srv.address("/find"),
                                                      method="get", enctype=""))
            r = qavtest.run_qav([page], stdin="8\nn\nq\n", env={"QAV_HOME": "file:/dev/null"})
            self.assertEqual(r.status, 0, r)
            self.assertIn(b"The form is not sent.", r.out)
            self.assertEqual(srv.received, [])
            self.assertNotIn(b"abc", r.out + r.err)

    def test_refused_actions(self):
        for action in ["javascript:go()", "mailto:someone@example.org"]:
            with self.subTest(action=action), tempfile.TemporaryDirectory() as d:
                page = write_page(d, f'<form action="{action}"><input type=submit></form>')
                r = qavtest.run_qav([page], stdin="1\nq\n", env={"QAV_HOME": "file:/dev/null"})
                self.assertEqual(r.status, 0, r)
                self.assertIn(b"The form is not sent: a form is not sent to a "
                              + action.split(":")[0].encode() + b": address.", r.out)

    def test_no_number_and_nothing_sent_in_non_interactive_mode(self):
        with ScriptedServer("127.0.9.3", script=[REPLY]) as srv, \
                tempfile.TemporaryDirectory() as d:
            page = write_page(d, f'<form action="{srv.address("/s")}"><input type=submit>'
                                 '</form>')
            r = qavtest.run_qav(["-n", page], env={"QAV_HOME": "file:/dev/null"})
            self.assertEqual(r.status, 0, r)
            self.assertIn(b"[Submit][1]", r.out)
            self.assertEqual(srv.received, [])


if __name__ == "__main__":
    unittest.main()
