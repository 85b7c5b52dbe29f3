#include "appinfo/CApp.h"

#include "platform/FileNames.h"
#include "platform/PosixIo.h"
#include "platform/VersionResource.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <climits>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <optional>

namespace {

// Read by windows when they are shown; the core cannot reach the window manager itself.
bool g_taskVisible = true;

CApp* g_app = nullptr;

struct StringField {
    const char16_t* key;
    QString VersionInfo::*field;
};

constexpr StringField kStringFields[] = {
    {u"Comments", &VersionInfo::Comments},
    {u"CompanyName", &VersionInfo::CompanyName},
    {u"FileDescription", &VersionInfo::FileDescription},
    {u"FileVersion", &VersionInfo::FileVersion},
    {u"InternalName", &VersionInfo::InternalName},
    {u"LegalCopyright", &VersionInfo::LegalCopyright},
    {u"LegalTrademarks", &VersionInfo::LegalTrademarks},
    {u"OriginalFilename", &VersionInfo::OriginalFilename},
    {u"ProductName", &VersionInfo::ProductName},
    {u"ProductVersion", &VersionInfo::ProductVersion},
};

// Start time of a process in clock ticks since boot (field 22 of /proc/<pid>/stat).
std::optional<quint64> startTicks(const QString& pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = stat.read(4096);
    // The command name in field 2 may hold spaces and parentheses: count after the last ')'.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    constexpr qsizetype kStartTimeAfterName = 19; // field 22, counted from field 3
    if (fields.size() <= kStartTimeAfterName)
        return std::nullopt;
    bool ok = false;
    const quint64 ticks = fields[kStartTimeAfterName].toULongLong(&ok);
    return ok ? std::optional(ticks) : std::nullopt;
}

} // namespace

CApp& CApp::start(const QString& folder) {
    if (g_app)
        qFatal("CApp::start() called twice");
    static CApp app(folder, runningExecutable());
    g_app = &app;
    return app;
}

CApp& CApp::instance() {
    if (!g_app)
        qFatal("CApp::instance() called before CApp::start()");
    return *g_app;
}

QString CApp::currentFolder() {
    // A folder named in GBK must still be found: the bytes are kept.
    QByteArray buffer(PATH_MAX, Qt::Uninitialized);
    return ::getcwd(buffer.data(), size_t(buffer.size())) ? pathFromNative(buffer.constData())
                                                          : QString();
}

QString CApp::runningExecutable() {
    const std::optional<QByteArray> target = readLink("/proc/self/exe");
    return target ? pathFromNative(*target) : QString();
}

CApp::CApp(const QString& currentDir, const QString& exePath) {
    m_version = GetVersionInfo(exePath);
    m_EXEPath = TrimNull(exePath);
    m_EXEName = m_EXEPath.mid(m_EXEPath.lastIndexOf(u'/') + 1);
    // A current directory that no longer exists reads as empty; "./" keeps every path built
    // on Path relative to it instead of turning it into the file system's root.
    m_Path = currentDir.isEmpty() ? QStringLiteral(".") : currentDir;
    if (!m_Path.endsWith(u'/'))
        m_Path += u'/';
}

QString CApp::Title() const {
    return QStringLiteral("R8Ired");
}

qint32 CApp::hInstance() const {
    quintptr base = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
            // The first object reported is the executable itself.
            quintptr lowest = std::numeric_limits<quintptr>::max();
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                if (info->dlpi_phdr[i].p_type == PT_LOAD)
                    lowest = qMin<quintptr>(lowest, info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
            }
            *static_cast<quintptr*>(data) =
                lowest == std::numeric_limits<quintptr>::max() ? 0 : lowest;
            return 1;
        },
        &base);
    return qint32(quint32(base));
}

bool CApp::PrevInstance() const {
    struct stat self {};
    const auto myStart = startTicks(QStringLiteral("self"));
    if (::stat("/proc/self/exe", &self) != 0 || !myStart)
        return false;
    const int myPid = int(::getpid());
    const QStringList entries =
        QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isPid = false;
        const int pid = entry.toInt(&isPid);
        if (!isPid || pid == myPid)
            continue;
        struct stat other {};
        // Other users' processes refuse the look: they are not ours to count anyway.
        if (::stat(QFile::encodeName(QStringLiteral("/proc/%1/exe").arg(entry)).constData(),
                   &other) != 0 ||
            other.st_dev != self.st_dev || other.st_ino != self.st_ino)
            continue;
        const auto start = startTicks(entry);
        if (start && (*start < *myStart || (*start == *myStart && pid < myPid)))
            return true;
    }
    return false;
}

bool CApp::TaskVisible() const {
    return g_taskVisible;
}

void CApp::setTaskVisible(bool visible) {
    g_taskVisible = visible;
}

qint32 CApp::ThreadID() const {
    return qint32(::gettid());
}

VersionInfo CApp::GetVersionInfo(const QString& fileName) {
    using namespace VersionResource;
    VersionInfo info;
    // Size and load in one pass: the file is searched once, not twice.
    const QByteArray data = findVersionBlock(fileName);
    if (data.isEmpty())
        return info;

    // Without a fixed block the version stays empty and its parts 0.
    const auto fixed = VerQueryValueW(data, u"\\");
    if (fixed && fixed->bytes.size() >= kFixedSize && u32At(fixed->bytes, 0) == kFixedSignature) {
        const quint32 ms = u32At(fixed->bytes, kFixedFileVersionMS);
        const quint32 ls = u32At(fixed->bytes, kFixedFileVersionLS);
        info.Major = qint32(ms >> 16);
        info.Minor = qint32(ms & 0xFFFF);
        info.Revision = qint32(ls >> 16);
        info.Build = qint32(ls & 0xFFFF);
        info.FileVer = QStringLiteral("%1.%2.%3.%4")
                           .arg(info.Major)
                           .arg(info.Minor)
                           .arg(info.Revision)
                           .arg(info.Build);
    }

    // Only the first translation counts. Language in the low half, code page in the high half;
    // padding to eight digits comes before the swap, so code page 0 gives "....0000".
    const auto translation = VerQueryValueW(data, u"\\VarFileInfo\\Translation");
    if (!translation || translation->bytes.size() < 4)
        return info;
    const QString hex =
        QString::number(u32At(translation->bytes, 0), 16).toUpper().rightJustified(8, u'0');
    const QString table = QStringLiteral("\\StringFileInfo\\") + hex.right(4) + hex.left(4) + u'\\';

    for (const StringField& field : kStringFields) {
        const auto value = VerQueryValueW(data, table + QString::fromUtf16(field.key));
        if (!value || value->length == 0)
            continue;
        const qsizetype bytes = qMin(qsizetype(value->length) * 2, value->bytes.size());
        info.*field.field = WideBytesToString(value->bytes.first(bytes).toByteArray());
    }
    return info;
}

QString CApp::WideBytesToString(const QByteArray& bytes) {
    // Two bytes to a character, low byte first; an odd last byte stands alone.
    QString text((bytes.size() + 1) / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const quint8 low = quint8(bytes[2 * i]);
        const quint8 high = 2 * i + 1 < bytes.size() ? quint8(bytes[2 * i + 1]) : 0;
        text[i] = QChar(char16_t(low | (high << 8)));
    }
    return TrimNull(text);
}

QString CApp::TrimNull(const QString& text) {
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    return nul < 0 ? text : text.left(nul);
}
