#include "datacheck/HeadlessCheck.h"

#include "datacheck/CheckReport.h"
#include "datacheck/PakScan.h"
#include "platform/FileNames.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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

QByteArray utf8Line(const QString& text) {
    return text.toUtf8() + '\n';
}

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
                      progressLine(scanProgressText(progress), m_console.terminalColumns).toUtf8() +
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
            m_console.out(utf8Line(entry.line));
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
        return QStringLiteral("共检查 %1 个文件: %2 个已损坏, %3 个文件名不可识别, %4 "
                              "个文件夹无法读取")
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

QJsonObject scanEntryJson(const ScanEntry& entry) {
    QJsonObject object{
        {QStringLiteral("subfolder"), wellFormed(entry.subfolder)},
        {QStringLiteral("name"), wellFormed(entry.shownName)},
        {QStringLiteral("verdict"), verdictName(entry.verdict)},
    };
    if (hasKeptBytes(entry.name))
        object.insert(QStringLiteral("nameHex"),
                      QString::fromLatin1(nativePath(entry.name).toHex()));
    return object;
}

namespace {

QByteArray resultJson(const QString& folder, const HeadlessHost& host) {
    QJsonArray entries;
    for (const ScanEntry& entry : host.entries())
        entries.append(scanEntryJson(entry));
    QJsonObject object{
        {QStringLiteral("folder"), wellFormed(displayPath(folder))},
        {QStringLiteral("filesChecked"), host.filesChecked()},
        {QStringLiteral("entries"), entries},
        {QStringLiteral("stopped"), host.stopSignal() != 0},
    };
    if (hasKeptBytes(folder))
        object.insert(QStringLiteral("folderHex"), QString::fromLatin1(nativePath(folder).toHex()));
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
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
        line += QString::fromUcs4(&shown, 1);
    }
    return line;
}

int runHeadlessCheck(const QString& root, const HeadlessCheckOptions& options,
                     const HeadlessConsole& console) {
    QString folder = root;
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    const QString scanRoot = folder.endsWith(QLatin1Char('/')) ? folder : folder + u'/';

    HeadlessHost host(options, console);
    DetectAllFolders(scanRoot, host);
    host.clearProgress();

    const bool stopped = host.stopSignal() != 0;
    if (options.json)
        console.out(resultJson(folder, host));
    else
        console.out(utf8Line(stopped ? QStringLiteral("检测被中断") : QStringLiteral("检测完毕")));
    console.err(utf8Line(host.summary()));

    bool saveFailed = false;
    if (options.save) {
        const ReportResult report =
            writeCheckReport(scanRoot, host.lines(), stopped, console.nextRandom);
        console.err(utf8Line(report.ok ? reportSavedStatus(report.fileName)
                                       : reportFailedStatus(report.error)));
        saveFailed = !report.ok;
    }

    if (stopped)
        return 128 + host.stopSignal();
    if (saveFailed)
        return kCheckFailed;
    return host.entries().empty() ? kCheckClean : kCheckEntries;
}
