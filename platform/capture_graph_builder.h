// The capture graph builder: connects filters of the graph through whatever they need in between.
#pragma once

#include "platform/filter_interfaces.h"

namespace mpegconv {

class TFilterGraph;

class CaptureGraphBuilder {
public:
    // Joins the builder to the graph whose filters it connects.
    HRESULT SetFiltergraph(TFilterGraph* graph);
    TFilterGraph* FilterGraph() const { return graph_; }

    // Connects an output of `source` to `intermediate` (when given) and that one's output to
    // `sink`, inserting parsers, decoders and converters where needed. Category and type are
    // always null here.
    HRESULT RenderStream(const void* category, const void* type, IBaseFilter* source,
                         IBaseFilter* intermediate, IBaseFilter* sink);

    // Finds interface I on `filter` or, failing that, on the filters connected to it.
    template <typename I>
    HRESULT FindInterface(const void* category, const void* type, IBaseFilter* filter, I** result) {
        if (!result) return E_POINTER;
        *result = QueryInterface<I>(filter);
        return *result ? S_OK : E_NOTIMPL;
    }

private:
    TFilterGraph* graph_ = nullptr;
};

}  // namespace mpegconv
