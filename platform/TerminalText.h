#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringView>

// Text for standard output and standard error: the locale's character set, and file names
// written so that one line never stands for two files.

// The character set of the standard streams. UTF-8 in a UTF-8 locale and in the C/POSIX
// locale (which names no character set of its own); otherwise the locale's own (GB18030, GBK,
// ...) when Qt knows it.
class OutputCharset {
public:
    // A UTF-8 locale: a shell there reads \u escapes back as UTF-8.
    static OutputCharset utf8();
    // UTF-8 written for the C locale: its shell leaves \u escapes as they stand.
    static OutputCharset utf8ForCLocale();
    // By the name nl_langinfo(CODESET) gives: "UTF-8", "GB18030", "GBK", "ANSI_X3.4-1968", ...
    static OutputCharset named(const QByteArray& codeset);
    // The current locale's, after setlocale(LC_ALL, "").
    static OutputCharset fromLocale();

    bool isUtf8() const { return m_name.isEmpty(); }
    // Whether a shell of this locale turns \uHHHH back into the character's UTF-8 bytes.
    bool readsUnicodeEscapes() const { return m_unicodeEscapes; }
    QByteArray name() const { return m_name.isEmpty() ? QByteArrayLiteral("UTF-8") : m_name; }

    // Whether the character set holds c (a round trip gives it back).
    bool holds(char32_t c) const;
    // The text in this character set; a character it does not hold becomes "?" (callers quote
    // names before, so only their own texts could meet this).
    QByteArray encode(QStringView text) const;

private:
    OutputCharset(QByteArray name, bool unicodeEscapes)
        : m_name(std::move(name)), m_unicodeEscapes(unicodeEscapes) {}

    QByteArray m_name; // empty for UTF-8
    bool m_unicodeEscapes = true;
    mutable QHash<char32_t, bool> m_held; // answers of holds() for a character set not UTF-8
};

// Whether a character is one that must not reach a terminal as it is: C0 and C1 controls and
// DEL, NEL (U+0085), the line and paragraph separators, and the bidirectional controls that
// reorder what a reader sees (U+061C, U+200E/200F, U+202A-202E, U+2066-2069).
bool isHostileCharacter(char32_t c);

// A file name (its exact bytes) as a terminal line shows it. A name that holds a hostile
// character, bytes that are not UTF-8, or a character that charset does not hold, comes out
// in the shell's $'...' form, as GNU ls's shell-escape quoting writes it: \n \t \e ... for the
// C0 controls, \xHH for a byte that is no character (every byte from 0x80 of a name that is
// not UTF-8 as a whole) and, in a UTF-8 locale, \uHHHH for a
// hostile character (its UTF-8 bytes as \xHH elsewhere, so that a shell of the same locale
// gives back the exact bytes). A name that begins with "$'" is written that way too, so a plain
// name never reads as another's quoted form. Every other name comes out as it is. With always,
// every name gets the quoted form.
QString terminalName(QByteArrayView bytes, const OutputCharset& charset, bool always = false);

// A name as an error message quotes it: 'name', or the $'...' form when the plain one would
// mislead (hostile characters, bytes that are no text here, or a "'" in the name).
QString quotedArgument(QByteArrayView bytes, const OutputCharset& charset);

// Whether messages are to be in Chinese: the locale that names the language of messages
// (LC_ALL, else LC_MESSAGES, else LANG) is a zh_* one.
bool messagesInChinese();
