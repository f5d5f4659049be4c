"""The words of a page as a reader sees them, and the words of the program
code and style rules it carries, for the tests and the benchmark over real
pages: words are runs of letters, digits and underscores, compared without
regard to case (a heading style writes capitals)."""

import html.parser
import re

WORD = re.compile(r"\w+")


def words_of(text):
    """The distinct words of a text (str), in lower case."""
    return {w.lower() for w in WORD.findall(text)}


def count_words(text):
    return len(WORD.findall(text))


class _Hidden(html.parser.HTMLParser):
    """Gathers the text inside SCRIPT and STYLE elements."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.depth = 0
        self.parts = []

    def handle_starttag(self, tag, attrs):
        if tag in ("script", "style"):
            self.depth += 1

    def handle_endtag(self, tag):
        if tag in ("script", "style") and self.depth:
            self.depth -= 1

    def handle_data(self, data):
        if self.depth:
            self.parts.append(data)


def code_text(page):
    """The text of a page's scripts and style rules (page: str)."""
    parser = _Hidden()
    parser.feed(page)
    parser.close()
    return "\n".join(parser.parts)


def code_words(page, visible):
    """Words of the page's scripts and style rules that the reader's text
    (the set `visible`) does not hold: seeing one means code was shown."""
    return words_of(code_text(page)) - visible
