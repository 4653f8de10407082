// Settings files written the way the filters write them, for tests of START, STOP and the window.
// Header only: the support library does not link the filters and the pipeline; the tests that
// use this do.
#pragma once

#include "filters/multiplexer.h"
#include "pipeline/filter_slots.h"
#include "pipeline/settings_files.h"

#include <QtTest>

namespace mpegconv::testing {

// Makes the next START write `kind`: the multiplexer's settings file in the current settings
// folder holds it.
inline void StoreKind(int kind) {
    auto muxer = MultiplexerFilter::Create();
    QVERIFY(muxer);
    QCOMPARE(QString::fromStdString(muxer->SetKind(std::uint8_t(kind))), QString());
    QVERIFY(SaveSettings(muxer.get(), SettingsPath(kMuxerConfig)).has_value());
}

}  // namespace mpegconv::testing
