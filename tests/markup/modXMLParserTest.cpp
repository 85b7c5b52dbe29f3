/*
 * Tests GetXmlElement, which finds the n-th element of a tag by plain text search, and
 * DecodeXmlEntities, which decodes only the requested entities. plainGetXmlElement restates the
 * search rules with a fresh indexOf per step. The fixed cases must agree with both functions;
 * random markup must give equal results from both; and the timing test bounds the fast search on
 * inputs that are quadratic for a naive one.
 */
#include "markup/modXMLParser.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <climits>
#include <random>

namespace {

struct ElementCase {
    const char* name;
    QString text;
    QString tag;
    int index;
    QString expected;
};

// The passes and delimiting rules written out the obvious way, as a reference for the fast
// search: every search restarts with QString::indexOf.
QString plainGetXmlElement(const QString& text, const QString& tag, int index) {
    // An index below 1 is an error at once; INT_MAX is rejected only after the matches run out.
    if (index < 1)
        return kXmlError;
    const QString open = "<" + tag;
    const QString close = "</" + tag + ">";
    qsizetype p = -1;
    // Each pass looks for the next "<tag" that is followed by the end of the text, by '>', tab,
    // LF, CR or space, or by "/>". Any other character means a longer name, so the search goes on
    // from p + 1, which also counts overlapping occurrences. For tag ver, "<version>" is passed
    // over.
    for (int pass = 0; pass < index; ++pass) {
        for (;;) {
            p = text.indexOf(open, p + 1);
            if (p < 0)
                return kXmlError;
            const qsizetype after = p + open.size();
            // A name at the very end of the text still counts as a match; it then fails below,
            // because no '>' follows.
            if (after == text.size())
                break;
            const QChar c = text[after];
            if (c == '>' || c == '\t' || c == '\n' || c == '\r' || c == ' ')
                break;
            if (text.mid(after, 2) == "/>")
                break;
        }
    }
    // The first '>' after the start tag ends it, even one inside a quoted attribute.
    const qsizetype g = text.indexOf('>', p);
    if (g < 0)
        return kXmlError;
    // A '/' just before that '>' makes the element self-closing and empty. For "<ver/>", g is 5
    // and text[4] is '/'.
    if (text[g - 1] == '/')
        return QString();
    // The closing tag is searched from the start tag, not from g. In "<ver </ver>", p is 0, g is
    // 10 and e is 5, so e < g + 1 gives an error.
    const qsizetype e = text.indexOf(close, p);
    if (e < 0 || e < g + 1)
        return kXmlError;
    // There is no nesting: the first closing tag ends the content, so "<a><a>x</a></a>" gives
    // "<a>x".
    return text.mid(g + 1, e - g - 1);
}

} // namespace

TEST(GetXmlElement, FindsAndDelimitsElementsByPlainTextSearch) {
    const ElementCase cases[] = {
        {"plain element", "<ver>1.2</ver>", "ver", 1, "1.2"},
        {"attribute after a space", "<ver a=\"1\">1.2</ver>", "ver", 1, "1.2"},
        {"line break before >", "<ver\n>1.2</ver>", "ver", 1, "1.2"},
        {"tab, CR before >", "<ver\t\r>x</ver>", "ver", 1, "x"},
        {"self-closing with space", "a<ver />b", "ver", 1, ""},
        {"self-closing without space", "a<ver/>b", "ver", 1, ""},
        {"self-closing with attribute", "<ver x=\"1\"/></ver>", "ver", 1, ""},
        {"name then slash then other is a longer name", "<ver/x>1</ver>", "ver", 1, kXmlError},
        {"longer name passed over", "<version>1</version><ver>2</ver>", "ver", 1, "2"},
        {"second of two", "<ver>1</ver><ver>2</ver>", "ver", 2, "2"},
        {"first of two", "<ver>1</ver><ver>2</ver>", "ver", 1, "1"},
        {"third of two", "<ver>1</ver><ver>2</ver>", "ver", 3, kXmlError},
        {"index zero", "<ver>1</ver>", "ver", 0, kXmlError},
        {"index negative", "<ver>1</ver>", "ver", -1, kXmlError},
        {"index lowest", "<ver>1</ver>", "ver", INT_MIN, kXmlError},
        {"index highest", "<ver>1</ver>", "ver", INT_MAX, kXmlError},
        {"no closing tag", "<ver>1.2", "ver", 1, kXmlError},
        {"capital tags", "<VER>1.2</VER>", "ver", 1, kXmlError},
        {"closing tag with a space", "<ver>1.2</ver >", "ver", 1, kXmlError},
        {"empty text", "", "ver", 1, kXmlError},
        {"text ends after the name", "abc<ver", "ver", 1, kXmlError},
        {"start tag without any >", "<ver x", "ver", 1, kXmlError},
        {"start tag lacking its own >", "<ver </ver>", "ver", 1, kXmlError},
        {"empty element", "<ver></ver>", "ver", 1, ""},
        {"nested same name cut short", "<a><a>x</a></a>", "a", 1, "<a>x"},
        {"content spaces kept", "<t8inf> <ver>1</ver> </t8inf>", "t8inf", 1, " <ver>1</ver> "},
        {"> inside a quoted attribute ends the tag", "<ver a=\">\">1</ver>", "ver", 1, "\">1"},
        {"/> in the content has no effect", "<ver>a/>b</ver>", "ver", 1, "a/>b"},
        {"closing tag counted from the start tag", "</ver><ver>1</ver>", "ver", 1, "1"},
        {"Chinese content", QString::fromUtf8("<info>您好</info>"), "info", 1,
         QString::fromUtf8("您好")},
        {"empty name", "<>x</>", "", 1, "x"},
        {"name holding <", "<<<a>x</<a>", "<a", 1, "x"},
        {"overlapping name occurrences", "<<<<< <<>y</<<>", "<<", 1, "y"},
        {"overlapping name occurrences, too few", "<<<<< <<>y</<<>", "<<", 2, kXmlError},
    };
    for (const ElementCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GetXmlElement(c.text, c.tag, c.index), c.expected);
        EXPECT_EQ(plainGetXmlElement(c.text, c.tag, c.index), c.expected);
    }
}

TEST(GetXmlElement, AgreesWithThePlainSearchOnRandomMarkup) {
    // A fixed seed makes a failure reproducible; ASSERT stops at the first mismatch and prints its
    // inputs.
    std::mt19937 rng(20240517);
    // Pieces and names holding '<', '>' and '/' produce many near-matches and overlaps; indexes
    // from -1 to 4 include invalid ones.
    const QString pieces[] = {"<", ">", "/", " ", "\n", "a", "b", "<a", "</a>", "<ab", "/>", "x"};
    const QString tags[] = {"a", "ab", "", "<a", "a>", "/", "a/"};
    std::uniform_int_distribution<int> piece(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> tag(0, std::size(tags) - 1);
    std::uniform_int_distribution<int> length(0, 14);
    std::uniform_int_distribution<int> index(-1, 4);
    for (int round = 0; round < 100000; ++round) {
        QString text;
        for (int n = length(rng); n > 0; --n)
            text += pieces[piece(rng)];
        const QString name = tags[tag(rng)];
        const int i = index(rng);
        ASSERT_EQ(GetXmlElement(text, name, i), plainGetXmlElement(text, name, i))
            << "text: " << text.toStdString() << " tag: " << name.toStdString() << " index " << i;
    }
}

// Restarting the search for every pass, or a search that compares the whole name at every
// position (as Qt's do on such names), takes minutes here; the bound only has to tell that
// apart, in sanitizer builds too.
TEST(GetXmlElement, StaysLinearOnManyStartTagsAndRepetitiveNames) {
    // With 400000 "<v>" tags and index 400000, the last tag is the match and the closing tag
    // follows it at once, so the content is empty.
    const ElementCase rows[] = {
        {"last of many start tags", QString("<v>").repeated(400000) + "</v>", "v", 400000, ""},
        {"huge index over many start tags", QString("<v>").repeated(400000), "v", INT_MAX,
         kXmlError},
        {"overlapping occurrences of a long name", QString("<").repeated(1000000),
         QString("<").repeated(20000), INT_MAX, kXmlError},
        {"long name almost matching everywhere", QString("a").repeated(1000000),
         QString("a").repeated(20000), 1, kXmlError},
    };
    for (const ElementCase& r : rows) {
        SCOPED_TRACE(r.name);
        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ(GetXmlElement(r.text, r.tag, r.index), r.expected);
        // 20 seconds is far below the minutes a quadratic search takes, and above any linear run,
        // even under a sanitizer.
        EXPECT_LT(timer.elapsed(), 20000);
    }
}

TEST(DecodeXmlEntities, DecodesOnlyTheListedCharactersInTableOrder) {
    // Holds an escaped entity, an escaped ampersand and a non-breaking space, so each row shows
    // which of them are decoded.
    const QString mixed = "&lt;b&gt; &amp;lt; x&nbsp;y";
    struct Row {
        const char* name;
        QString text;
        QString charList;
        QString expected;
    };
    // A single pass: an '&' produced by decoding is not read again, so "&amp;gt;" gives "&gt;"
    // even when '>' is listed; entities not listed stay as they are.
    const Row rows[] = {
        {"angle brackets only", mixed, "<>", "<b> &amp;lt; x&nbsp;y"},
        {"all six", mixed, " <>'\"&", "<b> &lt; x y"},
        {"order of the list does not matter", mixed, "&\"'>< ", "<b> &lt; x y"},
        {"empty list", mixed, "", mixed},
        {"apostrophe and quote", "&apos;&quot;&apos;", "'\"", "'\"'"},
        {"nbsp is a plain space", "a&nbsp;b", " ", "a b"},
        {"capitals never decoded", "&LT;&Amp;&NBSP;", " <>'\"&", "&LT;&Amp;&NBSP;"},
        {"produced & is not decoded again", "&amp;amp;&amp;gt;", "&>", "&amp;&gt;"},
        {"unlisted entity stays", "&lt;&gt;", "<", "<&gt;"},
        {"unknown entity stays", "&copy;&#65;", " <>'\"&", "&copy;&#65;"},
        {"bare ampersands", "a & b &", "&", "a & b &"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(DecodeXmlEntities(r.text, r.charList), r.expected);
    }
}
