// Arbitrary bytes as a file name from a folder listing: the kept path must give back exactly
// those bytes, and showing it must not fail, neither on a terminal's progress line nor in the
// headless check's JSON.
#include "datacheck/HeadlessCheck.h"
#include "platform/FileNames.h"
#include "platform/FileServices.h"

#include <QJsonDocument>
#include <QStringDecoder>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) // longer than any path the system hands out
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString path = pathFromNative(bytes);
    if (nativePath(path) != bytes)
        std::abort();
    // A name that is all UTF-8 reads as its characters, a leading byte-order mark included.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    if (!hasKeptBytes(path) && path != utf8.decode(bytes))
        std::abort();
    const QString shown = displayPath(path);
    if (shown.count(u'/') != path.count(u'/'))
        std::abort();
    // The scan shows a listed name straight from its bytes: the same text.
    if (displayName(bytes) != shown || isUtf8(bytes) == hasKeptBytes(path))
        std::abort();

    // The input's lines as the names of one folder: the listing's order, from a folded key made
    // once per name, is the order of comparing the shown names case-insensitively.
    std::vector<ListedName> names;
    for (const QByteArray& line : bytes.split('\n'))
        names.push_back({line, {}});
    sortListedNames(names);
    for (size_t i = 1; i < names.size(); ++i) {
        const ListedName& a = names[i - 1];
        const ListedName& b = names[i];
        if (a.shown != displayName(a.bytes))
            std::abort();
        const int folded = a.shown.compare(b.shown, Qt::CaseInsensitive);
        const bool ordered =
            folded != 0 ? folded < 0
                        : (a.shown != b.shown ? a.shown < b.shown
                                              : pathFromNative(a.bytes) <= pathFromNative(b.bytes));
        if (!ordered)
            std::abort();
    }

    // The first byte picks the terminal's width.
    const int columns = size == 0 ? 80 : data[0];
    int used = 0;
    for (const char32_t c : progressLine(shown, columns).toUcs4()) {
        if (c < 0x20 || c == 0x7F)
            std::abort();
        used += terminalWidth(c);
    }
    if (used > std::max(columns - 1, 0))
        std::abort();

    const ScanEntry entry{ScanEntry::Verdict::Damaged,
                          QStringLiteral("rnr_bg/"),
                          path,
                          shown,
                          {},
                          QByteArray("rnr_bg/"),
                          bytes};
    const QByteArray json = QJsonDocument(scanEntryJson(entry)).toJson(QJsonDocument::Compact);
    QStringDecoder strict(QStringDecoder::Utf8);
    const QString text = strict(json);
    QJsonParseError error{};
    const QJsonObject back = QJsonDocument::fromJson(json, &error).object();
    if (strict.hasError() || error.error != QJsonParseError::NoError)
        std::abort();
    if (back.value(QStringLiteral("nameHex")).toString().toLatin1() !=
        (hasKeptBytes(path) ? bytes.toHex() : QByteArray()))
        std::abort();
    return 0;
}
