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
TODAY = {"QAV_HTTP": "1.1", "QAV_HOME": "file:/dev/null"}
VERSION = os.environ.get("QAV_VERSION", "1.1").encode()


def reply11(body=REPLY):
    return (b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: "
            + str(len(body)).encode() + b"\r\n\r\n" + body)


def post(path, host, content_type, body):
    """The exact POST request today's HTTP sends for a form."""
    return (b"POST " + path + b" HTTP/1.1\r\nHost: " + host + b"\r\n"
            b"User-Agent: qav/" + VERSION + b"\r\n"
            b"Accept: text/html, application/xhtml+xml, text/plain, */*;q=0.1\r\n"
            b"Accept-Encoding: gzip, deflate\r\nConnection: close\r\n"
            b"Content-Type: " + content_type + b"\r\nContent-Length: "
            + str(len(body)).encode() + b"\r\n\r\n" + body)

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
        text = " ".join(r.out.decode().split())  # wherever the lines break
        for shown in ["Query [coffee____][1]", "[X][2] Remember", "( )[3] A (*)[4] B",
                      "[Two][5]", "[text area: 2 lines][6]", "[***_________________][7]",
                      "[off_________________] [file: not supported] [Send it][8]",
                      "[Map][9]", "a link[10]"]:
            self.assertIn(shown, text)
        # Hidden fields show nothing; a disabled control has no number.
        self.assertNotIn("[1]1", text)
        self.assertNotIn("off_________________]" + "[", text)

    def test_controls_in_table_cells(self):
        page_text = ('<!DOCTYPE html><form action="/x"><table border=1>'
                     '<tr><td>Name<td><input name=n value=abc size=8>'
                     '<tr><td>Agree<td><input type=checkbox name=c> <a href="t.html">terms</a>'
                     '<tr><td colspan=2><input type=submit value=Go></table></form>')
        with tempfile.TemporaryDirectory() as d:
            page = write_page(d, page_text)
            r = qavtest.run_qav(["-n", "-w60", page], env={"QAV_HOME": "file:/dev/null",
                                                          "LC_ALL": "C"})
        self.assertEqual(r.status, 0, r)
        for line in [b"| Name  | [abc_____][1]   |", b"| Agree | [ ][2] terms[3] |",
                     b"| [Go][4]                 |"]:
            self.assertIn(line, r.out)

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

    def test_values_sent_are_kept_out_of_trace_and_log(self):
        # A password typed into a form's only field sends it when entered
        # (after the question clear text asks).
        form = '<form action="{}"><input type=password name="secret"></form>'
        with ScriptedServer("127.0.9.8", script=[REPLY]) as srv, \
                tempfile.TemporaryDirectory() as d:
            page = write_page(d, form.format(srv.address("/s")))
            log = os.path.join(d, "log")
            r = qavtest.run_qav(["-v", "-l", log, page], stdin="1\nhunter2\ny\nq\n",
                                env={"QAV_HOME": "file:/dev/null"})
            self.assertEqual(r.status, 0, r)
            self.assertEqual(srv.wait_for_connections(1), [b"GET /s?secret=hunter2\r\n"])
            # An interactive run's log is named after its process.
            with open(f"{log}-{r.pid}", "rb") as f:
                logged = f.read()
        self.assertIn(b" GET " + srv.address("/s?...").encode() + b"\n", logged)
        self.assertIn(b"/s?...", r.out + r.err)
        self.assertNotIn(b"hunter2", r.out + r.err + logged)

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


class PostTest(unittest.TestCase):
    FORM = """<!DOCTYPE html><title>Post</title><base href="{base}">
<form action="post?x=1" method="post" {enctype}>
<input name="who" value="{who}"><input type="checkbox" name="c" value="yes" checked>
<select name="s" multiple><option selected>A<option>B<option selected value="c">C</select>
<textarea name="t">a
b</textarea><input type="submit" name="go" value="Go">
</form>"""

    def send(self, enctype="", who="caf\u00e9", encoding="utf-8", host="127.0.9.5",
             charset_meta=""):
        with ScriptedServer(host, script=[reply11()]) as srv, \
                tempfile.TemporaryDirectory() as d:
            page = write_page(d, charset_meta + self.FORM.format(
                base=srv.address("/dir/"), enctype=enctype, who=who), encoding=encoding)
            r = qavtest.run_qav([page], stdin="5\nq\n", env=TODAY)
            self.assertEqual(r.status, 0, r)
            self.assertIn(b"The reply to the form.", r.out)
            return srv.wait_for_connections(1)[0], f"{host}:{srv.port}".encode()

    def test_urlencoded_in_utf8_against_the_base(self):
        got, host = self.send()
        body = b"who=caf%C3%A9&c=yes&s=A&s=c&t=a%0D%0Ab&go=Go"
        self.assertEqual(got, post(b"/dir/post?x=1", host,
                                   b"application/x-www-form-urlencoded", body))

    def test_iso_8859_1_document_sends_its_charset(self):
        got, host = self.send(encoding="iso-8859-1",
                              charset_meta='<meta charset="iso-8859-1">', who="caf\u00e9")
        self.assertTrue(got.endswith(b"\r\n\r\nwho=caf%E9&c=yes&s=A&s=c&t=a%0D%0Ab&go=Go"), got)

    def test_multipart_and_text_plain(self):
        got, host = self.send(enctype='enctype="text/plain"')
        plain = b"who=caf\xc3\xa9\r\nc=yes\r\ns=A\r\ns=c\r\nt=a\r\nb\r\ngo=Go\r\n"
        self.assertEqual(got, post(b"/dir/post?x=1", host, b"text/plain", plain))
        got, host = self.send(enctype='enctype="multipart/form-data"')
        head, _, body = got.partition(b"\r\n\r\n")
        boundary = head.split(b"boundary=")[1].split(b"\r\n")[0]
        self.assertRegex(boundary, rb"^-*qavFormBoundary[0-9a-z]{24}$")
        parts = [(b"who", b"caf\xc3\xa9"), (b"c", b"yes"), (b"s", b"A"), (b"s", b"c"),
                 (b"t", b"a\r\nb"), (b"go", b"Go")]
        expected = b"".join(b"--" + boundary + b"\r\nContent-Disposition: form-data; name=\""
                            + n + b"\"\r\n\r\n" + v + b"\r\n" for n, v in parts)
        self.assertEqual(body, expected + b"--" + boundary + b"--\r\n")
        self.assertTrue(head.endswith(b"Content-Length: " + str(len(body)).encode()), head)

    def test_the_early_http_cannot_post(self):
        with ScriptedServer("127.0.9.6", script=[REPLY]) as srv, \
                tempfile.TemporaryDirectory() as d:
            page = write_page(d, self.FORM.format(base=srv.address("/"), enctype="", who="x"))
            r = qavtest.run_qav([page], stdin="5\nq\n", env={"QAV_HOME": "file:/dev/null"})
            self.assertEqual(r.status, 0, r)
            self.assertIn(b"a form can be sent by POST only over today's HTTP", r.err)
            self.assertEqual(srv.received, [])

    def test_reply_fetched_again_asks_before_sending_again(self):
        # Two other documents push the reply out of memory (two are kept);
        # going back to it must ask, and "n" keeps the form from going again.
        other = b"<TITLE>Other</TITLE><P>Other page <A HREF=third>third</A>"
        third = b"<TITLE>Third</TITLE><P>Third page"
        srv_script = [[reply11(REPLY + b" <A HREF=/other>on</A>")], [reply11(other)],
                      [reply11(third)], [reply11()]]
        with ScriptedServer("127.0.9.7", scripts=srv_script) as srv, \
                tempfile.TemporaryDirectory() as d:
            page = write_page(d, self.FORM.format(base=srv.address("/"), enctype="", who="x"))
            r = qavtest.run_qav([page], stdin="5\n1\n1\nRecall 2\nn\nRecall 2\ny\nq\n",
                                env=TODAY)
            self.assertEqual(r.status, 0, r)
            self.assertEqual(r.out.count(b"is the reply to a form: fetching it again sends the "
                                         b"form again.\n   Send the form again (y/n)? "), 2, r.out)
            self.assertIn(b"The form is not sent again.", r.out)
            got = srv.wait_for_connections(4)
            self.assertTrue(got[0].startswith(b"POST /post?x=1 HTTP/1.1\r\n"))
            self.assertTrue(got[3].startswith(b"POST /post?x=1 HTTP/1.1\r\n"))
            self.assertEqual(got[0].partition(b"\r\n\r\n")[2], got[3].partition(b"\r\n\r\n")[2])


if __name__ == "__main__":
    unittest.main()
