#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The executable's version record. Numbers are the unsigned 16-bit parts of the fixed file
// version (0 to 65535); strings are the values of the string table, empty when missing.
struct VersionInfo {
    QString FileVer;
    qint32 Major = 0;
    qint32 Minor = 0;
    qint32 Revision = 0;
    qint32 Build = 0;
    QString Comments;
    QString CompanyName;
    QString FileDescription;
    QString FileVersion;
    QString InternalName;
    QString LegalCopyright;
    QString LegalTrademarks;
    QString OriginalFilename;
    QString ProductName;
    QString ProductVersion;
};

// The application-information object: where the program runs, what it is called and what its
// own version resource says. The program uses the one process-wide instance().
class CApp {
public:
    // Binds the process-wide instance to `folder`, the game folder the program has entered, and
    // to the running executable; called once, as soon as the folder is final. It lives until
    // the process ends; the forms module shares it through the core shared library.
    static CApp& start(const QString& folder);
    // The instance start() made. Stops the program when called before start(): a window bound
    // to some other folder would go unnoticed.
    static CApp& instance();

    // The current directory with the bytes of its name kept (platform/FileNames.h); empty when
    // it no longer exists.
    static QString currentFolder();
    // The path of the running executable, independent of QCoreApplication, bytes kept.
    static QString runningExecutable();

    // Tests build their own: `currentDir` plays the current directory and `exePath` the
    // executable whose version resource is read.
    CApp(const QString& currentDir, const QString& exePath);

    QString Title() const;
    // Load address of the executable image, low 32 bits. An opaque number here: nothing
    // dereferences it.
    qint32 hInstance() const;
    // Another process running the same executable file started before this one.
    bool PrevInstance() const;
    // A process-wide setting that windows read when they are shown; true at start.
    bool TaskVisible() const;
    void setTaskVisible(bool visible);
    // The calling thread's kernel id (gettid), which is the user-interface thread's.
    qint32 ThreadID() const;

    // Path and EXEPath keep the bytes of names that are not UTF-8 (platform/FileNames.h), so
    // the files built on them open; displayPath() gives the text to show.
    QString Path() const { return m_Path; }
    QString EXEName() const { return m_EXEName; }
    QString EXEPath() const { return m_EXEPath; }

    QString FileVer() const { return m_version.FileVer; }
    QString Major() const { return QString::number(m_version.Major); }
    QString Minor() const { return QString::number(m_version.Minor); }
    QString Revision() const { return QString::number(m_version.Revision); }
    QString Build() const { return QString::number(m_version.Build); }
    QString Comments() const { return m_version.Comments; }
    QString CompanyName() const { return m_version.CompanyName; }
    QString FileDescription() const { return m_version.FileDescription; }
    QString FileVersion() const { return m_version.FileVersion; }
    QString InternalName() const { return m_version.InternalName; }
    QString LegalCopyright() const { return m_version.LegalCopyright; }
    QString LegalTrademarks() const { return m_version.LegalTrademarks; }
    QString OriginalFilename() const { return m_version.OriginalFilename; }
    QString ProductName() const { return m_version.ProductName; }
    QString ProductVersion() const { return m_version.ProductVersion; }

private:
    friend struct CAppProbe; // tests and the fuzzer reach the reader through this

    static VersionInfo GetVersionInfo(const QString& fileName);
    static QString WideBytesToString(const QByteArray& bytes);
    static QString TrimNull(const QString& text);

    VersionInfo m_version;
    QString m_EXEName;
    QString m_EXEPath;
    QString m_Path;
};
