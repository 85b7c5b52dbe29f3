#include "resources/ProgramIcon.h"

// Q_INIT_RESOURCE must be called from the global namespace.
static void registerIcons() {
    Q_INIT_RESOURCE(resources);
}

QIcon r8ProgramIcon() {
    static const bool registered = (registerIcons(), true);
    Q_UNUSED(registered);
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/r8ired-16.xpm"), QSize(16, 16));
    icon.addFile(QStringLiteral(":/icons/r8ired-32.xpm"), QSize(32, 32));
    return icon;
}
