"""Forms filled in at a real terminal (tmux): a text field edited in the
line editor from its current value, a checkbox, a selection and a text area,
then the form sent to a scripted server on loopback (127.0.9.20 to .29) that
records the request; a password typed is never shown."""

import unittest

from scripted_server import ScriptedServer
from tmux_qav import TmuxCase

REPLY = b"<TITLE>Reply</TITLE><P>The reply to the form."

FORM = """<!DOCTYPE html><title>Order</title>
<form action="{action}">
<label for=n>Name</label> <input id=n name=name value="Ann"> <input name=city>
<label><input type=checkbox name=gift> Gift</label>
<select name=size><option>Small<option>Large</select>
<textarea name=note></textarea>
<input type=submit name=go value=Order>
</form>
"""


class FillInTest(TmuxCase):
    def test_fill_every_kind_and_send(self):
        with ScriptedServer("127.0.9.20", script=[REPLY]) as srv:
            page = self.write("form.html", FORM.format(action=srv.address("/order")))
            self.start(["file:" + page])
            self.wait_for_text("[Ann_________________][1]")
            # The field's value is ready to edit: two more letters after it.
            self.type("1")
            self.wait_for_text("Name: Ann", prompt=None)
            self.type("ie")
            self.wait_for_text("[Annie_______________][1]")
            self.type("3")
            self.wait_for_text("[X][3] Gift")
            self.type("4")
            self.wait_for_text("choose an option by number:", prompt=None)
            self.type("2")
            self.wait_for_text("[Large][4]")
            self.type("5")
            self.wait_for_text('then a line holding only ".".', prompt=None)
            self.type("Leave it")
            self.type("at the door")
            self.type(".")
            self.wait_for_text("[text area: 2 lines][5]")
            self.type("6")
            self.wait_for_text("The reply to the form.")
            self.assertEqual(srv.wait_for_connections(1), [
                b"GET /order?name=Annie&city=&gift=on&size=Large"
                b"&note=Leave+it%0D%0Aat+the+door%0D%0A&go=Order\r\n"])
            self.quit()

    def test_password_is_not_echoed(self):
        form = '<title>Login</title><form action="{}"><input type=password name=pw></form>'
        with ScriptedServer("127.0.9.21", script=[REPLY]) as srv:
            page = self.write("login.html", form.format(srv.address("/login")))
            self.start(["file:" + page])
            self.wait_for_text("[____________________][1]")
            self.type("1")
            self.wait_for_text("pw:", prompt=None)
            self.type("hunter2")
            self.wait_for_text("Send it all the same (y/n)?", prompt=None)
            self.assertNotIn("hunter2", self.joined())
            self.type("y")
            self.wait_for_text("The reply to the form.")
            self.assertNotIn("hunter2", self.joined())
            self.assertEqual(srv.wait_for_connections(1), [b"GET /login?pw=hunter2\r\n"])
            self.quit()


if __name__ == "__main__":
    unittest.main()
