#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

// The verdict on one data file, as the scan turns it into a list entry.
enum PakCheckResult : std::int32_t {
    PakIntact = 0,           // every check passed
    PakNameUnrecognised = 1, // not found again as an ordinary file, or could not be opened
    PakDamaged = 2,          // a structural check or a read failed
};

// Judges the *.pak or *.t8n file at InFile by its trailer and directory; reads no stored data.
// Sets result on every path, returns it as well, and leaves no file open.
PakCheckResult ListPak(const QString& InFile, PakCheckResult& result);
PakCheckResult ListPak(const QString& InFile);
// The same for the file named by its exact bytes in the folder open at folderFd: found there
// once for the look-up and once for the open, no path built.
PakCheckResult ListPak(int folderFd, const QByteArray& name);
