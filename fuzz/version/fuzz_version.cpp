// Arbitrary bytes as a file: the version reader finds, walks and reads whatever it holds, and
// the raw bytes are queried as a block too.
#include "appinfo/CApp.h"
#include "platform/VersionResource.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <unistd.h>

#include <cstddef>
#include <cstdint>

// Forwards to CApp's version reader and wide-byte conversion, so the fuzz entry reaches both
// through one type.
struct CAppProbe {
    static VersionInfo GetVersionInfo(const QString& fileName) {
        return CApp::GetVersionInfo(fileName);
    }
    static QString WideBytesToString(const QByteArray& bytes) {
        return CApp::WideBytesToString(bytes);
    }
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Static, so the name is built once; the process id keeps parallel fuzzing processes off each
    // other's file.
    static const QString fileName =
        QDir::tempPath() + QStringLiteral("/fuzz_version-%1.bin").arg(::getpid());
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    {
        // Scoped so the file is closed, and its bytes written out, before the reader opens it by
        // name.
        QFile file(fileName);
        // Truncate drops the tail of a longer earlier input.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(bytes);
    }
    const VersionInfo info = CAppProbe::GetVersionInfo(fileName);
    // Major and Build must stay within 0 to 0xFFFF whatever the file holds.
    if (info.Major < 0 || info.Major > 0xFFFF || info.Build < 0 || info.Build > 0xFFFF)
        __builtin_trap();

    for (const char16_t* path :
         {u"\\", u"\\VarFileInfo\\Translation", u"\\StringFileInfo\\080404B0\\FileDescription",
          u"\\\\StringFileInfo\\\\080404b0\\\\", u"\\a\\b\\c\\d\\e"}) {
        // Queried on the raw bytes, so any value returned must point into them.
        const auto value = VersionResource::VerQueryValueW(bytes, path);
        if (value && (value->bytes.data() < bytes.constData() ||
                      value->bytes.data() + value->bytes.size() > bytes.constData() + size))
            __builtin_trap();
    }
    CAppProbe::WideBytesToString(bytes);
    return 0;
}
