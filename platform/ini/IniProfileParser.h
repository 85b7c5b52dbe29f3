#pragma once

#include "platform/ini/IniProfileText.h"

#include <QHash>
#include <memory>
#include <optional>
#include <vector>

// The parser of the profile engine: lines, their kinds and parts, and the sections and keys
// that reads and writes can find.
namespace iniprofile {

// Unit ranges of one line; every position counts units from the start of the text.
struct Line {
    enum Kind { Blank, Comment, Header, Key, Other };
    Kind kind = Blank;
    qsizetype start = 0, contentEnd = 0, end = 0; // end is past the line end, if any
    qsizetype nameStart = 0, nameEnd = 0;         // header: after "["; key: the key name
    qsizetype valueStart = 0, valueEnd = 0;       // key: value, blanks and quotes removed
    bool hasLineEnd() const { return end > contentEnd; }
};

// Splits the text into lines one at a time and finds each line's parts.
class LineScanner {
public:
    LineScanner(const Text& text, qsizetype from, qsizetype to)
        : m_text(text), m_pos(from), m_to(to) {}

    bool next(Line& line);

private:
    void classify(Line& line) const;

    const Text& m_text;
    qsizetype m_pos;
    qsizetype m_to;
};

struct Section {
    Line header;
    qsizetype bodyEnd = 0; // where the next header starts, or the end of the text
    std::optional<Line> lastKey;
    QHash<Name, Line> keys; // first line with that name
};

// Only the first section of each name is kept: later ones can be neither read nor written.
struct Parsed {
    Text text;
    std::vector<Section> sections;
    QHash<Name, qsizetype> sectionIndex; // index in sections
};

std::shared_ptr<const Parsed> parse(QByteArray bytes);

// How many times a file has been parsed since the process started.
int parseCount();

} // namespace iniprofile
