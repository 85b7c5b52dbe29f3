#pragma once

#include <QIcon>

// The program's icon (16 and 32 pixels) for every window's title bar and the task list.
// Linking r8_resources is enough: the call registers the icon resource itself, so a static
// link that would otherwise drop it still works.
QIcon r8ProgramIcon();
