#include "datacheck/HeadlessCheck.h"

#include "datacheck/CheckReport.h"
#include "datacheck/PakScan.h"
#include "platform/FileNames.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QStringList>

#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

namespace {

// At most ten progress lines a second: a terminal over ssh must not slow the scan down.
constexpr std::int64_t kProgressIntervalMs = 100;

// Rewrites the line in place: back to its start, the text, then the rest of the line erased.
constexpr char kLineStart[] = "\r";
constexpr char kEraseToEnd[] = "\x1b[K";

// The texts of the command line, translated under zh_* locales.
struct Texts {
    Q_DECLARE_TR_FUNCTIONS(HeadlessCheck)
};

// JSON must be valid UTF-8 whatever a name holds: a lone surrogate becomes U+FFFD.
QString wellFormed(QString text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate())
            text[i] = QChar::ReplacementCharacter;
    }
    return text;
}

QString verdictName(ScanEntry::Verdict verdict) {
    switch (verdict) {
    case ScanEntry::Verdict::Damaged:
        return QStringLiteral("damaged");
    case ScanEntry::Verdict::NameUnrecognised:
        return QStringLiteral("unrecognised");
    case ScanEntry::Verdict::FolderUnreadable:
        return QStringLiteral("folder-unreadable");
    }
    return {};
}

class HeadlessHost : public ScanHost {
public:
    HeadlessHost(const HeadlessCheckOptions& options, const HeadlessConsole& console)
        : m_options(options), m_console(console) {}

    QByteArray encodedLine(const QString& text) const {
        return m_console.charset.encode(text + u'\n');
    }

    void setProgress(const ScanProgress& progress) override {
        m_fileAnnounced = true;
        if (!m_console.errIsTerminal)
            return;
        const std::int64_t now = m_console.nowMs();
        if (m_lastProgressMs && now - *m_lastProgressMs < kProgressIntervalMs)
            return;
        m_lastProgressMs = now;
        m_progressShown = true;
        m_console.err(QByteArray(kLineStart) +
                      m_console.charset.encode(progressLine(
                          scanProgressText(progress.counter, progress.total,
                                           terminalName(progress.nameBytes, m_console.charset)),
                          m_console.terminalColumns)) +
                      kEraseToEnd);
    }
    void appendEntry(const ScanEntry& entry) override {
        switch (entry.verdict) {
        case ScanEntry::Verdict::Damaged:
            ++m_damaged;
            break;
        case ScanEntry::Verdict::NameUnrecognised:
            ++m_unrecognised;
            break;
        case ScanEntry::Verdict::FolderUnreadable:
            ++m_unreadableFolders;
            break;
        }
        // Lines go out as they are found: a long scan shows its findings at once. On a
        // terminal that shows both streams, the progress line makes room for them first.
        if (!m_options.json) {
            clearProgress();
            m_console.out(encodedLine(headlessLine(entry, m_console.charset)));
        }
        m_entries.push_back(entry);
    }
    void processPendingMessages() override {}
    bool isStopRequested() const override {
        if (m_stopSignal == 0)
            m_stopSignal = m_console.stopSignal();
        // The scan tests the file it announced unless it stops here.
        if (m_fileAnnounced && m_stopSignal == 0)
            ++m_filesChecked;
        m_fileAnnounced = false;
        return m_stopSignal != 0;
    }
    void setBusyPointer(bool) override {}

    void clearProgress() {
        if (m_progressShown)
            m_console.err(QByteArray(kLineStart) + kEraseToEnd);
        m_progressShown = false;
    }

    int stopSignal() const { return m_stopSignal; }
    const std::vector<ScanEntry>& entries() const { return m_entries; }
    QStringList lines() const {
        QStringList lines;
        lines.reserve(qsizetype(m_entries.size()));
        for (const ScanEntry& entry : m_entries)
            lines << entry.line;
        return lines;
    }
    QString summary() const {
        return Texts::tr("Checked %1 files: %2 damaged, %3 with unrecognised names, %4 unreadable "
                         "folders")
            .arg(m_filesChecked)
            .arg(m_damaged)
            .arg(m_unrecognised)
            .arg(m_unreadableFolders);
    }
    qint64 filesChecked() const { return m_filesChecked; }

private:
    const HeadlessCheckOptions& m_options;
    const HeadlessConsole& m_console;
    std::vector<ScanEntry> m_entries;
    mutable int m_stopSignal = 0;
    mutable bool m_fileAnnounced = false;
    mutable qint64 m_filesChecked = 0;
    qint64 m_damaged = 0;
    qint64 m_unrecognised = 0;
    qint64 m_unreadableFolders = 0;
    bool m_progressShown = false;
    std::optional<std::int64_t> m_lastProgressMs; // none before the first draw
};

} // namespace

QString headlessLine(const ScanEntry& entry, const OutputCharset& charset) {
    // Each part quoted by itself: the subfolder's "/" stays outside, so a quoted name still
    // reads as a name in that folder.
    const QByteArray subfolder = entry.subfolderBytes;
    QString folderPart;
    if (!subfolder.isEmpty())
        folderPart = terminalName(subfolder.chopped(1), charset) + u'/';
    switch (entry.verdict) {
    case ScanEntry::Verdict::FolderUnreadable:
        return (folderPart.isEmpty() ? QStringLiteral("./") : folderPart) +
               QStringLiteral(" (文件夹无法读取)");
    case ScanEntry::Verdict::Damaged:
        return folderPart + terminalName(entry.nameBytes, charset) +
               QStringLiteral(" (文件已损坏)");
    case ScanEntry::Verdict::NameUnrecognised:
        break;
    }
    return folderPart + terminalName(entry.nameBytes, charset) +
           QStringLiteral(" (文件名不可识别)");
}

namespace {

// The exact text of bytes that are UTF-8; otherwise how code page 936 reads them, and the
// bytes themselves in hexadecimal under hexKey.
void insertName(QJsonObject& object, const QString& key, const QString& hexKey,
                const QByteArray& bytes) {
    if (isUtf8(bytes)) {
        // A leading byte-order mark is part of the name: kept, not dropped as a mark.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        object.insert(key, QString(utf8.decode(bytes)));
        return;
    }
    object.insert(key, wellFormed(displayName(bytes)));
    object.insert(hexKey, QString::fromLatin1(bytes.toHex()));
}

} // namespace

QJsonObject scanEntryJson(const ScanEntry& entry) {
    QJsonObject object{
        {QStringLiteral("verdict"), verdictName(entry.verdict)},
    };
    insertName(object, QStringLiteral("subfolder"), QStringLiteral("subfolderHex"),
               entry.subfolderBytes);
    insertName(object, QStringLiteral("name"), QStringLiteral("nameHex"), entry.nameBytes);
    return object;
}

namespace {

QByteArray resultJson(const QByteArray& folder, const HeadlessHost& host) {
    QJsonArray entries;
    for (const ScanEntry& entry : host.entries())
        entries.append(scanEntryJson(entry));
    QJsonObject object{
        {QStringLiteral("filesChecked"), host.filesChecked()},
        {QStringLiteral("entries"), entries},
        {QStringLiteral("stopped"), host.stopSignal() != 0},
    };
    insertName(object, QStringLiteral("folder"), QStringLiteral("folderHex"), folder);
    // U+FEFF escaped: some readers (Qt's own) drop it from a string as a byte-order mark, and a
    // name that begins with one would read as its twin without. Its UTF-8 bytes can stand for
    // nothing else, and only inside a string.
    return QJsonDocument(object)
        .toJson(QJsonDocument::Indented)
        .replace(QByteArrayLiteral("\xEF\xBB\xBF"), QByteArrayLiteral("\\ufeff"));
}

} // namespace

int terminalWidth(char32_t c) {
    // The East Asian wide and full-width blocks: CJK, kana, hangul, full-width forms.
    static constexpr std::pair<char32_t, char32_t> kWide[] = {
        {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},
        {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
        {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},
        {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
    };
    for (const auto& [first, last] : kWide) {
        if (c >= first && c <= last)
            return 2;
    }
    return 1;
}

QString progressLine(const QString& status, int columns) {
    // The last column stays free: a terminal that wraps there would scroll the line away.
    const int room = columns - 1;
    QString line;
    int used = 0;
    for (const char32_t c : status.toUcs4()) {
        const char32_t shown = c == U'\n' ? U' ' : (c < 0x20 || c == 0x7F ? U'?' : c);
        const int width = terminalWidth(shown);
        if (used + width > room)
            break;
        used += width;
        // Not QString::fromUcs4: it would drop a U+FEFF as a byte-order mark.
        if (QChar::requiresSurrogates(shown))
            line += QString(QChar(QChar::highSurrogate(shown))) + QChar(QChar::lowSurrogate(shown));
        else
            line += QChar(char16_t(shown));
    }
    return line;
}

int runHeadlessCheck(int rootFd, const QByteArray& folderPath, const HeadlessCheckOptions& options,
                     const HeadlessConsole& console) {
    HeadlessHost host(options, console);
    DetectAllFolders(rootFd, host);
    host.clearProgress();

    const bool stopped = host.stopSignal() != 0;
    if (options.json)
        console.out(resultJson(folderPath, host));
    else
        console.out(
            host.encodedLine(stopped ? QStringLiteral("检测被中断") : QStringLiteral("检测完毕")));
    console.err(host.encodedLine(host.summary()));

    bool saveFailed = false;
    if (options.save) {
        // Into the folder the caller opened, wherever its path leads by now: the kernel's own
        // name for the descriptor.
        const ReportResult report =
            writeCheckReport(QStringLiteral("/proc/self/fd/%1/").arg(rootFd), host.lines(), stopped,
                             console.nextRandom);
        console.err(host.encodedLine(report.ok ? reportSavedStatus(report.fileName)
                                               : reportFailedStatus(report.error)));
        saveFailed = !report.ok;
    }

    if (stopped)
        return 128 + host.stopSignal();
    if (saveFailed)
        return kCheckFailed;
    return host.entries().empty() ? kCheckClean : kCheckEntries;
}
