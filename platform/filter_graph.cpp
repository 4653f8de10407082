// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/filter_graph.h"

#include "platform/bus_events.h"
#include "platform/capture_graph_builder.h"
#include "platform/element_filter.h"
#include "platform/thread_handoff.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>

namespace mpegconv {

namespace {

std::vector<GstElement*> ChildrenInOrder(GstBin* bin) {
    std::vector<GstElement*> children;
    GST_OBJECT_LOCK(bin);
    for (GList* l = bin->children; l; l = l->next) children.push_back(GST_ELEMENT(l->data));
    GST_OBJECT_UNLOCK(bin);
    // A bin keeps its newest child first; the graph lists its filters in the order they came.
    std::reverse(children.begin(), children.end());
    return children;
}

// The user's runtime folder ($XDG_RUNTIME_DIR, or the private one Qt makes when it is unset):
// the descriptions are the user's alone and go when the session ends. Asked once: Qt warns
// about the unset variable at every question, and a batch asks at every change of a graph.
std::string PublicationFolder() {
    static const std::string folder = [] {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (!runtime.isEmpty()) return runtime.toStdString() + "/mpegconv";
        QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (base.isEmpty()) base = QDir::tempPath();
        return QFile::encodeName(base).toStdString() + "/mpegconv";
    }();
    return folder;
}

// The descriptions written now, as plain byte strings that a signal handler may read: a program
// ended by a second Ctrl-C or SIGTERM removes them on its way out (RemovePublishedGraphFiles).
constexpr std::size_t kPublishedSlots = 32;
constexpr std::size_t kPublishedPathMax = 1024;
struct PublishedEntry {
    std::atomic<bool> used{false};
    char path[kPublishedPathMax] = {};
};
std::array<PublishedEntry, kPublishedSlots> published;

void RememberPublished(const std::string& path) {
    if (path.size() >= kPublishedPathMax) return;
    for (PublishedEntry& entry : published) {
        if (entry.used.load() && std::strcmp(entry.path, path.c_str()) == 0) return;
    }
    for (PublishedEntry& entry : published) {
        if (entry.used.load()) continue;
        std::memcpy(entry.path, path.c_str(), path.size() + 1);
        entry.used.store(true);
        return;
    }
}

void ForgetPublished(const std::string& path) {
    for (PublishedEntry& entry : published) {
        if (entry.used.load() && std::strcmp(entry.path, path.c_str()) == 0) entry.used.store(false);
    }
}

}  // namespace

void RemovePublishedGraphFiles() noexcept {
    for (PublishedEntry& entry : published) {
        if (entry.used.load()) ::unlink(entry.path);
    }
}

std::string ErrorText(HRESULT code) {
    switch (code) {
    case E_NOTIMPL: return "Not implemented";
    case E_POINTER: return "Invalid pointer";
    case E_FAIL: return "Unspecified error";
    case E_UNEXPECTED: return "Catastrophic failure";
    case E_INVALIDARG: return "The parameter is incorrect.";
    case E_OUTOFMEMORY: return "Not enough memory resources are available to complete this operation.";
    case STG_E_READFAULT: return "A disk error occurred during a read operation.";
    case STG_E_WRITEFAULT: return "A disk error occurred during a write operation.";
    case VFW_E_INVALID_FILE_FORMAT: return "The file format is invalid.";
    case VFW_E_NOT_FOUND: return "An object or name was not found.";
    default: return "Unknown error";
    }
}

std::string EDirectShowException::Text(const std::string& reason, HRESULT code) {
    return reason + " ($" + HexCode(static_cast<std::uint32_t>(code)) + ").";
}

EDirectShowException::EDirectShowException(const std::string& reason, HRESULT code)
    : std::runtime_error(Text(reason, code)), code_(code) {}

// Events of one activation of the graph. The bus's sync handler fills it on whatever thread posts
// a message; the component drains it on its own thread. Closing it drops what is queued and
// keeps anything more from coming.
struct TFilterGraph::EventQueue {
    explicit EventQueue(TFilterGraph* owner) : receiver(owner) {}

    std::mutex mutex;
    std::deque<GraphEvent> pending;
    std::string lastError;
    bool open = true;
    QPointer<TFilterGraph> receiver;
    ElementHandle pipeline;

    std::optional<GraphEvent> pop() {
        std::lock_guard lock(mutex);
        if (pending.empty()) return std::nullopt;
        GraphEvent event = std::move(pending.front());
        pending.pop_front();
        return event;
    }
    void close() {
        std::lock_guard lock(mutex);
        open = false;
        pending.clear();
    }
};

TFilterGraph::TFilterGraph(IFilterFactory& factory, QObject* parent)
    : QObject(parent), factory_(factory) {}

TFilterGraph::~TFilterGraph() {
    deactivate();
    for (TFilter* slot : std::vector<TFilter*>(slots_)) slot->graph_ = nullptr;
    slots_.clear();
}

void TFilterGraph::SetActive(bool active) {
    if (active == Active()) return;
    if (active) activate(); else deactivate();
}

void TFilterGraph::activate() {
    pipeline_ = adoptElement(gst_pipeline_new("FilterGraph"));
    builder_ = std::make_unique<CaptureGraphBuilder>();
    builder_->SetFiltergraph(this);

    events_ = std::make_shared<EventQueue>(this);
    events_->pipeline = pipeline_;
    BusHandle bus = BusHandle::adopt(gst_element_get_bus(pipeline_.get()));
    gst_bus_set_sync_handler(bus.get(), &TFilterGraph::onBusMessage,
                             new std::shared_ptr<EventQueue>(events_),
                             [](gpointer p) { delete static_cast<std::shared_ptr<EventQueue>*>(p); });

    Publish();
    for (TFilter* slot : slots_) addSlotInstance(slot);
}

void TFilterGraph::deactivate() {
    if (!pipeline_) return;
    // Everything stops together first, so no filter pushes into one that is being taken out.
    gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    for (TFilter* slot : slots_) {
        if (!slot->instance_) continue;
        slot->instance_->Stop();
        RemoveFilter(slot->instance_.get());
        slot->instance_.reset();
    }

    events_->close();
    BusHandle bus = BusHandle::adopt(gst_element_get_bus(pipeline_.get()));
    gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
    // Without a handler the bus would queue what the graph still posts while it comes down (the
    // end-of-stream a bin posts when its last unfinished child leaves it, …); a queued message
    // holds its source, the graph among them, which would then never be freed. A flushing bus
    // drops them, now and later.
    gst_bus_set_flushing(bus.get(), TRUE);
    events_.reset();

    publicationPending_ = false;
    if (!publishedFile_.empty()) {
        std::remove(publishedFile_.c_str());
        ForgetPublished(publishedFile_);
        publishedFile_.clear();
    }
    added_.clear();
    builder_.reset();
    pipeline_.reset();
}

void TFilterGraph::Abandon() {
    if (!pipeline_) return;
    // What a stuck thread may still be inside: never released, so nothing it uses goes away under
    // it, and no teardown of ours waits on it.
    struct Abandoned {
        ElementHandle pipeline;
        std::unique_ptr<CaptureGraphBuilder> builder;
        std::vector<std::shared_ptr<IBaseFilter>> filters;
        std::shared_ptr<EventQueue> events;
    };
    auto* left = new Abandoned;
    events_->close();
    if (builder_) builder_->StopFollowing();
    for (TFilter* slot : slots_) {
        if (slot->instance_) left->filters.push_back(std::move(slot->instance_));
        slot->instance_.reset();
    }
    for (auto& filter : added_) left->filters.push_back(std::move(filter));
    added_.clear();
    left->events = std::move(events_);
    left->builder = std::move(builder_);
    left->pipeline = std::move(pipeline_);
    pipeline_ = ElementHandle();
    publicationPending_ = false;
    if (!publishedFile_.empty()) {
        std::remove(publishedFile_.c_str());
        publishedFile_.clear();
    }
    activate();
}

void TFilterGraph::addSlotInstance(TFilter* slot) {
    slot->instance_ = factory_.CreateFilter(slot->moniker_);
    if (slot->instance_) AddFilter(slot->instance_, slot->name_);
}

void TFilterGraph::attach(TFilter* slot) {
    slots_.push_back(slot);
    slot->graph_ = this;
    if (Active()) addSlotInstance(slot);
}

void TFilterGraph::detach(TFilter* slot) {
    slots_.erase(std::remove(slots_.begin(), slots_.end(), slot), slots_.end());
    slot->graph_ = nullptr;
    if (slot->instance_) {
        slot->instance_->Stop();
        RemoveFilter(slot->instance_.get());
        slot->instance_.reset();
    }
}

HRESULT TFilterGraph::AddFilter(std::shared_ptr<IBaseFilter> filter, const std::string& name) {
    if (!pipeline_) return E_FAIL;
    if (!filter || !filter->Element()) return E_POINTER;
    GstElement* element = filter->Element();
    if (GST_OBJECT_PARENT(element)) return E_FAIL;
    for (GstElement* child : ChildrenInOrder(GST_BIN(pipeline_.get()))) {
        if (name == GST_OBJECT_NAME(child)) return E_FAIL;
    }
    if (!gst_object_set_name(GST_OBJECT(element), name.c_str())) return E_FAIL;
    if (!gst_bin_add(GST_BIN(pipeline_.get()), element)) return E_FAIL;
    added_.push_back(std::move(filter));
    Publish();
    return S_OK;
}

HRESULT TFilterGraph::RemoveFilter(IBaseFilter* filter) {
    if (!pipeline_) return E_FAIL;
    if (!filter || !filter->Element()) return E_POINTER;
    GstElement* element = filter->Element();
    if (GST_OBJECT_PARENT(element) != GST_OBJECT(pipeline_.get())) return VFW_E_NOT_FOUND;
    // Keep the element alive through its removal: the bin drops its own reference.
    ElementHandle keep = ElementHandle::share(element);
    gst_element_set_state(element, GST_STATE_NULL);
    if (!gst_bin_remove(GST_BIN(pipeline_.get()), element)) return E_FAIL;
    added_.erase(std::remove_if(added_.begin(), added_.end(),
                                [element](const auto& f) { return f->Element() == element; }),
                 added_.end());
    Publish();
    return S_OK;
}

void TFilterGraph::setState(GstState state) {
    if (!pipeline_) throw EDirectShowException(ErrorText(E_UNEXPECTED), E_UNEXPECTED);
    {
        std::lock_guard lock(events_->mutex);
        events_->lastError.clear();
    }
    if (gst_element_set_state(pipeline_.get(), state) == GST_STATE_CHANGE_FAILURE) {
        std::string reason;
        {
            std::lock_guard lock(events_->mutex);
            reason = events_->lastError;
        }
        // A graph that cannot even start fails with the first element's reason (an output that
        // cannot be created, say): the caller's failure, not a run that seems to go on.
        throw EDirectShowException(reason.empty() ? ErrorText(E_FAIL) : reason, E_FAIL);
    }
}

void TFilterGraph::RunGraph() { setState(GST_STATE_PLAYING); }

void TFilterGraph::StopGraph() { setState(GST_STATE_NULL); }

void TFilterGraph::UnwireGraph() {
    StopGraph();
    GstBin* bin = GST_BIN(pipeline_.get());
    const std::vector<GstElement*> children = ChildrenInOrder(bin);
    for (GstElement* element : children) {
        GstIterator* it = gst_element_iterate_pads(element);
        GValue item = G_VALUE_INIT;
        while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
            GstPad* pad = GST_PAD(g_value_get_object(&item));
            PadHandle peer = PadHandle::adopt(gst_pad_get_peer(pad));
            if (peer) {
                if (GST_PAD_IS_SRC(pad)) gst_pad_unlink(pad, peer.get());
                else gst_pad_unlink(peer.get(), pad);
            }
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(it);
    }
    for (GstElement* element : children) {
        const bool ownedBySlot = std::any_of(slots_.begin(), slots_.end(), [element](TFilter* s) {
            return s->instance_ && s->instance_->Element() == element;
        });
        if (ownedBySlot) continue;
        ElementFilter filter(element);
        const HRESULT hr = RemoveFilter(&filter);
        if (Failed(hr)) throw EDirectShowException(ErrorText(hr), hr);
    }
    Publish();
}

std::shared_ptr<IBaseFilter> TFilterGraph::FilterForElement(GstElement* element) const {
    for (const auto& filter : added_) {
        if (filter->Element() == element) return filter;
    }
    return std::make_shared<ElementFilter>(element);
}

TFilterList TFilterGraph::Filters() const {
    TFilterList list;
    if (!pipeline_) return list;
    for (GstElement* element : ChildrenInOrder(GST_BIN(pipeline_.get()))) {
        list.push_back({GST_OBJECT_NAME(element), FilterForElement(element)});
    }
    return list;
}

std::shared_ptr<IBaseFilter> TFilterGraph::FindFilterByName(const std::string& name) const {
    for (auto& entry : Filters()) {
        if (entry.name == name) return entry.filter;
    }
    return nullptr;
}

void TFilterGraph::Publish() {
    if (!pipeline_) return;
    char name[96];
    std::snprintf(name, sizeof name, "FilterGraph %08" PRIXPTR " pid %X.dot",
                  reinterpret_cast<std::uintptr_t>(pipeline_.get()),
                  static_cast<unsigned>(getpid()));
    publishedFile_ = PublicationFolder() + "/" + name;
    RememberPublished(publishedFile_);
    // Activation, wiring and state changes come in bursts (every filter added or removed, every
    // element's state): one description is written per burst, when the event loop next turns,
    // instead of one per step. Without an event loop on this thread it is written at once.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        writePublication();
        return;
    }
    if (publicationPending_) return;
    publicationPending_ = true;
    QMetaObject::invokeMethod(
        this, [this] { if (publicationPending_) writePublication(); }, Qt::QueuedConnection);
}

void TFilterGraph::writePublication() {
    publicationPending_ = false;
    if (!pipeline_ || publishedFile_.empty()) return;
    // Private to the user, as the runtime folder itself.
    const QString folder = QFile::decodeName(QByteArray::fromStdString(PublicationFolder()));
    if (!QFileInfo(folder).isDir() && QDir().mkpath(folder))
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    GCharHandle dot = GCharHandle::adopt(
        gst_debug_bin_to_dot_data(GST_BIN(pipeline_.get()), GST_DEBUG_GRAPH_SHOW_ALL));
    // Written beside it and renamed over it, so that a viewer reads the old description or the
    // new one, never half of one. Not synced to disk: it describes a graph that lives in memory.
    const std::string partial = publishedFile_ + ".part";
    QFile file(QString::fromStdString(partial));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    const qint64 size = static_cast<qint64>(std::strlen(dot.get()));
    const bool written = file.write(dot.get(), size) == size;
    file.close();
    if (!written || std::rename(partial.c_str(), publishedFile_.c_str()) != 0) std::remove(partial.c_str());
}

GstBusSyncReply TFilterGraph::onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    // Every message is dropped here, and a handler that drops a message owns it: it holds its
    // source (the graph itself, for the graph's own state changes), so a message kept would
    // keep the whole graph, its elements and its bus's sockets alive after the run.
    const MessageHandle owned = MessageHandle::adopt(message);
    auto& queue = **static_cast<std::shared_ptr<EventQueue>*>(data);
    const bool graphStateChanged = GST_MESSAGE_TYPE(message) == GST_MESSAGE_STATE_CHANGED &&
                                   GST_MESSAGE_SRC(message) == GST_OBJECT(queue.pipeline.get());
    std::optional<GraphEvent> event = GraphEventFromMessage(message, queue.pipeline.get());

    std::lock_guard lock(queue.mutex);
    if (!queue.open) return GST_BUS_DROP;
    // The first error after a state change names the cause; the elements and bins that stop
    // because of it add more for the same failure, which would only bury it in the log.
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR && event) {
        if (!queue.lastError.empty()) return GST_BUS_DROP;
        queue.lastError = event->reason;
    }
    if (event) {
        queue.pending.push_back(std::move(*event));
        // One notification per event; each drains everything pending.
        QMetaObject::invokeMethod(
            queue.receiver, [r = queue.receiver] { MarkEventReceived(); if (r) r->DrainEvents(); },
            Qt::QueuedConnection);
    } else if (graphStateChanged) {
        QMetaObject::invokeMethod(
            queue.receiver, [r = queue.receiver] { MarkEventReceived(); if (r) r->Publish(); },
            Qt::QueuedConnection);
    }
    return GST_BUS_DROP;
}

void TFilterGraph::DrainEvents() {
    // The handler may reset the graph: the loop then goes on with the new graph's queue.
    while (events_) {
        std::optional<GraphEvent> event = events_->pop();
        if (!event) return;
        if (!event->reason.empty()) event->param2 = reinterpret_cast<std::intptr_t>(&event->reason);
        if (!OnDSEvent) continue;
        try {
            OnDSEvent(this, event->code, event->param1, event->param2);
        } catch (const std::exception& error) {
            if (OnEventError) OnEventError(error);
            return;
        }
    }
}

TFilter::TFilter(std::string name, std::string moniker)
    : name_(std::move(name)), moniker_(std::move(moniker)) {}

TFilter::~TFilter() { SetFilterGraph(nullptr); }

void TFilter::SetFilterGraph(TFilterGraph* graph) {
    if (graph == graph_) return;
    if (graph_) graph_->detach(this);
    if (graph) graph->attach(this);
}

}  // namespace mpegconv
