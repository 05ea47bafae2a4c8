#pragma once

#include <glib-object.h>

#include <memory>

// Internal to the AT-SPI backends (their .cpp files include it; nothing outside Platform can, since
// GLib's headers are Platform's private dependency).
namespace Platform {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// An owned reference to one of libatspi's GObjects (an accessible, a state set, an interface).
template <typename T>
using AtspiRef = std::unique_ptr<T, GObjectUnref>;

// A new reference to `object`, which must not be null.
template <typename T>
AtspiRef<T> retained(T* object) {
    return AtspiRef<T>(static_cast<T*>(g_object_ref(object)));
}

} // namespace Platform
