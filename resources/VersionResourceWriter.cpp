/*
 * Builds the bytes of a Windows version resource. toNode turns a Description into a tree of Nodes:
 * the root with its optional fixed-info value, the StringFileInfo tables and the VarFileInfo
 * translations. serialize writes that tree depth-first, each node as a little-endian header, a
 * NUL-terminated UTF-16 key and its value, with the children inside the parent's length. Every
 * node and value starts on a 4-byte boundary counted from the start of the output.
 */
#include "resources/VersionResourceWriter.h"

namespace VersionResourceWriter {
namespace {

void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v & 0xFF));
    out.push_back(uint8_t(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, uint16_t(v & 0xFFFF));
    put16(out, uint16_t(v >> 16));
}

void pad4(std::vector<uint8_t>& out) {
    while (out.size() % 4 != 0)
        out.push_back(0);
}

// Little-endian UTF-16 code units, two bytes each; terminated adds a zero unit, so u"1.0" gives 8
// bytes.
std::vector<uint8_t> utf16(const std::u16string& text, bool terminated) {
    std::vector<uint8_t> out;
    for (char16_t c : text)
        put16(out, uint16_t(c));
    if (terminated)
        put16(out, 0);
    return out;
}

void write(std::vector<uint8_t>& out, const Node& node) {
    pad4(out); // offsets count from the start of the block
    const size_t start = out.size();
    put16(out, 0); // wLength, patched below
    // For text nodes wValueLength counts UTF-16 units (8 bytes give 4), for binary nodes bytes. A
    // valueLength that is set is written as given, even when it disagrees with the value.
    const int derived = int(node.isText ? node.value.size() / 2 : node.value.size());
    put16(out, uint16_t(node.valueLength >= 0 ? node.valueLength : derived));
    put16(out, node.isText ? 1 : 0);
    const std::vector<uint8_t> key = utf16(node.key, true);
    out.insert(out.end(), key.begin(), key.end());
    pad4(out);
    out.insert(out.end(), node.value.begin(), node.value.end());
    for (const Node& child : node.children)
        write(out, child);
    // wLength covers header, key, padding, value and all children, but not the padding that the
    // next sibling adds in front of itself.
    const size_t length = out.size() - start;
    out[start] = uint8_t(length & 0xFF);
    out[start + 1] = uint8_t((length >> 8) & 0xFF);
}

// fileVersion {1, 2, 3, 4} gives high 0x00010002 and low 0x00030004.
uint32_t high(const std::array<uint16_t, 4>& v) {
    return (uint32_t(v[0]) << 16) | v[1];
}

uint32_t low(const std::array<uint16_t, 4>& v) {
    return (uint32_t(v[2]) << 16) | v[3];
}

} // namespace

std::vector<uint8_t> serialize(const Node& root) {
    std::vector<uint8_t> out;
    write(out, root);
    return out;
}

Node toNode(const Description& d) {
    Node root{u"VS_VERSION_INFO", false, {}, -1, {}};
    if (d.hasFixed) {
        std::vector<uint8_t>& v = root.value;
        put32(v, 0xFEEF04BD);          // signature
        put32(v, 0x00010000);          // structure version
        put32(v, high(d.fileVersion)); // file version, most significant
        put32(v, low(d.fileVersion));  // and least significant
        put32(v, high(d.productVersion));
        put32(v, low(d.productVersion));
        put32(v, 0x3F);       // flags mask
        put32(v, 0);          // flags
        put32(v, 0x00040004); // VOS_NT_WINDOWS32
        put32(v, 1);          // VFT_APP
        put32(v, 0);          // subtype
        put32(v, 0);          // date, most significant
        put32(v, 0);          // and least significant
    }
    Node stringInfo{u"StringFileInfo", true, {}, -1, {}};
    for (const StringTable& table : d.tables) {
        Node tableNode{table.key, true, {}, -1, {}};
        for (const StringEntry& s : table.strings)
            tableNode.children.push_back({s.key, true, utf16(s.value, s.terminated), -1, {}});
        stringInfo.children.push_back(std::move(tableNode));
    }
    // StringFileInfo appears only with at least one table. VarFileInfo is added whenever
    // hasTranslation is set, with an empty Translation value when no pairs are given.
    if (!d.tables.empty())
        root.children.push_back(std::move(stringInfo));
    if (d.hasTranslation) {
        Node translation{u"Translation", false, {}, -1, {}};
        for (const auto& [language, codePage] : d.translations) {
            put16(translation.value, language);
            put16(translation.value, codePage);
        }
        Node varInfo{u"VarFileInfo", true, {}, -1, {}};
        varInfo.children.push_back(std::move(translation));
        root.children.push_back(std::move(varInfo));
    }
    return root;
}

} // namespace VersionResourceWriter
