/*
 * Picks X11 through XWayland when the Wayland compositor offers no server-side decorations.
 * waylandCompositorDrawsFrames loads libwayland-client at run time, connects, asks for the
 * registry and makes one round trip, during which onGlobal marks the decoration manager if it is
 * announced. Any missing library, symbol or failed step leaves the answer true.
 * chooseDisplayPlatform acts only on that answer, and only when the user set no platform and both
 * WAYLAND_DISPLAY and DISPLAY are set.
 */
#include "platform/widgets/DisplayPlatform.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstdint>
#include <cstring>
#include <dlfcn.h>

namespace {

// The few calls of libwayland-client that one registry round trip needs, looked up at run time:
// the library comes with Qt's Wayland plugin, and a desktop without it has nothing to ask.
struct WlRegistryListener {
    // Field order must match wl_registry_listener, because the struct is handed over as an array
    // of function pointers.
    void (*global)(void* data, void* registry, std::uint32_t name, const char* interface,
                   std::uint32_t version);
    void (*globalRemove)(void* data, void* registry, std::uint32_t name);
};

using Connect = void* (*)(const char*);
using Disconnect = void (*)(void*);
using Roundtrip = int (*)(void*);
using MarshalConstructor = void* (*)(void*, std::uint32_t, const void*, ...);
using AddListener = int (*)(void*, void (**)(void), void*);
using ProxyDestroy = void (*)(void*);

// The get_registry request's opcode on wl_display; the trailing nullptr in the marshal call fills
// its new_id argument.
constexpr std::uint32_t kDisplayGetRegistry = 1;

// data is the offered flag passed to addListener; this runs only inside the round trip.
void onGlobal(void* data, void*, std::uint32_t, const char* interface, std::uint32_t) {
    if (interface && std::strcmp(interface, "zxdg_decoration_manager_v1") == 0)
        *static_cast<bool*>(data) = true;
}

void onGlobalRemove(void*, void*, std::uint32_t) {}

} // namespace

bool waylandCompositorDrawsFrames() {
    void* lib = ::dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return true;
    auto connect = reinterpret_cast<Connect>(::dlsym(lib, "wl_display_connect"));
    auto disconnect = reinterpret_cast<Disconnect>(::dlsym(lib, "wl_display_disconnect"));
    auto roundtrip = reinterpret_cast<Roundtrip>(::dlsym(lib, "wl_display_roundtrip"));
    auto marshal =
        reinterpret_cast<MarshalConstructor>(::dlsym(lib, "wl_proxy_marshal_constructor"));
    auto addListener = reinterpret_cast<AddListener>(::dlsym(lib, "wl_proxy_add_listener"));
    auto destroy = reinterpret_cast<ProxyDestroy>(::dlsym(lib, "wl_proxy_destroy"));
    const void* registryInterface = ::dlsym(lib, "wl_registry_interface");
    bool draws = true;
    void* display = nullptr;
    if (connect && disconnect && roundtrip && marshal && addListener && destroy &&
        registryInterface)
        display = connect(nullptr);
    if (display) {
        void* registry = marshal(display, kDisplayGetRegistry, registryInterface, nullptr);
        static const WlRegistryListener listener{onGlobal, onGlobalRemove};
        bool offered = false;
        // addListener returns 0 on success and roundtrip a negative value on failure; either
        // failure keeps draws true.
        if (registry &&
            addListener(
                registry,
                reinterpret_cast<void (**)(void)>(const_cast<WlRegistryListener*>(&listener)),
                &offered) == 0 &&
            roundtrip(display) >= 0)
            draws = offered;
        if (registry)
            destroy(registry);
        // The registry proxy is destroyed before its display is disconnected.
        disconnect(display);
    }
    ::dlclose(lib);
    return draws;
}

void chooseDisplayPlatform() {
    // With no DISPLAY there is no XWayland to switch to, so Qt keeps its own choice.
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qEnvironmentVariableIsEmpty("DISPLAY"))
        return;
    if (waylandCompositorDrawsFrames())
        return;
    // Wayland still, should XWayland not answer.
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("xcb;wayland"));
}
