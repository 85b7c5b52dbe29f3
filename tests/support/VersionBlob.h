#pragma once

#include "appinfo/CApp.h"
#include "resources/VersionResourceWriter.h"

#include <QByteArray>
#include <QString>

#include <ostream>

// Crafted version resources for the reader's tests, and helpers that damage them.

// A resource like our own: 0804/04B0, version 1.2.3.4, a few strings.
VersionResourceWriter::Description standardDescription();

QByteArray toBytes(const VersionResourceWriter::Description& description);
QByteArray toBytes(const VersionResourceWriter::Node& root);

// Offset of the node whose key is `key` (the first one in the block), -1 when missing.
qsizetype nodeOffset(const QByteArray& block, const QString& key);
void setU16(QByteArray& bytes, qsizetype at, quint16 value);

// The record CApp reads from a file holding `bytes`.
VersionInfo readVersionInfo(const QByteArray& bytes);

// All fifteen fields as "Name=value" lines, so a mismatch shows which field differs.
QStringList fieldsOf(const VersionInfo& info);

// Reaches CApp's private reader.
struct CAppProbe {
    static VersionInfo GetVersionInfo(const QString& fileName) {
        return CApp::GetVersionInfo(fileName);
    }
    static QString WideBytesToString(const QByteArray& bytes) {
        return CApp::WideBytesToString(bytes);
    }
};

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
