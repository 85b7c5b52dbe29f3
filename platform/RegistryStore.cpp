#include "platform/RegistryStore.h"

#include "platform/FileServices.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

// The file is one JSON object: { "<path>": { "value": <value>, "type": "<type>" }, ... }.
// JSON keeps every path exactly, backslashes included, which an INI file would not.

namespace RegistryStore {
namespace {

QString g_storeFile;

constexpr qint64 kMaxStoreSize = 1 << 20;

QJsonObject load() {
    QFile file(storeFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A store that is not ours (damaged, huge) reads as empty and is rewritten on the next write.
    const QByteArray bytes = file.read(kMaxStoreSize + 1);
    if (bytes.size() > kMaxStoreSize)
        return {};
    return QJsonDocument::fromJson(bytes).object();
}

bool isKnownType(const QString& type) {
    return type == u"REG_SZ" || type == u"REG_EXPAND_SZ" || type == u"REG_DWORD" ||
           type == u"REG_BINARY";
}

} // namespace

QString storeFile() {
    if (!g_storeFile.isEmpty())
        return g_storeFile;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/R8Ired/registry.json");
}

void setStoreFile(const QString& fileName) {
    g_storeFile = fileName;
}

bool regWrite(const QString& path, const QVariant& value, const QString& type) {
    const QJsonValue stored = QJsonValue::fromVariant(value);
    if (path.isEmpty() || !isKnownType(type) || stored.isUndefined() || stored.isNull())
        return false;
    QJsonObject store = load();
    store.insert(path,
                 QJsonObject{{QStringLiteral("value"), stored}, {QStringLiteral("type"), type}});

    return replaceUserFile(storeFile(), QJsonDocument(store).toJson());
}

std::optional<Entry> regRead(const QString& path) {
    const QJsonObject store = load();
    const auto found = store.constFind(path);
    if (found == store.constEnd() || !found->isObject())
        return std::nullopt;
    const QJsonObject entry = found->toObject();
    return Entry{entry.value(u"value").toVariant(), entry.value(u"type").toString()};
}

} // namespace RegistryStore
