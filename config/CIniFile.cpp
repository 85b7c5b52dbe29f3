#include "config/CIniFile.h"

#include "platform/AppError.h"
#include "platform/CodePage.h"
#include "platform/FileNames.h"
#include "platform/FileServices.h"
#include "platform/PosixIo.h"
#include "platform/ini/IniProfile.h"
#include "platform/ini/IniProfileText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The longest value the profile call fits into its 1,048,576-character buffer.
constexpr qsizetype kMaxValueLength = 1'048'575;

// The number that the file-system object would raise for a failed creation, found from the
// state of the path.
int creationErrorNumber(const QString& path) {
    const QByteArray file = nativePath(path);
    const QByteArray folder = parentFolder(file);
    struct stat st {};
    if (::stat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return kErrPathNotFound;
    if (::lstat(file.constData(), &st) == 0)
        return kErrFileAlreadyExists;
    if (::access(folder.constData(), W_OK | X_OK) != 0)
        return kErrPermissionDenied;
    return kErrPathFileAccess;
}

// Where a dangling symbolic link at path points; path itself when it is no such link.
QString danglingLinkTarget(const QString& path) {
    const QByteArray native = nativePath(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISLNK(st.st_mode) ||
        ::stat(native.constData(), &st) == 0)
        return path;
    const std::optional<QByteArray> target = readLink(native);
    if (!target)
        return path;
    return pathFromNative(target->startsWith('/') ? *target : parentFolder(native) + '/' + *target);
}

// The runtime's own words for the numbers above, with the path and the system's reason.
QString creationErrorText(int number, const QString& path, const QString& reason) {
    QString text;
    switch (number) {
    case kErrPathNotFound:
        text = QStringLiteral("路径未找到");
        break;
    case kErrFileAlreadyExists:
        text = QStringLiteral("文件已存在");
        break;
    case kErrPermissionDenied:
        text = QStringLiteral("没有权限");
        break;
    default:
        text = QStringLiteral("路径/文件访问错误");
        break;
    }
    return QStringLiteral("%1: %2 (%3)").arg(text, displayPath(path), reason);
}

// The engine drops blanks around a value and one pair of enclosing quotes when reading, so a
// value it would change that way is written inside one more pair of double quotes. The reader
// removes that pair and nothing else; every other value is written as it stands. A lone quote
// character is no pair and needs nothing.
QString protectedValue(const QString& value) {
    if (value.isEmpty())
        return value;
    const QChar first = value.front();
    const QChar last = value.back();
    const bool blankEdge =
        iniprofile::isBlank(first.unicode()) || iniprofile::isBlank(last.unicode());
    const bool quotePair = value.size() >= 2 && first == last && (first == u'"' || first == u'\'');
    return blankEdge || quotePair ? u'"' + value + u'"' : value;
}

} // namespace

QString launcherConfigPath(const QString& workingFolder) {
    return resolvePath(workingFolder + QLatin1String(kLauncherConfigName));
}

void CIniFile::setIniFileName(const QString& path) {
    m_path = path;
    if (!fileExists(path))
        CreateIniFile(path);
}

void CIniFile::CreateIniFile(const QString& path) {
    m_path = path;
    // A dangling link is created through, at its target, as every later write goes there too.
    const QString target = danglingLinkTarget(path);
    QString reason;
    if (!createUnicodeFile(target, &reason)) {
        const int number = creationErrorNumber(target);
        throw AppError(number, creationErrorText(number, path, reason));
    }
}

void CIniFile::DelIniKey(const QString& section, const QString& key) {
    if (!deleteProfileKey(m_path, narrowed(section), narrowed(key)))
        m_writeFailed = true;
}

void CIniFile::DelIniSec(const QString& section) {
    if (!deleteProfileSection(m_path, narrowed(section)))
        m_writeFailed = true;
}

QString CIniFile::GetIniKey(const QString& section, const QString& key) const {
    QString value = getProfileString(m_path, narrowed(section), narrowed(key)).value_or(QString());
    // The narrow call counts bytes, not characters; the converted text itself is the answer.
    value = narrowed(value);
    if (value.size() > kMaxValueLength)
        value.truncate(kMaxValueLength);
    return value;
}

void CIniFile::WriteIniKey(const QString& section, const QString& key, const QString& value) {
    WriteIniKeys({{section, key, value}});
}

void CIniFile::WriteIniKeys(const std::vector<ProfileEntry>& entries) {
    // The file stays as it was and the caller goes on; only the failure state remembers.
    std::vector<ProfileEntry> stored;
    stored.reserve(entries.size());
    for (const ProfileEntry& e : entries)
        stored.push_back({narrowed(e.section), narrowed(e.key), protectedValue(narrowed(e.value))});
    if (!writeProfileStrings(m_path, stored))
        m_writeFailed = true;
}

QString CIniFile::storedForm(const QString& value) const {
    QString stored = profileStoredForm(m_path, narrowed(value));
    if (stored.size() > kMaxValueLength)
        stored.truncate(kMaxValueLength);
    return stored;
}

QString CIniFile::narrowed(const QString& text) const {
    return m_wide ? text : throughAnsi(text);
}
