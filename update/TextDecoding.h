#pragma once

#include <QByteArray>
#include <QString>

// Received bytes to text. Pure functions; none of them fails.

// One received chunk as a byte string, unchanged.
QByteArray ArrayToString(const QByteArray& Bytes);
QByteArray ArrayToString(const char* Bytes, qsizetype Size);

// The whole response (status line and headers included) as text, in the code page that its
// first "charset" (or, failing that, "Charset") names: "utf" selects UTF-8, "gb" GB18030,
// anything else the ANSI code page. Data whose UTF-16LE reading already holds "charset" is
// taken as that reading. Invalid bytes become U+FFFD.
QString DecodeByCharset(const QByteArray& Data);

// Copy of Text with every decimal reference "&#" digits ";" of value 0..65535 replaced by that
// single code unit, again and again until none is left, so that a produced character can form
// a new reference with its neighbours ("&#38;#65;" reads "A"). Anything else that starts with
// "&#" stays as it is. Linear in the length of Text.
QString DecodeCharRefs(const QString& Text);
