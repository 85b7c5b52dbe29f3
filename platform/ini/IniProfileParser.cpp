/*
 * Turns a file's bytes into a Parsed index. textOf picks the encoding, LineScanner walks the text
 * one line at a time and classifies each line by its ASCII marks, and parse records four things
 * for each section: its header line, where its body ends, its last key line and the first line of
 * each key name. Names are matched after case folding. Every position stays a unit offset into the
 * text, so only names are decoded here; values are left for later decoding.
 */
#include "platform/ini/IniProfileParser.h"

namespace iniprofile {

namespace {
int g_parseCount = 0;
} // namespace

// A CR LF pair counts as one line end of two units, and a lone CR or LF is one unit. For example,
// "a\r\nb" scanned from 0 to 4 gives a first line with start 0, contentEnd 1 and end 3, then a
// second line "b" with no line end.
bool LineScanner::next(Line& line) {
    if (m_pos >= m_to)
        return false;
    line = Line();
    line.start = m_pos;
    qsizetype i = m_pos;
    while (i < m_to && m_text.at(i) != u'\r' && m_text.at(i) != u'\n')
        ++i;
    line.contentEnd = i;
    if (i < m_to)
        i += (m_text.at(i) == u'\r' && i + 1 < m_to && m_text.at(i + 1) == u'\n') ? 2 : 1;
    line.end = m_pos = i;
    classify(line);
    return true;
}

// A line holding only blanks keeps the Blank kind set by Line(). A header's name runs to the end
// of the content, "]" and anything after it included, and parse cuts it after decoding. Any other
// line without "=" is Other.
void LineScanner::classify(Line& line) const {
    qsizetype i = line.start;
    const qsizetype end = line.contentEnd;
    while (i < end && isBlank(m_text.at(i)))
        ++i;
    if (i == end)
        return;
    const char16_t first = m_text.at(i);
    if (first == u'[') {
        line.kind = Line::Header;
        line.nameStart = i + 1;
        line.nameEnd = end;
        return;
    }
    if (first == u';') {
        line.kind = Line::Comment;
        return;
    }
    qsizetype eq = i;
    while (eq < end && m_text.at(eq) != u'=')
        ++eq;
    if (eq == end) {
        line.kind = Line::Other;
        return;
    }
    line.kind = Line::Key;
    line.nameStart = i;
    line.nameEnd = eq;
    while (line.nameEnd > line.nameStart && isBlank(m_text.at(line.nameEnd - 1)))
        --line.nameEnd;
    qsizetype a = eq + 1, b = end;
    while (a < b && isBlank(m_text.at(a)))
        ++a;
    while (b > a && isBlank(m_text.at(b - 1)))
        --b;
    // One pair of matching quotes is dropped, and only when the value is at least two units long.
    // So "x" in quotes gives x, an empty pair of quotes gives an empty value, and a lone quote is
    // kept as the value.
    if (b - a >= 2 && m_text.at(a) == m_text.at(b - 1) &&
        (m_text.at(a) == u'"' || m_text.at(a) == u'\''))
        ++a, --b;
    line.valueStart = a;
    line.valueEnd = b;
}

std::shared_ptr<const Parsed> parse(QByteArray bytes) {
    ++g_parseCount;
    auto parsed = std::make_shared<Parsed>();
    parsed->text = textOf(std::move(bytes));
    const Text& text = parsed->text;
    UnitDecoder decoder(text);
    LineScanner scanner(text, 0, text.unitCount);
    // Both point at the last section added, or are null; each is dropped before the next
    // push_back can move the sections.
    Section* current = nullptr; // null before the first header and in repeated sections
    Section* open = nullptr;    // the section whose body is running, to set its end
    Line line;
    // Each section's bodyEnd starts at text.unitCount and is lowered only when a later header
    // follows, so the last section's body runs to the end of the text.
    while (scanner.next(line)) {
        if (line.kind == Line::Header) {
            // A repeated header also ends the running body. Its own keys are then skipped because
            // current stays null.
            if (open)
                open->bodyEnd = line.start;
            open = nullptr;
            QString name = decoder.decode(line.nameStart, line.nameEnd);
            const qsizetype close = name.indexOf(u']');
            if (close >= 0)
                name.truncate(close);
            const Name key{folded(trimBlanks(name))};
            current = nullptr;
            if (!parsed->sectionIndex.contains(key)) {
                parsed->sectionIndex.insert(key, qsizetype(parsed->sections.size()));
                parsed->sections.push_back(Section{line, text.unitCount, {}, {}});
                current = open = &parsed->sections.back();
            }
        } else if (line.kind == Line::Key && current) {
            // lastKey follows every key line, duplicates included, while keys keeps only the first
            // line of each folded name.
            current->lastKey = line;
            const Name key{folded(decoder.decode(line.nameStart, line.nameEnd))};
            if (!current->keys.contains(key))
                current->keys.insert(key, line);
        }
    }
    return parsed;
}

int parseCount() {
    return g_parseCount;
}

} // namespace iniprofile
