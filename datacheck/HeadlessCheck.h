#pragma once

#include "datacheck/PakScan.h"
#include "platform/TerminalText.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <functional>

// The check of the check window without a window: the same scan, its entries on standard
// output, progress and a summary on standard error, and an exit status for scripts.

struct HeadlessCheckOptions {
    bool save = false; // also write the report into the folder, as the window's Save does
    bool json = false; // one JSON object on standard output instead of the lines
};

// What the check needs of the process around it.
struct HeadlessConsole {
    std::function<void(QByteArrayView)> out; // standard output
    std::function<void(QByteArrayView)> err; // standard error
    bool errIsTerminal = false;              // progress is drawn on a terminal only
    int terminalColumns = 80;
    std::function<std::int64_t()> nowMs; // a monotonic clock, for the progress rate
    std::function<int()> stopSignal;     // 0, or the signal that asked the scan to stop
    std::function<float()> nextRandom;   // the report's name
    // The standard streams' character set: every text but the JSON is written in it, and
    // names are quoted for it.
    OutputCharset charset = OutputCharset::utf8();
};

// Exit statuses besides 128 + the stopping signal.
inline constexpr int kCheckClean = 0;   // the scan ended with no entry
inline constexpr int kCheckEntries = 1; // it listed an entry
inline constexpr int kCheckFailed = 2;  // the report could not be written

// Scans the game folder open as rootFd (the caller opened it and closes it) and returns the
// exit status; folderPath is its path as the JSON names it. Writes nothing into the folder
// unless options.save. Messages are in the language of the installed translation.
int runHeadlessCheck(int rootFd, const QByteArray& folderPath, const HeadlessCheckOptions& options,
                     const HeadlessConsole& console);

// The line of an entry on standard output: subfolder and name each as terminalName writes
// them for charset, then the verdict's words, as the check window lists it.
QString headlessLine(const ScanEntry& entry, const OutputCharset& charset);

// One entry of the JSON form: subfolder by its real name, name, verdict, and nameHex (the
// name's exact bytes) when they are not UTF-8; name is then the bytes as code page 936 reads
// them. Every text in it is well-formed whatever the name holds.
QJsonObject scanEntryJson(const ScanEntry& entry);

// The progress line as a terminal shows it: the status text on one line, cut to fit in
// columns (a wide character takes two).
QString progressLine(const QString& status, int columns);

// Columns a character takes on a terminal: 2 for East Asian wide and full-width ones, else 1.
int terminalWidth(char32_t c);
