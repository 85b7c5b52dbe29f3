#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Writes the VS_VERSIONINFO layout. Plain C++ on purpose: the build runs it on the host to
// embed our own resource, and the tests use it to craft (and then damage) resources.
namespace VersionResourceWriter {

// One node: header, key, value, children, each padded to 4 bytes from the start of the block.
struct Node {
    std::u16string key;
    bool isText = false;        // wType 1: wValueLength counts UTF-16 units
    std::vector<uint8_t> value; // the value's bytes as stored
    int valueLength = -1;       // wValueLength as written; -1 derives it from `value`
    std::vector<Node> children;
};

std::vector<uint8_t> serialize(const Node& root);

struct StringEntry {
    std::u16string key;
    std::u16string value;
    bool terminated = true; // store a NUL after the value and count it, as resource compilers do
};

struct StringTable {
    std::u16string key; // eight hex digits: language then code page
    std::vector<StringEntry> strings;
};

struct Description {
    bool hasFixed = true;
    std::array<uint16_t, 4> fileVersion{};
    std::array<uint16_t, 4> productVersion{};
    bool hasTranslation = true;
    std::vector<std::pair<uint16_t, uint16_t>> translations; // language, code page
    std::vector<StringTable> tables;
};

// The node tree of a description; tests may change it before serializing.
Node toNode(const Description& description);

inline std::vector<uint8_t> build(const Description& description) {
    return serialize(toNode(description));
}

} // namespace VersionResourceWriter
