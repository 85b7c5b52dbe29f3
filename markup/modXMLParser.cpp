#include "markup/modXMLParser.h"

#include <QStringView>

#include <vector>

namespace {

// Every occurrence of a non-empty needle in a text, overlapping ones included, left to right,
// in one pass (Knuth-Morris-Pratt). Qt's searches restart per call and turn quadratic on
// repetitive names; this keeps the passes of GetXmlElement linear for any name and index.
class Occurrences {
public:
    Occurrences(QStringView text, QStringView needle, qsizetype from)
        : m_text(text), m_needle(needle), m_pos(from), m_border(needle.size(), 0) {
        // m_border[i]: length of the longest proper border of needle[0..i].
        for (qsizetype i = 1, k = 0; i < needle.size(); ++i) {
            while (k > 0 && needle[i] != needle[k])
                k = m_border[k - 1];
            if (needle[i] == needle[k])
                ++k;
            m_border[i] = k;
        }
    }

    // Start of the next occurrence, or -1 when there is none.
    qsizetype next() {
        const qsizetype m = m_needle.size();
        while (m_pos < m_text.size()) {
            const QChar c = m_text[m_pos++];
            while (m_matched > 0 && m_needle[m_matched] != c)
                m_matched = m_border[m_matched - 1];
            if (m_needle[m_matched] == c)
                ++m_matched;
            if (m_matched == m) {
                m_matched = m_border[m - 1];
                return m_pos - m;
            }
        }
        return -1;
    }

private:
    QStringView m_text;
    QStringView m_needle;
    qsizetype m_pos;
    qsizetype m_matched = 0;
    std::vector<qsizetype> m_border;
};

bool isTagSpace(QChar c) {
    return c == u'\t' || c == u'\n' || c == u'\r' || c == u' ';
}

// Whether "<" + name ending just before `after` is a start tag of that name rather than the
// beginning of a longer name. "/>" counts too, so that a self-closing tag needs no space.
bool endsStartTag(QStringView text, qsizetype after) {
    if (after == text.size())
        return true;
    const QChar c = text[after];
    if (c == u'>' || isTagSpace(c))
        return true;
    return c == u'/' && after + 1 < text.size() && text[after + 1] == u'>';
}

} // namespace

QString GetXmlElement(const QString& Text, const QString& TagName, int Index) {
    if (Index < 1)
        return kXmlError;
    const QString open = QLatin1Char('<') + TagName;
    const QString close = QLatin1String("</") + TagName + QLatin1Char('>');

    Occurrences opens(Text, open, 0);
    qsizetype start = -1;
    for (int pass = 0; pass < Index;) {
        const qsizetype at = opens.next();
        if (at < 0)
            return kXmlError;
        if (endsStartTag(Text, at + open.size())) {
            start = at;
            ++pass;
        }
    }

    const qsizetype gt = Text.indexOf(u'>', start);
    if (gt < 0)
        return kXmlError;
    // Text[start] is "<", so the character before the ">" lies inside the text.
    if (Text[gt - 1] == u'/')
        return QString();

    const qsizetype content = gt + 1;
    const qsizetype end = Occurrences(Text, close, start).next();
    // A closing tag before the content means the start tag had no ">" of its own.
    if (end < content)
        return kXmlError;
    return Text.mid(content, end - content);
}

QString DecodeXmlEntities(const QString& Text, const QString& CharList) {
    struct Entity {
        char16_t ch;
        QStringView entity;
    };
    // The order is part of the behaviour: "&amp;" last, so "&amp;lt;" reads "&lt;".
    static constexpr Entity kEntities[] = {
        {u' ', u"&nbsp;"},  {u'<', u"&lt;"},   {u'>', u"&gt;"},
        {u'\'', u"&apos;"}, {u'"', u"&quot;"}, {u'&', u"&amp;"},
    };
    QString result = Text;
    for (const Entity& e : kEntities) {
        if (CharList.contains(QChar(e.ch)))
            result.replace(e.entity.toString(), QString(QChar(e.ch)));
    }
    return result;
}
