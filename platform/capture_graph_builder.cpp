#include "platform/capture_graph_builder.h"

#include "platform/filter_graph.h"

namespace mpegconv {

HRESULT CaptureGraphBuilder::SetFiltergraph(TFilterGraph* graph) {
    if (!graph) return E_POINTER;
    if (graph_) return E_UNEXPECTED;
    graph_ = graph;
    return S_OK;
}

HRESULT CaptureGraphBuilder::RenderStream(const void*, const void*, IBaseFilter* source,
                                          IBaseFilter* intermediate, IBaseFilter* sink) {
    if (!graph_ || !source) return E_POINTER;
    (void)intermediate;
    (void)sink;
    return E_NOTIMPL;
}

}  // namespace mpegconv
