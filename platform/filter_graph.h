// SPDX-License-Identifier: GPL-2.0-or-later
// The graph component: a GStreamer pipeline with the filter slots attached to it.
//
// TFilterGraph owns the pipeline (the graph manager) and the capture graph builder while it is
// active. Filter slots (TFilter) attached to it hold a live filter each while it is active, added
// to the pipeline under the slot's name. Bus messages are taken on the thread that posts them,
// turned into graph events and queued; the component then drains the queue on its own (window)
// thread and hands each event to OnDSEvent.
#pragma once

#include "platform/filter_interfaces.h"
#include "platform/gst_handles.h"

#include <QObject>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace mpegconv {

class CaptureGraphBuilder;
class TFilter;

// A failed run, stop or unwire. what() is the reason followed by " ($<code in upper-case hex>).".
class EDirectShowException : public std::runtime_error {
public:
    EDirectShowException(const std::string& reason, HRESULT code);
    HRESULT code() const { return code_; }
    static std::string Text(const std::string& reason, HRESULT code);

private:
    HRESULT code_;
};

// The text of a result code (the part before " ($...)").
// Removes every graph description this process has written and not yet removed. Only unlink
// calls: safe in a signal handler, for a program that ends before its graphs are deactivated.
void RemovePublishedGraphFiles() noexcept;

std::string ErrorText(HRESULT code);

// One graph event. For EC_ERRORABORT and the warning codes, param2 points at `reason` (UTF-8,
// GStreamer's own explanation) until the handler returns.
struct GraphEvent {
    long code = 0;
    std::intptr_t param1 = 0;
    std::intptr_t param2 = 0;
    std::string reason;
};

// The filters of the graph, in the pipeline's order, with their names.
struct TFilterListEntry {
    std::string name;
    std::shared_ptr<IBaseFilter> filter;
};
using TFilterList = std::vector<TFilterListEntry>;

class TFilterGraph : public QObject {
    Q_OBJECT
public:
    explicit TFilterGraph(IFilterFactory& factory, QObject* parent = nullptr);
    ~TFilterGraph() override;

    IFilterFactory& Factory() const { return factory_; }

    bool Active() const { return static_cast<bool>(pipeline_); }
    void SetActive(bool active);

    // The graph manager: the pipeline, or null while inactive.
    GstPipeline* GraphManager() const { return pipeline_ ? GST_PIPELINE(pipeline_.get()) : nullptr; }
    // Query through the component: the builder, or null while inactive.
    CaptureGraphBuilder* CaptureBuilder() const { return builder_.get(); }

    // Adds a filter under `name` (the element takes that name). E_FAIL while inactive or when
    // another element has that name.
    HRESULT AddFilter(std::shared_ptr<IBaseFilter> filter, const std::string& name);
    HRESULT RemoveFilter(IBaseFilter* filter);

    // Runs the pipeline. A start that an element's error stops is not raised: that error comes as
    // EC_ERRORABORT with its reason, like any error of the run. Other failures raise.
    void RunGraph();
    void StopGraph();
    void UnwireGraph();
    // Leaves the pipeline to whatever thread is stuck inside it (a read or a write that never
    // returns holds its state change for good) and activates a fresh one: the pipeline, the
    // builder and every filter it held are kept alive, never touched again and never freed, and
    // none of their events comes any more.
    void Abandon();

    // The pipeline's filters in order; elements that the wiring added are wrapped on the fly.
    TFilterList Filters() const;
    std::shared_ptr<IBaseFilter> FindFilterByName(const std::string& name) const;

    // Called on the component's thread for every event; may reset the graph.
    std::function<void(TFilterGraph* sender, long code, std::intptr_t param1, std::intptr_t param2)>
        OnDSEvent;
    // Called when a handler throws while an event is handled; the drain ends there.
    std::function<void(const std::exception&)> OnEventError;

    // Publication of the live graph as a DOT file (empty while inactive). Publish asks for the
    // file to be rewritten; on the event loop's thread that happens when the loop next turns.
    std::string PublishedFile() const { return publishedFile_; }
    void Publish();

    // Fetches all pending events and passes each to OnDSEvent (one drain per notification).
    void DrainEvents();

    // For the filters that the wiring adds: wraps a bare element as a filter.
    std::shared_ptr<IBaseFilter> FilterForElement(GstElement* element) const;

private:
    friend class TFilter;
    struct EventQueue;

    void attach(TFilter* slot);
    void detach(TFilter* slot);
    void activate();
    void deactivate();
    void addSlotInstance(TFilter* slot);
    void setState(GstState state);
    static GstBusSyncReply onBusMessage(GstBus* bus, GstMessage* message, gpointer data);
    void writePublication();

    IFilterFactory& factory_;
    ElementHandle pipeline_;
    std::unique_ptr<CaptureGraphBuilder> builder_;
    std::vector<TFilter*> slots_;
    // Filters added through AddFilter, by element.
    std::vector<std::shared_ptr<IBaseFilter>> added_;
    std::shared_ptr<EventQueue> events_;
    std::string publishedFile_;
    bool publicationPending_ = false;
};

// A filter slot: a name, the moniker of its filter, the graph it is attached to and the live
// instance it holds while that graph is active.
class TFilter {
public:
    TFilter(std::string name, std::string moniker);
    ~TFilter();
    TFilter(const TFilter&) = delete;
    TFilter& operator=(const TFilter&) = delete;

    const std::string& Name() const { return name_; }
    const std::string& BaseFilter() const { return moniker_; }

    // Attaches (graph non-null) or detaches (null). Attaching to the graph it is on already, or
    // detaching a detached slot, does nothing.
    void SetFilterGraph(TFilterGraph* graph);
    TFilterGraph* FilterGraph() const { return graph_; }

    const std::shared_ptr<IBaseFilter>& Instance() const { return instance_; }

    template <typename I>
    I* Query() const { return QueryInterface<I>(instance_.get()); }

private:
    friend class TFilterGraph;
    std::string name_;
    std::string moniker_;
    TFilterGraph* graph_ = nullptr;
    std::shared_ptr<IBaseFilter> instance_;
};

}  // namespace mpegconv
