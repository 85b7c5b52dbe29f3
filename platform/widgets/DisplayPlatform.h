#pragma once

// Picks the window system before the application object exists. A Wayland compositor that draws
// no window frames (GNOME's mutter, weston) leaves them to Qt, whose frames cut titles short,
// offer buttons a window did not ask for and cannot place a dialog over its owner; there the
// X11 platform through XWayland is used when XWayland is there, and the compositor's window
// manager draws and places the windows as on X11. Where the compositor draws the frames (sway,
// KDE) the program stays native. A QT_QPA_PLATFORM the user set always wins.
void chooseDisplayPlatform();

// Whether the Wayland compositor named by WAYLAND_DISPLAY offers server-side decorations
// (zxdg_decoration_manager_v1); true also when it cannot be asked, which leaves the choice to Qt.
bool waylandCompositorDrawsFrames();
