// Arbitrary bytes as a command line (arguments split at NUL, as argv holds them) and as the
// stored game folder. The probe answers from the path's last byte, so every outcome is reached
// without touching the disk. Checks the promises callers rely on.
#include "app/options/StartOptions.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

PathKind fakeProbe(const QByteArray& path) {
    switch (path.isEmpty() ? 0 : quint8(path.back()) % 3) {
    case 0:
        return PathKind::Folder;
    case 1:
        return PathKind::NotFolder;
    default:
        return PathKind::Missing;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<QByteArray> args = bytes.isEmpty() ? QList<QByteArray>() : bytes.split('\0');
    const StartOptions got = parseStartOptions(args, fakeProbe);
    switch (got.action) {
    case StartOptions::Action::Fail:
        check(got.message.startsWith(u"R8Ired: ") && got.folder.isEmpty());
        break;
    case StartOptions::Action::Run:
    case StartOptions::Action::Check:
        check(got.message.isEmpty());
        // A folder comes out only as given, for the windows only when it is one (the check
        // opens its own), and never with the chooser.
        check(got.folder.isEmpty() ||
              (args.contains(got.folder) && (got.action == StartOptions::Action::Check ||
                                             fakeProbe(got.folder) == PathKind::Folder)));
        check(!(got.chooseFolder && !got.folder.isEmpty()));
        // The check's own options only with the check, which never asks for a folder.
        check(got.action == StartOptions::Action::Check
                  ? !got.chooseFolder && args.contains("--check")
                  : !got.save && !got.json);
        check(!got.save || args.contains("--save"));
        check(!got.json || args.contains("--json"));
        break;
    case StartOptions::Action::Help:
    case StartOptions::Action::Version:
        check(got.folder.isEmpty() && !got.save && !got.json);
        break;
    }

    const std::optional<QByteArray> folder = parseRememberedFolder(bytes);
    if (folder) {
        check(folder->startsWith('/') && !folder->contains('\n') && !folder->contains('\0'));
        check(parseRememberedFolder(rememberedFolderText(*folder)) == folder);
    }
    return 0;
}
