#pragma once

#include <QFile>
#include <QString>

#include <dirent.h>
#include <sys/fsuid.h>
#include <unistd.h>

// While alive, the calling thread reaches files as the user "nobody": the tests run as root,
// whom permissions do not stop. Only the file-system identity of this one thread changes, so
// the rest of the process is untouched. For a process that is not root, nothing changes: its
// own permissions already apply.
class AsOrdinaryUser {
public:
    static constexpr uid_t kNobody = 65534;

    AsOrdinaryUser() : m_root(::geteuid() == 0) {
        if (!m_root)
            return;
        ::setfsgid(kNobody);
        ::setfsuid(kNobody);
    }
    ~AsOrdinaryUser() {
        if (!m_root)
            return;
        ::setfsuid(0);
        ::setfsgid(0);
    }
    AsOrdinaryUser(const AsOrdinaryUser&) = delete;
    AsOrdinaryUser& operator=(const AsOrdinaryUser&) = delete;

    // True when the current identity can list folder: a test checks that its own fixture is
    // reachable before it blames the code.
    static bool canList(const QString& folder) {
        DIR* dir = ::opendir(QFile::encodeName(folder).constData());
        if (dir)
            ::closedir(dir);
        return dir != nullptr;
    }

private:
    bool m_root;
};
