#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// File names are bytes on Linux, and game archives made on Chinese Windows arrive with names
// in GBK bytes, which are not UTF-8. A path is carried as a QString that keeps every byte:
// valid UTF-8 reads as its characters (a leading byte-order mark too), and every other byte
// b (0x80 to 0xFF) as the single code unit U+DC00 + b, a lone low surrogate that no UTF-8
// decoding can produce. Such a path names the same file as the bytes it came from; every file
// operation turns it back with nativePath, never with QFile::encodeName, which would replace
// the kept bytes.

// The path that keeps these bytes.
QString pathFromNative(QByteArrayView bytes);

// The bytes of a path: the exact inverse of pathFromNative. A text typed by a person (with no
// kept bytes) becomes its UTF-8.
QByteArray nativePath(QStringView path);

// The folder part of a native path: "." for a bare name, "/" for an entry of the root.
QByteArray parentFolder(const QByteArray& path);

// True when the path holds a byte that is not UTF-8.
bool hasKeptBytes(QStringView path);

// How a path or a name is shown, reported and compared: each "/"-separated part that is not
// valid UTF-8 is read in code page 936 (the system ANSI code page those names come from);
// UTF-8 parts are unchanged.
QString displayPath(QStringView path);

// True when bytes are well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool isUtf8(QByteArrayView bytes);

// displayPath(pathFromNative(bytes)), made from the bytes at once: how a name read from a
// folder listing is shown.
QString displayName(QByteArrayView bytes);
