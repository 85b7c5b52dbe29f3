#pragma once

#include "platform/ini/IniProfileParser.h"

#include <QString>
#include <memory>

// Loading a file for the profile engine: every read sees the file as it is on disk now, and
// the parse of an unchanged file is reused.
namespace iniprofile {

// Files larger than this are not treated as INI files: reads find nothing, writes fail.
inline constexpr qint64 kMaxProfileFileSize = 16 * 1024 * 1024;

enum class LoadStatus { Ok, Missing, Unusable };

struct Loaded {
    LoadStatus status = LoadStatus::Missing;
    std::shared_ptr<const Parsed> parsed;
};

// Missing: no file (or no folder) there. Unusable: not a regular file, too large, or
// unreadable.
Loaded load(const QString& path);

} // namespace iniprofile
