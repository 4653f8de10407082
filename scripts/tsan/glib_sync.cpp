// SPDX-License-Identifier: GPL-2.0-or-later
// Linked first into every program of a ThreadSanitizer build.
//
// GLib's mutexes and conditions are futexes that ThreadSanitizer cannot see, so everything
// GStreamer hands from one thread to another under GST_OBJECT_LOCK, a pad's stream lock or a
// task's condition would look unsynchronised. These wrappers stand in for GLib's lock calls made
// by other libraries and by our code: each forwards to GLib's own function and tells the
// sanitizer what the call means (a lock acquires what the last unlock released, a wait acquires
// what the last signal released).
//
// Qt's event queue is the same: posting an event or a queued call from another thread releases
// mpegconv_tsan_posted_events here, and the receiver acquires it (platform/thread_handoff.h)
// before it reads what was posted.
#include <QCoreApplication>
#include <QMetaObject>

#include <dlfcn.h>
#include <glib.h>

extern "C" {
void __tsan_acquire(void* address);
void __tsan_release(void* address);
char mpegconv_tsan_posted_events;
}

namespace {

template <typename Function>
Function Real(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

void g_mutex_lock(GMutex* mutex) {
    static const auto real = Real<void (*)(GMutex*)>("g_mutex_lock");
    real(mutex);
    __tsan_acquire(mutex);
}

gboolean g_mutex_trylock(GMutex* mutex) {
    static const auto real = Real<gboolean (*)(GMutex*)>("g_mutex_trylock");
    if (!real(mutex)) return FALSE;
    __tsan_acquire(mutex);
    return TRUE;
}

void g_mutex_unlock(GMutex* mutex) {
    static const auto real = Real<void (*)(GMutex*)>("g_mutex_unlock");
    __tsan_release(mutex);
    real(mutex);
}

void g_rec_mutex_lock(GRecMutex* mutex) {
    static const auto real = Real<void (*)(GRecMutex*)>("g_rec_mutex_lock");
    real(mutex);
    __tsan_acquire(mutex);
}

gboolean g_rec_mutex_trylock(GRecMutex* mutex) {
    static const auto real = Real<gboolean (*)(GRecMutex*)>("g_rec_mutex_trylock");
    if (!real(mutex)) return FALSE;
    __tsan_acquire(mutex);
    return TRUE;
}

void g_rec_mutex_unlock(GRecMutex* mutex) {
    static const auto real = Real<void (*)(GRecMutex*)>("g_rec_mutex_unlock");
    __tsan_release(mutex);
    real(mutex);
}

void g_rw_lock_writer_lock(GRWLock* lock) {
    static const auto real = Real<void (*)(GRWLock*)>("g_rw_lock_writer_lock");
    real(lock);
    __tsan_acquire(lock);
}

void g_rw_lock_writer_unlock(GRWLock* lock) {
    static const auto real = Real<void (*)(GRWLock*)>("g_rw_lock_writer_unlock");
    __tsan_release(lock);
    real(lock);
}

void g_rw_lock_reader_lock(GRWLock* lock) {
    static const auto real = Real<void (*)(GRWLock*)>("g_rw_lock_reader_lock");
    real(lock);
    __tsan_acquire(lock);
}

void g_rw_lock_reader_unlock(GRWLock* lock) {
    static const auto real = Real<void (*)(GRWLock*)>("g_rw_lock_reader_unlock");
    __tsan_release(lock);
    real(lock);
}

void g_cond_wait(GCond* cond, GMutex* mutex) {
    static const auto real = Real<void (*)(GCond*, GMutex*)>("g_cond_wait");
    __tsan_release(mutex);
    real(cond, mutex);
    __tsan_acquire(mutex);
    __tsan_acquire(cond);
}

gboolean g_cond_wait_until(GCond* cond, GMutex* mutex, gint64 endTime) {
    static const auto real = Real<gboolean (*)(GCond*, GMutex*, gint64)>("g_cond_wait_until");
    __tsan_release(mutex);
    const gboolean signalled = real(cond, mutex, endTime);
    __tsan_acquire(mutex);
    __tsan_acquire(cond);
    return signalled;
}

void g_cond_signal(GCond* cond) {
    static const auto real = Real<void (*)(GCond*)>("g_cond_signal");
    __tsan_release(cond);
    real(cond);
}

void g_cond_broadcast(GCond* cond) {
    static const auto real = Real<void (*)(GCond*)>("g_cond_broadcast");
    __tsan_release(cond);
    real(cond);
}

}  // extern "C"

void QCoreApplication::postEvent(QObject* receiver, QEvent* event, int priority) {
    static const auto real =
        Real<void (*)(QObject*, QEvent*, int)>("_ZN16QCoreApplication9postEventEP7QObjectP6QEventi");
    __tsan_release(&mpegconv_tsan_posted_events);
    real(receiver, event, priority);
}

bool QMetaObject::invokeMethodImpl(QObject* object, QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type,
                                   void* ret) {
    static const auto real = Real<bool (*)(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*)>(
        "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
    __tsan_release(&mpegconv_tsan_posted_events);
    return real(object, slot, type, ret);
}
