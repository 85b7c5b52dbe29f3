#pragma once

#include <QString>
#include <QVariant>

#include <optional>

// Stand-in of the script host's RegWrite: a per-user value store kept in one file in the
// user's configuration folder (GenericConfigLocation/R8Ired/registry.json). Path, value and
// type are stored as given; nothing on the system reads them.
namespace RegistryStore {

struct Entry {
    QVariant value;
    QString type;
};

// Stores `value` of `type` ("REG_SZ", "REG_EXPAND_SZ", "REG_DWORD", "REG_BINARY") under
// `path`, replacing what was there. The file is replaced atomically. False when the path is
// empty, the type unknown, the value not storable or the file cannot be written; the caller
// decides what that means.
bool regWrite(const QString& path, const QVariant& value, const QString& type);

// What regWrite stored under `path` (an exact, case-sensitive match), if anything.
std::optional<Entry> regRead(const QString& path);

// The store's file. Tests point it elsewhere; an empty name restores the default.
QString storeFile();
void setStoreFile(const QString& fileName);

} // namespace RegistryStore
