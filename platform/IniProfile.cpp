#include "platform/IniProfile.h"

#include "platform/CodePage.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QtEndian>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <list>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The file is held as bytes; its text is a run of code units after the byte-order mark: bytes
// for code page 936 and UTF-8, 16-bit units for UTF-16. The characters that give an INI file
// its shape (blanks, "[", ";", "=", quotes, CR, LF) are ASCII, and in 936 and UTF-8 no byte
// of a multi-byte character can be mistaken for one of them (GBK trail bytes start at 0x40,
// GB18030's four-byte digits are 0x30-0x39), so lines, keys and values are found on the units
// themselves and only names and values are decoded. "]" can be a GBK trail byte, so a header's
// name is cut after decoding.
enum class Encoding { Ansi, Utf8, Utf16LE, Utf16BE };

struct Text {
    QByteArray bytes;
    Encoding encoding = Encoding::Ansi;
    qsizetype bomSize = 0;
    qsizetype unitCount = 0; // an odd trailing byte of UTF-16 is no unit and stays untouched

    int unitSize() const {
        return encoding == Encoding::Utf16LE || encoding == Encoding::Utf16BE ? 2 : 1;
    }
    qsizetype offset(qsizetype unit) const { return bomSize + unit * unitSize(); }
    char16_t at(qsizetype i) const {
        const auto* p = reinterpret_cast<const uchar*>(bytes.constData()) + offset(i);
        switch (encoding) {
        case Encoding::Utf16LE:
            return qFromLittleEndian<quint16>(p);
        case Encoding::Utf16BE:
            return qFromBigEndian<quint16>(p);
        default:
            return *p;
        }
    }
};

Text textOf(QByteArray bytes) {
    Text t;
    const auto starts = [&](const char* mark) { return bytes.startsWith(mark); };
    if (starts("\xFF\xFE")) {
        t.encoding = Encoding::Utf16LE;
        t.bomSize = 2;
    } else if (starts("\xFE\xFF")) {
        t.encoding = Encoding::Utf16BE;
        t.bomSize = 2;
    } else if (starts("\xEF\xBB\xBF")) {
        t.encoding = Encoding::Utf8;
        t.bomSize = 3;
    }
    t.bytes = std::move(bytes);
    t.unitCount = (t.bytes.size() - t.bomSize) / t.unitSize();
    return t;
}

QByteArray encode(const QString& s, Encoding encoding) {
    switch (encoding) {
    case Encoding::Ansi:
        return textToBytes(s, kCpAnsi);
    case Encoding::Utf8:
        return s.toUtf8();
    case Encoding::Utf16LE:
    case Encoding::Utf16BE: {
        QByteArray out(s.size() * 2, Qt::Uninitialized);
        auto* p = reinterpret_cast<uchar*>(out.data());
        for (qsizetype i = 0; i < s.size(); ++i) {
            if (encoding == Encoding::Utf16LE)
                qToLittleEndian<quint16>(s[i].unicode(), p + 2 * i);
            else
                qToBigEndian<quint16>(s[i].unicode(), p + 2 * i);
        }
        return out;
    }
    }
    return {};
}

class UnitDecoder {
public:
    explicit UnitDecoder(const Text& text)
        : m_text(text), m_bytes(text.encoding == Encoding::Utf8 ? kCpUtf8 : kCpAnsi) {}
    QString decode(qsizetype from, qsizetype to) {
        if (m_text.unitSize() == 1)
            return m_bytes.decode(
                QByteArrayView(m_text.bytes).sliced(m_text.offset(from), to - from));
        QString s(to - from, Qt::Uninitialized);
        for (qsizetype i = from; i < to; ++i)
            s[i - from] = QChar(m_text.at(i));
        return s;
    }

private:
    const Text& m_text;
    TextDecoder m_bytes;
};

bool isBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\v';
}

QString trimBlanks(const QString& s) {
    qsizetype a = 0, b = s.size();
    while (a < b && isBlank(s[a].unicode()))
        ++a;
    while (b > a && isBlank(s[b - 1].unicode()))
        --b;
    return s.mid(a, b - a);
}

// Names compare by Unicode case folding; plain ASCII names, nearly all of them, take a
// shortcut.
QString folded(QString s) {
    for (QChar& c : s) {
        const char16_t u = c.unicode();
        if (u >= 0x80)
            return s.toCaseFolded();
        if (u >= u'A' && u <= u'Z')
            c = QChar(char16_t(u + 32));
    }
    return s;
}

// A folded name as a hash key. Qt's own string hash is slow here (hundreds of nanoseconds
// for a short name, most of a lookup), so names get a seeded FNV-1a with a final mix; the
// seed is QHash's per-process random one, which keeps crafted collisions from being planned.
struct Name {
    QString folded;
    bool operator==(const Name&) const = default;
};

size_t qHash(const Name& name, size_t seed) {
    quint64 h = quint64(seed) ^ 0xcbf29ce484222325ULL;
    for (QChar c : name.folded) {
        h ^= c.unicode();
        h *= 0x100000001b3ULL;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return size_t(h);
}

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

    bool next(Line& line) {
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

private:
    void classify(Line& line) const {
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
        if (b - a >= 2 && m_text.at(a) == m_text.at(b - 1) &&
            (m_text.at(a) == u'"' || m_text.at(a) == u'\''))
            ++a, --b;
        line.valueStart = a;
        line.valueEnd = b;
    }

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

std::atomic<int> g_parseCount = 0;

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
    while (scanner.next(line)) {
        if (line.kind == Line::Header) {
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
            current->lastKey = line;
            const Name key{folded(decoder.decode(line.nameStart, line.nameEnd))};
            if (!current->keys.contains(key))
                current->keys.insert(key, line);
        }
    }
    return parsed;
}

// ---- reading the file, with an invisible cache ----

struct Stamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};
    bool operator==(const Stamp& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
               ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

Stamp stampOf(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

qint64 nanos(const timespec& t) {
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The file system stamps times from a coarse clock, so a file changed within one tick of our
// read could change again with the same stamp. Such a parse is used once and not trusted
// after (as git does with "racily clean" entries). A time with no fraction of a second comes
// from a file system that keeps whole seconds (FAT keeps two), so its tick is taken as such.
constexpr qint64 kRacyNanos = 100'000'000;
constexpr qint64 kRacyNanosWholeSeconds = 2'500'000'000;

bool isRacy(const timespec& mtime, const timespec& now) {
    const qint64 age = nanos(now) - nanos(mtime);
    const qint64 tick = mtime.tv_nsec == 0 ? kRacyNanosWholeSeconds : kRacyNanos;
    return age > -tick && age < tick;
}

struct CacheEntry {
    QString path;
    Stamp stamp;
    std::shared_ptr<const Parsed> parsed;
};

std::mutex g_cacheMutex;
std::list<CacheEntry> g_cache; // most recent first
constexpr size_t kCacheEntries = 4;

enum class LoadStatus { Ok, Missing, Unusable };

struct Loaded {
    LoadStatus status = LoadStatus::Missing;
    std::shared_ptr<const Parsed> parsed;
};

bool readAll(int fd, QByteArray& out, qint64 expected) {
    out.resize(0);
    out.reserve(expected);
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (out.size() + n > kMaxProfileFileSize)
            return false;
        out.append(buffer, n);
    }
}

Loaded load(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0)
        return {errno == ENOENT || errno == ENOTDIR ? LoadStatus::Missing : LoadStatus::Unusable,
                nullptr};
    // A folder, a FIFO or a device is never read as an INI file.
    if (!S_ISREG(st.st_mode) || st.st_size > kMaxProfileFileSize)
        return {LoadStatus::Unusable, nullptr};
    {
        std::lock_guard lock(g_cacheMutex);
        for (auto it = g_cache.begin(); it != g_cache.end(); ++it) {
            if (it->path == path && it->stamp == stampOf(st)) {
                g_cache.splice(g_cache.begin(), g_cache, it);
                return {LoadStatus::Ok, it->parsed};
            }
        }
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {errno == ENOENT ? LoadStatus::Missing : LoadStatus::Unusable, nullptr};
    struct stat before {
    }, after{};
    QByteArray bytes;
    const bool ok = ::fstat(fd, &before) == 0 && S_ISREG(before.st_mode) &&
                    readAll(fd, bytes, before.st_size) && ::fstat(fd, &after) == 0;
    ::close(fd);
    if (!ok)
        return {LoadStatus::Unusable, nullptr};
    auto parsed = parse(std::move(bytes));
    const Stamp stamp = stampOf(before);
    const bool trusted = stamp == stampOf(after) && !isRacy(stamp.mtime, now);
    std::lock_guard lock(g_cacheMutex);
    g_cache.remove_if([&](const CacheEntry& e) { return e.path == path; });
    if (trusted) {
        g_cache.push_front({path, stamp, parsed});
        if (g_cache.size() > kCacheEntries)
            g_cache.pop_back();
    }
    return {LoadStatus::Ok, parsed};
}

// ---- writing the file ----

std::function<bool(const QString&)> g_beforeRename;
bool g_tempFilesForbidden = false;

bool writeAllTo(int fd, const QByteArray& bytes) {
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

// Follows symbolic links so that a write updates the link's target, not the link.
std::optional<QString> resolveLinks(const QString& path) {
    QString target = path;
    for (int hops = 0; hops < 40; ++hops) {
        QFileInfo info(target);
        if (!info.isSymLink())
            return target;
        target = info.symLinkTarget();
    }
    return std::nullopt;
}

mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

bool writeInPlace(const QByteArray& native, const QByteArray& bytes) {
    const int fd = ::open(native.constData(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && writeAllTo(fd, bytes) &&
              ::ftruncate(fd, bytes.size()) == 0 && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

// Replaces the file's content so that a reader sees either the old or the new file, never
// a part: a temporary file beside the target, synced, renamed over it with the old
// permissions. Only a folder that forbids new files makes us write in place.
bool replaceFile(const QString& path, const QByteArray& bytes) {
    const std::optional<QString> target = resolveLinks(path);
    if (!target)
        return false;
    const QByteArray native = QFile::encodeName(*target);
    struct stat old {};
    const bool exists = ::stat(native.constData(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode))
        return false;
    const QFileInfo info(*target);
    QByteArray temp = QFile::encodeName(info.absolutePath() + "/." + info.fileName() + ".XXXXXX");
    const int fd = g_tempFilesForbidden ? -1 : ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return exists && writeInPlace(native, bytes);

    bool ok = writeAllTo(fd, bytes);
    if (exists) {
        ok = ok && ::fchmod(fd, old.st_mode & 07777) == 0;
        if (ok && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()))
            (void)!::fchown(fd, old.st_uid, old.st_gid); // keeps the owner where we may
    } else {
        ok = ok && ::fchmod(fd, newFileMode()) == 0;
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok && g_beforeRename)
        ok = g_beforeRename(QFile::decodeName(temp));
    if (!ok || ::rename(temp.constData(), native.constData()) != 0) {
        ::unlink(temp.constData());
        return false;
    }
    const int dir = ::open(QFile::encodeName(info.absolutePath()).constData(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir); // makes the rename itself durable
        ::close(dir);
    }
    return true;
}

// ---- the operations ----

// Caller names lose leading and trailing spaces only; tabs count.
QString trimSpaces(const QString& s) {
    qsizetype a = 0, b = s.size();
    while (a < b && s[a] == u' ')
        ++a;
    while (b > a && s[b - 1] == u' ')
        --b;
    return s.mid(a, b - a);
}

bool splitsLine(const QString& s) {
    return s.contains(u'\r') || s.contains(u'\n') || s.contains(QChar(0));
}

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

bool store(const QString& path, const Text& text, const std::vector<Splice>& splices) {
    const QByteArray bytes = applied(text, splices);
    return bytes == text.bytes || replaceFile(path, bytes);
}

bool folderExists(const QString& path) {
    const std::optional<QString> target = resolveLinks(path);
    return target && QFileInfo(QFileInfo(*target).absolutePath()).isDir();
}

} // namespace

std::optional<QString> getProfileString(const QString& path, const QString& section,
                                        const QString& key) {
    if (splitsLine(section) || splitsLine(key))
        return std::nullopt;
    const Loaded loaded = load(path);
    if (loaded.status != LoadStatus::Ok)
        return std::nullopt;
    const Parsed& p = *loaded.parsed;
    const Section* s = findSection(p, section);
    const Line* line = s ? findKey(*s, key) : nullptr;
    if (!line)
        return std::nullopt;
    return UnitDecoder(p.text).decode(line->valueStart, line->valueEnd);
}

bool writeProfileString(const QString& path, const QString& section, const QString& key,
                        const QString& value) {
    if (splitsLine(section) || splitsLine(key) || splitsLine(value))
        return false;
    const QString sectionName = trimSpaces(section);
    const QString keyName = trimSpaces(key);
    const QString newKeyLine = keyName + u'=' + value + QStringLiteral("\r\n");
    const Loaded loaded = load(path);
    if (loaded.status == LoadStatus::Unusable)
        return false;
    if (loaded.status == LoadStatus::Missing) {
        if (!folderExists(path))
            return false;
        return replaceFile(path, encode(u'[' + sectionName + QStringLiteral("]\r\n") + newKeyLine,
                                        Encoding::Ansi));
    }
    const Text& text = loaded.parsed->text;
    const Section* s = findSection(*loaded.parsed, sectionName);
    Splice edit;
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
        edit.insert = text.bytes.mid(text.offset(line->nameStart),
                                     text.offset(line->nameEnd) - text.offset(line->nameStart));
        edit.insert += encode(u'=' + value, text.encoding);
        edit.insert += line->hasLineEnd()
                           ? text.bytes.mid(text.offset(line->contentEnd),
                                            text.offset(line->end) - text.offset(line->contentEnd))
                           : encode(QStringLiteral("\r\n"), text.encoding);
    } else {
        const Line& after = s->lastKey ? *s->lastKey : s->header;
        edit.from = edit.to = after.hasLineEnd() ? after.end : after.contentEnd;
        edit.insert = encode((after.hasLineEnd() ? QString() : QStringLiteral("\r\n")) + newKeyLine,
                             text.encoding);
    }
    return store(path, text, {edit});
}

bool deleteProfileKey(const QString& path, const QString& section, const QString& key) {
    if (splitsLine(section) || splitsLine(key))
        return false;
    const Loaded loaded = load(path);
    if (loaded.status != LoadStatus::Ok)
        return loaded.status == LoadStatus::Missing;
    const Section* s = findSection(*loaded.parsed, section);
    const Line* line = s ? findKey(*s, key) : nullptr;
    if (!line)
        return true;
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
        if (line.kind != Line::Key && line.kind != Line::Other)
            continue;
        if (removals.back().to == line.start)
            removals.back().to = line.end;
        else
            removals.push_back(Splice{line.start, line.end, {}});
    }
    return store(path, text, removals);
}

namespace IniProfileTest {
void setBeforeRenameHook(std::function<bool(const QString&)> hook) {
    g_beforeRename = std::move(hook);
}
void setTempFilesForbidden(bool forbidden) {
    g_tempFilesForbidden = forbidden;
}
int parseCount() {
    return g_parseCount;
}
} // namespace IniProfileTest
