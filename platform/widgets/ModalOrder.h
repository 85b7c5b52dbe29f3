#pragma once

class QWidget;

// Keeps the program's modal windows modal on every window system. A window that a modal window
// blocks refuses to close, whatever path the request takes (a Wayland compositor's close reaches
// the window past Qt's own check, as do the frame's button Qt draws itself and QWindow::close),
// so no window that owns a running modal loop is ever deleted under it. When such a window is
// activated, the modal window is raised and activated again. GuardedApplication installs it.
void installModalOrder();

// The modal window in front of window, the one that takes the input; null when none blocks it.
QWidget* blockingModal(QWidget* window);
