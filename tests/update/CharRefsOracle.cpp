/*
 * A reference decoder for tests: parseValue accepts only decimal values up to 65535, and
 * decodeCharRefsByRescan replaces references one text at a time, scanning again from the start
 * after each one.
 */
#include "tests/update/CharRefsOracle.h"

#include <algorithm>

namespace {

bool parseValue(QString digits, char16_t* value) {
    if (digits.isEmpty() ||
        !std::all_of(digits.cbegin(), digits.cend(), [](QChar c) { return c >= '0' && c <= '9'; }))
        return false;
    // Leading zeros are stripped before the length check, so "0000065" counts as 65; a lone "0" is
    // kept.
    while (digits.size() > 1 && digits.front() == '0')
        digits.remove(0, 1);
    // More than five digits cannot be 65535 or less, and toInt is never asked to read them.
    if (digits.size() > 5)
        return false;
    const int n = digits.toInt();
    if (n > 65535)
        return false;
    *value = char16_t(n);
    return true;
}

} // namespace

QString decodeCharRefsByRescan(const QString& text) {
    QString t = text;
    qsizetype pos = t.indexOf("&#");
    while (pos >= 0) {
        const qsizetype semicolon = t.indexOf(';', pos);
        char16_t value = 0;
        if (semicolon >= 0 && parseValue(t.mid(pos + 2, semicolon - pos - 2), &value)) {
            // Replaces every copy of this exact reference, then scans again from 0, because a
            // replacement can form a new reference: "&#38;#65;" becomes "&#65;" and then "A".
            t.replace(t.mid(pos, semicolon - pos + 1), QString(QChar(value)));
            pos = t.indexOf("&#");
        } else {
            // Malformed: the search resumes just past this "&#", so a later reference is still
            // found.
            pos = t.indexOf("&#", pos + 2);
        }
    }
    return t;
}
