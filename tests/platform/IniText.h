#pragma once

#include "platform/CodePage.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

// Builds INI files in each encoding the engine knows, and looks at their stamps.
enum class IniEncoding { Ansi, Utf16LE, Utf8, Utf16BE };

inline const char* encodingName(IniEncoding e) {
    switch (e) {
    case IniEncoding::Ansi:
        return "ANSI";
    case IniEncoding::Utf16LE:
        return "UTF-16LE";
    case IniEncoding::Utf8:
        return "UTF-8";
    case IniEncoding::Utf16BE:
        return "UTF-16BE";
    }
    return "?";
}

// The file's bytes: the encoding's byte-order mark, then text (line ends as written in it).
inline QByteArray iniBytes(IniEncoding e, const QString& text) {
    QByteArray out;
    switch (e) {
    case IniEncoding::Ansi:
        return textToBytes(text, kCpAnsi);
    case IniEncoding::Utf8:
        return "\xEF\xBB\xBF" + text.toUtf8();
    case IniEncoding::Utf16LE:
    case IniEncoding::Utf16BE:
        out = e == IniEncoding::Utf16LE ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
        for (QChar c : text) {
            char unit[2];
            if (e == IniEncoding::Utf16LE)
                qToLittleEndian<quint16>(c.unicode(), unit);
            else
                qToBigEndian<quint16>(c.unicode(), unit);
            out.append(unit, 2);
        }
        return out;
    }
    return out;
}

inline std::string hexOf(const QByteArray& bytes) {
    return bytes.toHex(' ').toStdString();
}

inline struct stat statOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st;
}

// Sets the modification time exactly, so that tests need not wait for the clock.
inline void setMtime(const QString& path, time_t sec, long nsec) {
    const timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}
