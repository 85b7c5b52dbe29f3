#pragma once

#include "datacheck/PakScan.h"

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
};

// Exit statuses besides 128 + the stopping signal.
inline constexpr int kCheckClean = 0;   // the scan ended with no entry
inline constexpr int kCheckEntries = 1; // it listed an entry
inline constexpr int kCheckFailed = 2;  // the report could not be written

// Scans root (the game folder, keeping its bytes as platform/FileNames.h does, with or
// without a trailing "/") and returns the exit status. Writes nothing into root unless
// options.save.
int runHeadlessCheck(const QString& root, const HeadlessCheckOptions& options,
                     const HeadlessConsole& console);

// One entry of the JSON form: subfolder, name as shown, verdict, and nameHex (the name's
// bytes) when they are not UTF-8. Every text in it is well-formed whatever the name holds.
QJsonObject scanEntryJson(const ScanEntry& entry);

// The progress line as a terminal shows it: the status text on one line, cut to fit in
// columns (a wide character takes two).
QString progressLine(const QString& status, int columns);

// Columns a character takes on a terminal: 2 for East Asian wide and full-width ones, else 1.
int terminalWidth(char32_t c);
