// Fuzz target: the UTF-8 layout on narrow pages, where the indentation
// leaves little room or none. The first byte chooses the page width (1 to
// 30 columns); the second the indents, right margin, alignment and flags of
// a deep custom style (indents up to 127 columns), and whether the rest is
// an HTML document (the producer's own styles: glossaries, lists, headings)
// or a program of text-object calls: bytes are characters, given one by one
// or in runs, and 0xF5 (never a byte of UTF-8) is followed by an operation
// byte (a style of the sheet or the custom one, an anchor, a paragraph end,
// a character by number). Every run must end (libFuzzer's -timeout), keep
// its memory bounded (-rss_limit_mb) and make no more lines than its input
// can: each line past the margin holds one character (or marks that have
// none before them), and every line is valid UTF-8 that no terminal takes
// as a control.
#include "FuzzSupport.h"
#include "HTAnchor.h"
#include "HTCharset.h"
#include "HTFormat.h"
#include "HTSettings.h"
#include "HTStyle.h"
#include "HText.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

constexpr std::uint8_t OPERATION = 0xF5;
constexpr int MAX_WIDTH = 30;

void checkLines(HText* text, std::size_t inputSize) {
    // Every line takes a character of the input, or is a line end, a tab, a
    // paragraph's spacing (at most a few lines per operation) or a
    // reference mark's: a layout that made lines of nothing would pass this.
    if (text->lineCount > 16 * static_cast<long>(inputSize) + 16) std::abort();
    for (const HTextLine* line = text->openLine->next; line != text->openLine; line = line->next) {
        const std::string_view shown(line->text, static_cast<std::size_t>(line->size));
        if (HTCharset_visible(std::string(shown).c_str(), CHARSET_UTF8) != shown) std::abort();
        if (!shown.empty() && line->offset + HTCharset_columns(shown) > page_width &&
            HTCharset_firstCharacter(shown) < shown.size()) {
            std::abort();
        }
    }
}

void runProgram(HText* text, HTParentAnchor* parent, HTStyle* custom, const uint8_t* data,
                size_t size) {
    std::vector<HTStyle*> sheet;
    for (HTStyle* s = defaultStyleSheet->styles; s; s = s->next)
        sheet.push_back(s);
    static HTAnchor* target = HTAnchor_forAddress("http://fuzz.host/dir/target.html");
    bool open = false;
    size_t at = 0;
    while (at < size) {
        if (data[at] == OPERATION) {
            if (at + 1 == size) break; // an operation cut short
            const uint8_t op = data[at + 1];
            at += 2;
            switch (op % 6) {
            case 0:
                HText_applyStyle(text, sheet[(op / 6) % sheet.size()]);
                break;
            case 1:
                HText_applyStyle(text, custom);
                break;
            case 2:
                if (!open) {
                    HTChildAnchor* child = HTAnchor_findChild(parent, nullptr);
                    if (op & 0x80) HTAnchor_link(child, target, nullptr);
                    HText_openAnchor(text, child);
                    open = true;
                }
                break;
            case 3:
                if (open) HText_closeAnchor(text);
                open = false;
                break;
            case 4:
                HText_endParagraph(text);
                break;
            default:
                if (at + 2 <= size) {
                    HText_putCodePoint(text, (static_cast<char32_t>(data[at]) << 8 | data[at + 1]) *
                                                 (op / 6 + 1));
                    at += 2;
                }
                break;
            }
            continue;
        }
        // A run up to the next operation, one by one or as a whole by its
        // first byte's low bit, so that both the slow path and the fast
        // paths meet the narrow page.
        size_t end = at;
        while (end < size && data[end] != OPERATION)
            ++end;
        const char* run = reinterpret_cast<const char*>(data + at);
        if (data[at] & 1) {
            HText_putCharacters(text, run, static_cast<long>(end - at));
        } else {
            for (size_t k = at; k < end; ++k)
                HText_putCharacter(text, static_cast<char>(data[k]));
        }
        at = end;
    }
    if (open) HText_closeAnchor(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzSetUpOnce();
    static bool utf8 = [] {
        if (!HTCharset_useLocale("C.UTF-8")) std::abort();
        utf8_layout = 1;
        return true;
    }();
    (void)utf8;
    static HTParentAnchor* anchor =
        HTAnchor_parentOf(HTAnchor_forAddress("http://fuzz.host/dir/narrow.html"));
    if (size < 2) return 0;
    page_width = 1 + data[0] % MAX_WIDTH;
    page_height = 24;

    const uint8_t shape = data[1];
    HTStyle custom;
    custom.name = "Deep";
    custom.firstIndent = static_cast<float>((data[0] / MAX_WIDTH) * 16 % 128);
    custom.restIndent = static_cast<float>(shape & 0x7F);
    custom.rightMargin = static_cast<float>((shape >> 2) % 8);
    custom.align = 1 + (shape >> 5) % 3; // left, right, centre
    custom.flags = (shape & 0x10 ? STYLE_CAPITALS : 0) | (shape & 0x08 ? STYLE_SPACED : 0);
    custom.breakAtSpace = shape & 0x04 ? 1 : 0;
    custom.blankBefore = static_cast<float>(shape & 0x03);

    data += 2;
    size -= 2;
    if (shape & 0x80) {
        size_t at = 0;
        HTML_parseFrom(anchor, [&]() -> int { return at < size ? data[at++] : EOF; });
    } else {
        HText* text = HText_new(anchor);
        if (!text) return 0;
        HText_startWriting(text);
        runProgram(text, anchor, &custom, data, size);
        HText_finishWriting(text);
    }
    if (HText* text = HTAnchor_text(anchor)) checkLines(text, size);
    HText_freeAll();
    return 0;
}
