// Arbitrary bytes as the content of a data file. ListPak reads files, so each input is
// written to one file that this process reuses.
#include "datacheck/ListPak.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {

const QString& scratchPath() {
    static const QString path =
        QDir::tempPath() + QStringLiteral("/fuzz_listpak-%1.pak").arg(::getpid());
    static const bool cleanup = [] {
        std::atexit([] { QFile::remove(path); });
        return true;
    }();
    (void)cleanup;
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A new file each run: truncating one in place makes the file system flush it on close.
    QFile::remove(scratchPath());
    QFile file(scratchPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        std::abort(); // the harness itself is broken
    file.write(reinterpret_cast<const char*>(data), qint64(size));
    file.close();
    PakCheckResult result = PakCheckResult(-1);
    const PakCheckResult returned = ListPak(scratchPath(), result);
    if (returned != result || (result != PakIntact && result != PakDamaged))
        std::abort(); // a regular file that was just written is always found
    return 0;
}
