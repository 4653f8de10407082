// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// Qt's event queue hands a posted event (or a queued call and what it captured) from the
// posting thread to the receiving one under Qt's own futex locks, which ThreadSanitizer cannot
// see. In a ThreadSanitizer build every post releases a channel (scripts/tsan/glib_sync.cpp), and
// a receiver of events posted from a streaming or timer thread calls MarkEventReceived() before
// it reads what was posted. Elsewhere it does nothing.

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" char mpegconv_tsan_posted_events;
#endif

namespace mpegconv {

#if defined(__SANITIZE_THREAD__)
inline void MarkEventReceived() { __tsan_acquire(&mpegconv_tsan_posted_events); }
#else
inline void MarkEventReceived() {}
#endif

}  // namespace mpegconv
