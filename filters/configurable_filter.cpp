// SPDX-License-Identifier: GPL-2.0-or-later
#include "filters/configurable_filter.h"

namespace mpegconv {

HRESULT PersistentFilter::Stop() {
    const HRESULT hr = FilterBase::Stop();
    // This runs only after the base Stop, so the bin can be idle. The base Stop's result is
    // returned whatever the rebuild does.
    if (pending_ && IsIdle()) {
        pending_ = false;
        Rebuild();
    }
    return hr;
}

void PersistentFilter::ApplyOrDefer() {
    if (IsIdle()) {
        pending_ = false;
        Rebuild();
    } else {
        pending_ = true;
    }
}

HRESULT PersistentFilter::SaveRecord(IStream& stream, const state::Bytes& record, bool clearDirty) {
    const HRESULT hr = state::WriteRecord(stream, record);
    // A failed write leaves the state dirty, so it still counts as unsaved.
    if (Succeeded(hr) && clearDirty) dirty_ = false;
    return hr;
}

}  // namespace mpegconv
