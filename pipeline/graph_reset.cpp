#include "pipeline/graph_reset.h"

#include "platform/filter_graph.h"
#include "platform/multimedia_timer.h"

#include <chrono>
#include <thread>

namespace mpegconv {

void ResetGraph(TFilterGraph& graph, TMultimediaTimer& timer) {
    timer.SetEnabled(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    graph.StopGraph();
    graph.UnwireGraph();
    graph.SetActive(false);
    graph.SetActive(true);
}

}  // namespace mpegconv
