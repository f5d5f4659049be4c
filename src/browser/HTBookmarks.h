// Bookmarks: documents the user keeps, each as a reference in a file that is
// itself an HTML document, opened as any document is. The file is
// ~/.qav/bookmarks.html unless QAV_BOOKMARKS names another.
#pragma once

#include <string>

struct HTParentAnchor;

// The bookmarks file's name: QAV_BOOKMARKS when it is set and not empty,
// else $HOME/.qav/bookmarks.html; made absolute against the current
// directory.
std::string HTBookmarks_fileName();
// The line of the file that keeps a document: a list item holding a
// reference to its address, whose text is its title (its address when it
// has none). The title's "&", "<" and ">" are written as entities and its
// line ends and controls as blanks; the address's "&", quote, angle
// brackets and controls as references (&amp; &quot; &lt; &gt; &#9;), so
// that the quoted attribute value is read back as the address it was.
std::string HTBookmarks_entry(const char* title, const char* address);
// Adds the document to the bookmarks (making the file, and ~/.qav for the
// default name, when they do not exist), unless it is there already; one
// line tells the user what was done.
void HTBookmarks_add(HTParentAnchor* anchor);
// Shows the bookmarks as the current document and records it in the
// history; FALSE, with a line saying why, when there are none yet or they
// cannot be read.
int HTBookmarks_open();
