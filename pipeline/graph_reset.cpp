// SPDX-License-Identifier: GPL-2.0-or-later
#include "pipeline/graph_reset.h"

#include "platform/filter_graph.h"
#include "platform/multimedia_timer.h"

#include <thread>

namespace mpegconv {

void ResetGraph(TFilterGraph& graph, TMultimediaTimer* timer, bool reactivate) {
    if (timer) {
        timer->SetEnabled(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A graph left inactive by its last reset has nothing to stop or unwire.
    if (!graph.Active()) {
        // A graph that was already inactive is still activated again when asked.
        if (reactivate) graph.SetActive(true);
        return;
    }
    graph.StopGraph();
    graph.UnwireGraph();
    graph.SetActive(false);
    if (reactivate) graph.SetActive(true);
}

bool EncodingRuns(TFilterGraph& graph) {
    GstPipeline* pipeline = graph.GraphManager();
    // No pipeline yet counts as no encoding.
    if (!pipeline) return false;
    GstState current = GST_STATE_NULL;
    GstState pending = GST_STATE_VOID_PENDING;
    // A zero timeout reads the states without waiting; a change still in progress, such as READY
    // on its way to PAUSED, shows in pending and counts as running.
    gst_element_get_state(GST_ELEMENT(pipeline), &current, &pending, 0);
    return current >= GST_STATE_PAUSED || pending >= GST_STATE_PAUSED;
}

void CloseGraph(TFilterGraph& graph) {
    // Unlike ResetGraph there is no StopGraph here, and an inactive graph is left untouched.
    if (!graph.Active()) return;
    graph.UnwireGraph();
    graph.SetActive(false);
}

}  // namespace mpegconv
