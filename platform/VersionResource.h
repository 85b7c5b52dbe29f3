#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

// Stand-ins of the Windows version functions. They read the published VS_VERSIONINFO layout
// out of any file (our ELF executable, a PE file, a bare blob): the block is found by its
// layout and signature, not by the container's resource directory.
namespace VersionResource {

// The first well-formed version block in the file, found in one pass; empty when there is
// none, when the file cannot be read or is not a regular file. Only the first 256 MiB are
// searched.
QByteArray findVersionBlock(const QString& fileName);

// What a query found: a view into the block passed to VerQueryValueW.
struct Value {
    QByteArrayView bytes; // the value's extent inside the block
    quint32 length = 0;   // characters for text values, bytes otherwise
    bool isText = false;
};

// Looks up a sub-block path such as "\\", "\\VarFileInfo\\Translation" or
// "\\StringFileInfo\\080404B0\\CompanyName". Keys compare case-insensitively; empty path
// components are skipped. A damaged block makes the query fail; it is never read outside
// `block`.
std::optional<Value> VerQueryValueW(QByteArrayView block, QStringView subBlock);

// Offsets inside VS_FIXEDFILEINFO, the value of the root ("\\").
inline constexpr quint32 kFixedSignature = 0xFEEF04BD;
inline constexpr qsizetype kFixedSize = 52;
inline constexpr qsizetype kFixedFileVersionMS = 8;
inline constexpr qsizetype kFixedFileVersionLS = 12;

// The little-endian 32-bit number at `at`; the caller has checked that four bytes are there.
quint32 u32At(QByteArrayView bytes, qsizetype at);

} // namespace VersionResource
