#pragma once

#include "platform/ini/IniProfile.h"

#include <QString>
#include <vector>

inline constexpr const char* kLauncherConfigName = "kaplet.cfg";

// The launcher's configuration file in workingFolder (which ends with "/"). Named like the
// Windows file system would find it: when no "kaplet.cfg" exists, the one entry that differs
// only in letter case (KAPLET.CFG, Kaplet.cfg, copied from a Windows disk) is the file.
// Every place that binds the configuration goes through here.
QString launcherConfigPath(const QString& workingFolder);

// Reads and writes keys of one INI file through the profile engine (platform/ini/IniProfile.h).
// No file handle is held: every call is one self-contained operation on the bound path.
class CIniFile {
public:
    CIniFile() = default;

    QString IniFileName() const { return m_path; }
    // Binds to path; creates a missing file as FF FE. Throws AppError when that fails
    // (the path stays stored).
    void setIniFileName(const QString& path);
    // Selects wide (true) or narrow (false) mode; the binding is kept.
    void setUnicode(bool wide) { m_wide = wide; }
    // Stores path and creates the two-byte UTF-16LE file there. Throws AppError on failure.
    void CreateIniFile(const QString& path);

    void DelIniKey(const QString& section, const QString& key);
    void DelIniSec(const QString& section);
    // The value, or the empty text for a missing file, section or key; cut at 1,048,575
    // characters.
    QString GetIniKey(const QString& section, const QString& key) const;
    // Failures are silent to the caller, who goes on; they are kept in hasWriteFailed().
    // Reads back exactly what was written (see the .cpp on quoting), but for what the file's
    // encoding cannot hold: see storedForm.
    void WriteIniKey(const QString& section, const QString& key, const QString& value);
    // Writes the keys in one replacement of the file, as WriteIniKey would one after another:
    // the file holds all of them, or after a failure none.
    void WriteIniKeys(const std::vector<ProfileEntry>& entries);

    // True once a write, or a removal, through this object has failed since the last
    // clearWriteFailure(); the file itself is then as it was before that call.
    bool hasWriteFailed() const { return m_writeFailed; }
    void clearWriteFailure() { m_writeFailed = false; }

    // The value as GetIniKey would give it back once WriteIniKey had stored it: a file without
    // a byte-order mark holds code page 936, so what that lacks comes back as "?".
    QString storedForm(const QString& value) const;

private:
    // In narrow mode every text passes through the ANSI code page, as the narrow calls do.
    QString narrowed(const QString& text) const;

    QString m_path;
    bool m_wide = true;
    bool m_writeFailed = false;
};
