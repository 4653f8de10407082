// SPDX-License-Identifier: GPL-2.0-or-later
// Owning handles for GStreamer and GLib references.
//
// Every reference the tool keeps goes through one of these, so no code outside this header calls
// gst_object_unref, gst_caps_unref and friends by hand. A handle is built either by adopting a
// reference the caller already owns (adopt) or by taking a new one (share); floating references
// are sunk on adoption so that a freshly made element is owned exactly once.
#pragma once

#include <gst/gst.h>

#include <utility>

namespace mpegconv {

template <typename T, void (*Release)(T*), T* (*Retain)(T*)>
class GHandle {
public:
    GHandle() = default;
    GHandle(std::nullptr_t) {}
    ~GHandle() { reset(); }

    // Takes over a reference the caller owns.
    static GHandle adopt(T* p) { GHandle h; h.ptr_ = p; return h; }
    // Takes a new reference of its own; the caller keeps its reference.
    static GHandle share(T* p) { GHandle h; h.ptr_ = p ? Retain(p) : nullptr; return h; }

    GHandle(const GHandle& o) : ptr_(o.ptr_ ? Retain(o.ptr_) : nullptr) {}
    GHandle(GHandle&& o) noexcept : ptr_(std::exchange(o.ptr_, nullptr)) {}
    GHandle& operator=(GHandle o) noexcept { std::swap(ptr_, o.ptr_); return *this; }

    void reset() { if (ptr_) Release(std::exchange(ptr_, nullptr)); }
    T* release() { return std::exchange(ptr_, nullptr); }
    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    bool operator==(const GHandle& o) const { return ptr_ == o.ptr_; }

private:
    T* ptr_ = nullptr;
};

namespace detail {
template <typename T> void objectUnref(T* p) { gst_object_unref(p); }
template <typename T> T* objectRef(T* p) { return static_cast<T*>(gst_object_ref(p)); }
inline void capsUnref(GstCaps* c) { gst_caps_unref(c); }
inline GstCaps* capsRef(GstCaps* c) { return gst_caps_ref(c); }
inline void messageUnref(GstMessage* m) { gst_message_unref(m); }
inline GstMessage* messageRef(GstMessage* m) { return gst_message_ref(m); }
inline void bufferUnref(GstBuffer* b) { gst_buffer_unref(b); }
inline GstBuffer* bufferRef(GstBuffer* b) { return gst_buffer_ref(b); }
inline void errorFree(GError* e) { g_error_free(e); }
inline GError* errorCopy(GError* e) { return g_error_copy(e); }
inline void charFree(gchar* s) { g_free(s); }
inline gchar* charCopy(gchar* s) { return g_strdup(s); }
}  // namespace detail

using ElementHandle = GHandle<GstElement, detail::objectUnref<GstElement>, detail::objectRef<GstElement>>;
using PadHandle = GHandle<GstPad, detail::objectUnref<GstPad>, detail::objectRef<GstPad>>;
using BusHandle = GHandle<GstBus, detail::objectUnref<GstBus>, detail::objectRef<GstBus>>;
using ClockHandle = GHandle<GstClock, detail::objectUnref<GstClock>, detail::objectRef<GstClock>>;
using PluginFeatureHandle = GHandle<GstPluginFeature, detail::objectUnref<GstPluginFeature>,
                                    detail::objectRef<GstPluginFeature>>;
using CapsHandle = GHandle<GstCaps, detail::capsUnref, detail::capsRef>;
using MessageHandle = GHandle<GstMessage, detail::messageUnref, detail::messageRef>;
using BufferHandle = GHandle<GstBuffer, detail::bufferUnref, detail::bufferRef>;
using ErrorHandle = GHandle<GError, detail::errorFree, detail::errorCopy>;
using GCharHandle = GHandle<gchar, detail::charFree, detail::charCopy>;

// A pad of an element subclass whose pads carry state of their own (GstAggregatorPad subclasses).
template <typename T>
using SubPadHandle = GHandle<T, detail::objectUnref<T>, detail::objectRef<T>>;

// Adopts a newly made element, sinking its floating reference.
inline ElementHandle adoptElement(GstElement* e) {
    return ElementHandle::adopt(e ? GST_ELEMENT(gst_object_ref_sink(e)) : nullptr);
}

// Makes an element from a factory; null when the factory is not installed.
inline ElementHandle makeElement(const char* factory, const char* name = nullptr) {
    return adoptElement(gst_element_factory_make(factory, name));
}

// A signal connection that disconnects itself when it goes out of scope.
class SignalConnection {
public:
    SignalConnection() = default;
    SignalConnection(gpointer instance, const char* signal, GCallback cb, gpointer data)
        : instance_(instance), id_(g_signal_connect(instance, signal, cb, data)) {
        g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
    }
    SignalConnection(SignalConnection&& o) noexcept { *this = std::move(o); }
    SignalConnection& operator=(SignalConnection&& o) noexcept {
        if (this != &o) {
            disconnect();
            instance_ = o.instance_;
            id_ = o.id_;
            if (instance_) {
                g_object_remove_weak_pointer(G_OBJECT(instance_), &o.instance_);
                g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
            }
            o.instance_ = nullptr;
            o.id_ = 0;
        }
        return *this;
    }
    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;
    ~SignalConnection() { disconnect(); }

    void disconnect() {
        if (instance_) {
            if (id_) g_signal_handler_disconnect(instance_, id_);
            g_object_remove_weak_pointer(G_OBJECT(instance_), &instance_);
        }
        instance_ = nullptr;
        id_ = 0;
    }

private:
    gpointer instance_ = nullptr;
    gulong id_ = 0;
};

// A pad probe that is removed when it goes out of scope.
class PadProbe {
public:
    PadProbe() = default;
    PadProbe(GstPad* pad, GstPadProbeType mask, GstPadProbeCallback cb, gpointer data)
        : pad_(PadHandle::share(pad)), id_(gst_pad_add_probe(pad, mask, cb, data, nullptr)) {}
    PadProbe(PadProbe&& o) noexcept : pad_(std::move(o.pad_)), id_(std::exchange(o.id_, 0)) {}
    PadProbe& operator=(PadProbe&& o) noexcept {
        if (this != &o) { remove(); pad_ = std::move(o.pad_); id_ = std::exchange(o.id_, 0); }
        return *this;
    }
    ~PadProbe() { remove(); }
    void remove() {
        if (pad_ && id_) gst_pad_remove_probe(pad_.get(), id_);
        id_ = 0;
        pad_.reset();
    }

private:
    PadHandle pad_;
    gulong id_ = 0;
};

}  // namespace mpegconv
