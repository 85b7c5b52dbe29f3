// Arbitrary bytes as an INI file: reads of several names, then writes (one key, several keys
// at once), reads back and deletes on the same file. Checks that nothing crashes and that a write
// is read back.
#include "platform/ini/IniProfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

QString namesFrom(const QByteArray& bytes, int which) {
    // Short runs of the input itself, so that names the file holds get looked up.
    const QList<QByteArray> parts = bytes.left(256).split('\n');
    if (parts.isEmpty())
        return {};
    return QString::fromLatin1(parts[which % parts.size()].left(24));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // On tmpfs the engine's fsync calls cost nothing, which keeps the fuzzer fast.
    static QTemporaryDir dir(QFile::exists("/dev/shm") ? "/dev/shm/fuzz_ini-XXXXXX"
                                                       : QDir::tempPath() + "/fuzz_ini-XXXXXX");
    const QString path = dir.filePath("fuzz.ini");
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(bytes);
    }
    for (int i = 0; i < 4; ++i)
        getProfileString(path, namesFrom(bytes, i), namesFrom(bytes, i + 1));
    getProfileString(path, "", "");
    getProfileString(path, "S", "k");

    const QString value = u" 值=\"v\" ;x"_qs;
    check(writeProfileString(path, "S", "k", value));
    // Reading strips blanks and an enclosing quote pair: the stored value is what remains.
    check(getProfileString(path, "s", "K") == u"值=\"v\" ;x"_qs);
    check(writeProfileString(path, u"节"_qs, "key", "1"));
    check(getProfileString(path, u"节"_qs, "key") == u"1"_qs);
    check(getProfileString(path, "S", "k") == u"值=\"v\" ;x"_qs);

    // Several keys in one replacement, after one another in the same text.
    check(
        writeProfileStrings(path, {{u"节"_qs, "key", "2"}, {"S", "k", "3"}, {u"节"_qs, "k2", ""}}));
    check(getProfileString(path, u"节"_qs, "key") == u"2"_qs);
    check(getProfileString(path, "S", "k") == u"3"_qs);
    check(getProfileString(path, u"节"_qs, "k2") == u""_qs);
    writeProfileStrings(path, {{namesFrom(bytes, 0), namesFrom(bytes, 1), "x"},
                               {namesFrom(bytes, 2), namesFrom(bytes, 3), "y"}});
    check(writeProfileString(path, "S", "k", value));

    // A later duplicate may surface after a delete, so only the result is checked.
    check(deleteProfileKey(path, "S", "k"));
    deleteProfileKey(path, namesFrom(bytes, 0), namesFrom(bytes, 1));
    check(deleteProfileSection(path, u"节"_qs));
    deleteProfileSection(path, namesFrom(bytes, 2));
    return 0;
}
