/*
 * Carries out the profile operations on INI files. Each public call first refuses names (and
 * values) holding CR, LF or NUL, then loads the cached parse. It finds the section and key through
 * the parse's indexes and describes its change as splices over the text's units. It writes through
 * filereplace::replaceFile only when the resulting bytes differ from the file's. A write of
 * several entries reparses each intermediate text, so every entry sees the previous one's result.
 */
#include "platform/ini/IniProfile.h"

#include "platform/FileReplace.h"
#include "platform/ini/IniProfileCache.h"
#include "platform/ini/IniProfileParser.h"

#include <vector>

// The operations: find the section and key in the parse, then edit only the bytes they need.
using namespace iniprofile;

namespace {

// Caller names lose leading and trailing spaces only; tabs count.
QString trimSpaces(const QString& s) {
    // Only U+0020 is trimmed: " \tkey " becomes "\tkey", so a tab keeps a name distinct.
    qsizetype a = 0, b = s.size();
    while (a < b && s[a] == u' ')
        ++a;
    while (b > a && s[b - 1] == u' ')
        --b;
    return s.mid(a, b - a);
}

// Any of these characters would break a line or cut a name short in the stored text, so the public
// calls refuse such names and values.
bool splitsLine(const QString& s) {
    return s.contains(u'\r') || s.contains(u'\n') || s.contains(QChar(0));
}

// The name is trimmed and passed through folded before the lookup; the index gives a position into
// p.sections.
const Section* findSection(const Parsed& p, const QString& section) {
    const auto it = p.sectionIndex.constFind(Name{folded(trimSpaces(section))});
    return it == p.sectionIndex.cend() ? nullptr : &p.sections[size_t(*it)];
}

const Line* findKey(const Section& s, const QString& key) {
    const auto it = s.keys.constFind(Name{folded(trimSpaces(key))});
    return it == s.keys.cend() ? nullptr : &*it;
}

// One edit of the bytes: the unit range [from, to) becomes insert.
struct Splice {
    qsizetype from = 0, to = 0;
    QByteArray insert;
};

// Splices must come in increasing order and must not overlap, since the copy only moves forward;
// text.offset turns unit positions into byte offsets. With one-byte units, "ab\r\n" and the splice
// [0,2)→"xyz" gives "xyz\r\n".
QByteArray applied(const Text& text, const std::vector<Splice>& splices) {
    QByteArray out;
    out.reserve(text.bytes.size() + 64);
    qsizetype at = 0; // byte offset
    for (const Splice& s : splices) {
        out.append(text.bytes.constData() + at, text.offset(s.from) - at);
        out.append(s.insert);
        at = text.offset(s.to);
    }
    out.append(text.bytes.constData() + at, text.bytes.size() - at);
    return out;
}

// Identical bytes skip the replacement, so the file (and its modification time) stays untouched.
bool store(const QString& path, const Text& text, const std::vector<Splice>& splices) {
    const QByteArray bytes = applied(text, splices);
    return bytes == text.bytes || filereplace::replaceFile(path, bytes);
}

// The file's bytes with one key set: text is the file as it stands, or null for a file not
// made yet (which a write creates without a byte-order mark).
QByteArray withKey(const Parsed* parsed, const ProfileEntry& entry) {
    // Names are stored trimmed; the new line always ends in CRLF, encoded in the file's own
    // encoding.
    const QString sectionName = trimSpaces(entry.section);
    const QString keyName = trimSpaces(entry.key);
    const QString newKeyLine = keyName + u'=' + entry.value + QStringLiteral("\r\n");
    if (!parsed)
        return encode(u'[' + sectionName + QStringLiteral("]\r\n") + newKeyLine, Encoding::Ansi);
    const Text& text = parsed->text;
    const Section* s = findSection(*parsed, sectionName);
    Splice edit;
    // A missing section is appended at the end. If the last unit is no line end, a CRLF comes
    // first: "[a]\r\nk=1" becomes "[a]\r\nk=1\r\n[b]\r\nk=v\r\n".
    if (!s) {
        edit.from = edit.to = text.unitCount;
        const bool endsOpen = text.unitCount > 0 && text.at(text.unitCount - 1) != u'\r' &&
                              text.at(text.unitCount - 1) != u'\n';
        edit.insert = encode((endsOpen ? QStringLiteral("\r\n[") : QStringLiteral("[")) +
                                 sectionName + QStringLiteral("]\r\n") + newKeyLine,
                             text.encoding);
    } else if (const Line* line = findKey(*s, keyName)) {
        // The key keeps its spelling (raw bytes) and the line keeps its own line end.
        edit.from = line->start;
        edit.to = line->end;
        // The name is copied as raw bytes, so its case and spacing stay as the file had them.
        edit.insert = text.bytes.mid(text.offset(line->nameStart),
                                     text.offset(line->nameEnd) - text.offset(line->nameStart));
        edit.insert += encode(u'=' + entry.value, text.encoding);
        edit.insert += line->hasLineEnd()
                           ? text.bytes.mid(text.offset(line->contentEnd),
                                            text.offset(line->end) - text.offset(line->contentEnd))
                           : encode(QStringLiteral("\r\n"), text.encoding);
    } else {
        // A new key goes after the section's last key, or after its header when it has none. A CR
        // LF is put first when that line has no line end of its own.
        const Line& after = s->lastKey ? *s->lastKey : s->header;
        edit.from = edit.to = after.hasLineEnd() ? after.end : after.contentEnd;
        edit.insert = encode((after.hasLineEnd() ? QString() : QStringLiteral("\r\n")) + newKeyLine,
                             text.encoding);
    }
    // Exactly one splice, so ordering of splices cannot matter here.
    return applied(text, {edit});
}

} // namespace

std::optional<QString> getProfileString(const QString& path, const QString& section,
                                        const QString& key) {
    if (splitsLine(section) || splitsLine(key))
        return std::nullopt;
    const Loaded loaded = load(path);
    // A missing or unusable file both read as absent.
    if (loaded.status != LoadStatus::Ok)
        return std::nullopt;
    const Parsed& p = *loaded.parsed;
    const Section* s = findSection(p, section);
    const Line* line = s ? findKey(*s, key) : nullptr;
    if (!line)
        return std::nullopt;
    // The value is decoded from its units in the file's encoding.
    return UnitDecoder(p.text).decode(line->valueStart, line->valueEnd);
}

bool writeProfileString(const QString& path, const QString& section, const QString& key,
                        const QString& value) {
    return writeProfileStrings(path, {ProfileEntry{section, key, value}});
}

bool writeProfileStrings(const QString& path, const std::vector<ProfileEntry>& entries) {
    // Nothing to set: the file is not touched, and the call succeeds.
    if (entries.empty())
        return true;
    for (const ProfileEntry& e : entries) {
        if (splitsLine(e.section) || splitsLine(e.key) || splitsLine(e.value))
            return false;
    }
    const Loaded loaded = load(path);
    if (loaded.status == LoadStatus::Unusable)
        return false;
    // A missing file may be created only inside an existing folder; its parse is then null, and
    // withKey builds the text from scratch.
    if (loaded.status == LoadStatus::Missing && !filereplace::folderExists(path))
        return false;
    // Each key is set in the text that the previous one left, exactly as one write after
    // another would; only the last text reaches the disk.
    std::shared_ptr<const Parsed> current = loaded.parsed;
    QByteArray bytes;
    // Only intermediate texts are reparsed; the last one goes straight to disk.
    for (size_t i = 0; i < entries.size(); ++i) {
        bytes = withKey(current.get(), entries[i]);
        if (i + 1 < entries.size())
            current = parse(bytes);
    }
    // When every key already held its value, the bytes match and no write happens.
    if (loaded.status == LoadStatus::Ok && bytes == loaded.parsed->text.bytes)
        return true;
    return filereplace::replaceFile(path, bytes);
}

QString profileStoredForm(const QString& path, const QString& value) {
    const Loaded loaded = load(path);
    Text text;
    // Without a readable file the encoding is that of a new file: no byte-order mark.
    text.encoding = loaded.status == LoadStatus::Ok ? loaded.parsed->text.encoding : Encoding::Ansi;
    text.bytes = encode(value, text.encoding);
    // Encoding then decoding shows what the encoding loses, such as characters that code page 936
    // lacks turning into "?".
    text.unitCount = text.bytes.size() / text.unitSize();
    return UnitDecoder(text).decode(0, text.unitCount);
}

bool deleteProfileKey(const QString& path, const QString& section, const QString& key) {
    if (splitsLine(section) || splitsLine(key))
        return false;
    const Loaded loaded = load(path);
    // A missing file already lacks the key, so that counts as success; an unusable one fails.
    if (loaded.status != LoadStatus::Ok)
        return loaded.status == LoadStatus::Missing;
    const Section* s = findSection(*loaded.parsed, section);
    const Line* line = s ? findKey(*s, key) : nullptr;
    if (!line)
        return true;
    // The splice covers the whole line, its line end included.
    return store(path, loaded.parsed->text, {Splice{line->start, line->end, {}}});
}

bool deleteProfileSection(const QString& path, const QString& section) {
    if (splitsLine(section))
        return false;
    const Loaded loaded = load(path);
    if (loaded.status != LoadStatus::Ok)
        return loaded.status == LoadStatus::Missing;
    const Text& text = loaded.parsed->text;
    const Section* s = findSection(*loaded.parsed, section);
    if (!s)
        return true;
    // The header and every entry go; comments and blank lines stay, as on Windows.
    std::vector<Splice> removals{Splice{s->header.start, s->header.end, {}}};
    LineScanner scanner(text, s->header.end, s->bodyEnd);
    Line line;
    while (scanner.next(line)) {
        // Comments and blank lines are skipped and survive.
        if (line.kind != Line::Key && line.kind != Line::Other)
            continue;
        // Adjacent removed lines merge into one splice: lines [10,20) and [20,30) become [10,30).
        if (removals.back().to == line.start)
            removals.back().to = line.end;
        else
            removals.push_back(Splice{line.start, line.end, {}});
    }
    return store(path, text, removals);
}

namespace IniProfileTest {
// These seams only forward to filereplace and the parser.
void setBeforeRenameHook(std::function<bool(const QString&)> hook) {
    filereplace::setBeforeRenameHook(std::move(hook));
}
void setTempFilesForbidden(bool forbidden) {
    filereplace::setTempFilesForbidden(forbidden);
}
void setUnnamedTempFilesDisabled(bool disabled) {
    filereplace::setUnnamedTempFilesDisabled(disabled);
}
int parseCount() {
    return iniprofile::parseCount();
}
} // namespace IniProfileTest
