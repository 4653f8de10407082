// SPDX-License-Identifier: GPL-2.0-or-later
// The registry of filters, keyed by device moniker.
#pragma once

#include "platform/filter_interfaces.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace mpegconv {

class FilterRegistry : public IFilterFactory {
public:
    // Makes a filter, or null when it cannot be made (its GStreamer elements are missing).
    using Maker = std::function<std::shared_ptr<IBaseFilter>()>;

    // Adds or replaces a moniker's maker; an empty maker stands for a filter that cannot be made.
    void Register(std::string_view moniker, Maker maker);

    // Null for a moniker that is not registered or whose maker fails.
    std::shared_ptr<IBaseFilter> CreateFilter(const std::string& moniker) override;

private:
    std::map<std::string, Maker, std::less<>> makers_;
};

// A registry holding the eight filters of the tool.
FilterRegistry MakeStandardRegistry();

}  // namespace mpegconv
