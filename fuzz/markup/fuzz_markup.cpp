// GetXmlElement and DecodeXmlEntities on any text, name, index and character list.
// Input: 4 bytes of index (little-endian), 1 byte of switches, the name up to the first 0 byte,
// then the text. Switch bit 0 reads name and text as UTF-8 (else raw UTF-16LE units), bit 1
// keeps the index small so that found elements are common, bits 2..7 pick the characters.
#include "markup/modXMLParser.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

QString readText(const uint8_t* data, size_t size, bool utf8) {
    if (utf8)
        return QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    QString text;
    for (size_t i = 0; i + 1 < size; i += 2)
        text.append(QChar(char16_t(data[i] | data[i + 1] << 8)));
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5)
        return 0;
    uint32_t rawIndex = 0;
    std::memcpy(&rawIndex, data, 4);
    const uint8_t switches = data[4];
    data += 5;
    size -= 5;
    const auto* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t nameSize = zero ? size_t(zero - data) : 0;
    const size_t textStart = zero ? nameSize + 1 : 0;
    const bool utf8 = switches & 1;
    const QString name = readText(data, nameSize, utf8);
    const QString text = readText(data + textStart, size - textStart, utf8);
    const int index = (switches & 2) ? int(rawIndex % 4) : int(rawIndex);

    const QString allChars = QStringLiteral(" <>'\"&");
    QString charList;
    for (int bit = 0; bit < 6; ++bit) {
        if (switches & (4 << bit))
            charList += allChars[bit];
    }
    const QString decoded = DecodeXmlEntities(text, charList);
    if (decoded.size() > text.size())
        std::abort();

    for (const QString& markup : {text, decoded}) {
        const QString element = GetXmlElement(markup, name, index);
        if (element != kXmlError && element.size() >= markup.size())
            std::abort();
    }
    return 0;
}
