#include "pipeline/graph_reset.h"

#include "platform/event_describer.h"
#include "platform/filter_graph.h"
#include "platform/multimedia_timer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <thread>

namespace mpegconv {

namespace {

// How often the wait for the end of the stream looks at the graph's events.
constexpr std::chrono::milliseconds kDrainPoll{10};

// Puts the graph's own event handler back when the wait ends, however it ends.
class HandlerSwap {
public:
    explicit HandlerSwap(TFilterGraph& graph) : graph_(graph), saved_(graph.OnDSEvent) {}
    ~HandlerSwap() { graph_.OnDSEvent = std::move(saved_); }
    HandlerSwap(const HandlerSwap&) = delete;
    HandlerSwap& operator=(const HandlerSwap&) = delete;
    const decltype(TFilterGraph::OnDSEvent)& Saved() const { return saved_; }

private:
    TFilterGraph& graph_;
    decltype(TFilterGraph::OnDSEvent) saved_;
};

}  // namespace

void ResetGraph(TFilterGraph& graph, TMultimediaTimer& timer) {
    timer.SetEnabled(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    graph.StopGraph();
    graph.UnwireGraph();
    graph.SetActive(false);
    graph.SetActive(true);
}

bool EncodingRuns(TFilterGraph& graph) {
    GstPipeline* pipeline = graph.GraphManager();
    if (!pipeline) return false;
    GstState current = GST_STATE_NULL;
    GstState pending = GST_STATE_VOID_PENDING;
    gst_element_get_state(GST_ELEMENT(pipeline), &current, &pending, 0);
    return current >= GST_STATE_PAUSED || pending >= GST_STATE_PAUSED;
}

bool DrainToEndOfStream(TFilterGraph& graph, std::chrono::milliseconds timeout) {
    GstPipeline* pipeline = graph.GraphManager();
    if (!pipeline) return false;

    // The graph's events are handled here for the time of the wait: its own end is what is waited
    // for and must not start the completion's reset; anything else goes on to the usual handler.
    bool ended = false;
    bool failed = false;
    HandlerSwap swap(graph);
    graph.OnDSEvent = [&](TFilterGraph* sender, long code, std::intptr_t param1, std::intptr_t param2) {
        if (code == EC_COMPLETE) {
            ended = true;
            return;
        }
        if (code == EC_ERRORABORT) failed = true;
        if (swap.Saved()) swap.Saved()(sender, code, param1, param2);
    };

    // Events that came before STOP keep their place in front of the ones the drain causes; the
    // encoding may even have ended already.
    graph.DrainEvents();
    if (ended || failed) return ended;

    // A bin hands end-of-stream to each of its sources; they stop reading and pass it on, so the
    // decoders, encoders and the multiplexer finish what they hold.
    gst_element_send_event(GST_ELEMENT(pipeline), gst_event_new_eos());

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ended && !failed && graph.GraphManager() == pipeline) {
        graph.DrainEvents();
        if (ended || failed || std::chrono::steady_clock::now() >= deadline) break;
        // The window repaints and its timers run meanwhile; the user's input waits for the end.
        if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        std::this_thread::sleep_for(kDrainPoll);
    }
    return ended;
}

void StopEncoding(TFilterGraph& graph, TMultimediaTimer& timer) {
    // Off first, so that no progress message piles up behind the wait.
    timer.SetEnabled(false);
    if (EncodingRuns(graph)) DrainToEndOfStream(graph);
    ResetGraph(graph, timer);
}

void CloseGraph(TFilterGraph& graph) {
    if (!graph.Active()) return;
    if (EncodingRuns(graph)) DrainToEndOfStream(graph);
    graph.UnwireGraph();
    graph.SetActive(false);
}

}  // namespace mpegconv
