// SPDX-License-Identifier: GPL-2.0-or-later
// Filters and factories for tests of the graph component and the settings files.
#pragma once

#include "platform/filter_interfaces.h"
#include "platform/gst_handles.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mpegconv::testing {

// A bin around an identity element, with ghost pads "sink" and "src".
class PassThroughFilter : public IBaseFilter {
public:
    PassThroughFilter();
    GstElement* Element() const override { return bin_.get(); }

private:
    ElementHandle bin_;
};

// Makes PassThroughFilters for any moniker it knows; counts what it made and what is alive.
class CountingFactory : public IFilterFactory {
public:
    std::shared_ptr<IBaseFilter> CreateFilter(const std::string& moniker) override;

    std::vector<std::string> unregistered;  // monikers that yield no filter
    int created = 0;
    int alive() const;

private:
    std::vector<std::weak_ptr<IBaseFilter>> made_;
};

// A persisted state that is a plain byte string; Save can be made to fail after some bytes.
class BytesState : public IBaseFilter, public IPersistStream {
public:
    BytesState();
    GstElement* Element() const override { return bin_.get(); }
    HRESULT Load(IStream& stream) override;
    HRESULT Save(IStream& stream, bool clearDirty) override;
    HRESULT IsDirty() const override { return S_FALSE; }

    std::vector<std::uint8_t> bytes;
    bool refuseLoad = false;
    int loads = 0;  // Load calls, taken or refused
    int failSaveAfter = -1;  // write this many bytes, then fail; -1: never fail

private:
    ElementHandle bin_;
};

}  // namespace mpegconv::testing
