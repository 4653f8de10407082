// SPDX-License-Identifier: GPL-2.0-or-later
// The pipeline as the window sets it up, without a window, and settings files written the way the
// filters write them: for tests of START, STOP and the window.
// Header only: the support library does not link the filters and the pipeline; the tests that
// use this do.
#pragma once

#include "filters/filter_registry.h"
#include "filters/multiplexer/multiplexer.h"
#include "pipeline/filter_slots.h"
#include "pipeline/settings_files.h"
#include "platform/filter_graph.h"

#include <utility>

#include <QtTest>

namespace mpegconv::testing {

// Makes the next START write `kind`: the multiplexer's settings file in the current settings
// folder holds it. Empty when stored, else why not.
[[nodiscard]] inline QString StoreKind(int kind) {
    auto muxer = MultiplexerFilter::Create();
    if (!muxer) return "no multiplexer";
    if (const std::string refused = muxer->SetKind(std::uint8_t(kind)); !refused.empty()) return QString::fromStdString(refused);
    if (!SaveSettings(muxer.get(), SettingsPath(kMuxerConfig)).has_value()) return "the multiplexer's settings cannot be saved";
    return {};
}

// A graph over `registry` with the eight slots, the six of a new window attached, and active: what
// a window holds before its first START.
struct WindowlessGraph {
    explicit WindowlessGraph(FilterRegistry filters = MakeStandardRegistry())
        : registry(std::move(filters)), graph(registry) {
        owned.AttachAtLoad(graph);
        graph.SetActive(true);
    }
    FilterSlots& Slots() { return owned.Slots(); }

    FilterRegistry registry;
    TFilterGraph graph;
    OwnedFilterSlots owned;
};

}  // namespace mpegconv::testing
