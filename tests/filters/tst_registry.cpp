// SPDX-License-Identifier: GPL-2.0-or-later
// The standard registry: each moniker makes its filter with the interfaces the tool reaches it
// through and the bin's documented always-present pads.
#include "elements/elements.h"
#include "filters/filter_registry.h"
#include "filters/monikers.h"
#include "platform/gst_handles.h"
#include "platform/property_pages.h"

#include <QtTest>

using namespace mpegconv;

// Each moniker the standard registry knows must yield a filter whose element is a bin, answering
// exactly the interfaces listed in its row and carrying exactly the listed pads; unknown monikers,
// and one whose factory is empty, must yield null.
class TestRegistry : public QObject {
    Q_OBJECT

private slots:
    // GStreamer has to be initialised and the project's elements registered before any registry
    // builds a bin; if registration fails, the whole test stops here.
    void initTestCase() { gst_init(nullptr, nullptr); QVERIFY(mpegconv::RegisterElements()); }

    // Pad lists are written in sorted order because the found names are sorted before the
    // comparison; an empty list means a freshly made bin of that filter has no pads at all.
    void monikerMakesFilter_data() {
        QTest::addColumn<QString>("moniker");
        QTest::addColumn<QStringList>("interfaces");
        QTest::addColumn<QStringList>("pads");
        // The moniker constants are string_views, so the conversion passes their length explicitly
        // rather than relying on a terminating null.
        auto m = [](std::string_view v) { return QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size())); };
        QTest::newRow("FileSource") << m(moniker::FileSource) << QStringList{"IFileSourceFilter"} << QStringList{"src"};
        QTest::newRow("ASFFileSource") << m(moniker::ASFFileSource) << QStringList{"IFileSourceFilter"} << QStringList{};
        QTest::newRow("AVIFilesource") << m(moniker::AVIFilesource) << QStringList{"IFileSourceFilter"} << QStringList{};
        QTest::newRow("Video") << m(moniker::Video)
                               << QStringList{"IPersistStream", "ISpecifyPropertyPages", "IAMDroppedFrames"}
                               << QStringList{"sink", "src"};
        QTest::newRow("Audio") << m(moniker::Audio) << QStringList{"IPersistStream", "ISpecifyPropertyPages"}
                               << QStringList{"sink", "src"};
        QTest::newRow("Scaler") << m(moniker::Scaler) << QStringList{"IPersistStream", "ISpecifyPropertyPages"}
                                << QStringList{"sink", "src"};
        QTest::newRow("Muxer") << m(moniker::Muxer)
                               << QStringList{"IPersistStream", "ISpecifyPropertyPages", "IMediaSeeking", "IMediaPosition"}
                               << QStringList{"src"};
        QTest::newRow("Filesave") << m(moniker::Filesave) << QStringList{"IFileSinkFilter"} << QStringList{"sink"};
    }
    void monikerMakesFilter() {
        QFETCH(QString, moniker);
        QFETCH(QStringList, interfaces);
        QFETCH(QStringList, pads);
        FilterRegistry registry = MakeStandardRegistry();
        std::shared_ptr<IBaseFilter> filter = registry.CreateFilter(moniker.toStdString());
        QVERIFY(filter);
        QVERIFY(GST_IS_BIN(filter->Element()));

        IBaseFilter* f = filter.get();
        // Every interface the test knows is paired with whether the filter answers it; the loop
        // below needs presence to match the row in both directions, so an extra interface fails
        // just as a missing one does, and the failure message names it.
        const std::pair<const char*, bool> present[] = {
            {"IPersistStream", QueryInterface<IPersistStream>(f) != nullptr},
            {"ISpecifyPropertyPages", QueryInterface<ISpecifyPropertyPages>(f) != nullptr},
            {"IFileSourceFilter", QueryInterface<IFileSourceFilter>(f) != nullptr},
            {"IFileSinkFilter", QueryInterface<IFileSinkFilter>(f) != nullptr},
            {"IAMDroppedFrames", QueryInterface<IAMDroppedFrames>(f) != nullptr},
            {"IMediaSeeking", QueryInterface<IMediaSeeking>(f) != nullptr},
            {"IMediaPosition", QueryInterface<IMediaPosition>(f) != nullptr},
        };
        for (const auto& [name, has] : present) QVERIFY2(has == interfaces.contains(name), name);
        // A filter that offers property pages must also name at least one page.
        if (auto* pages = QueryInterface<ISpecifyPropertyPages>(f)) QVERIFY(!pages->GetPages().empty());

        QStringList found;
        // The iterator yields each pad as a GValue; the loop stops at the first result other than
        // OK, and each item is reset before the next one is fetched.
        GstIterator* it = gst_element_iterate_pads(filter->Element());
        GValue item = G_VALUE_INIT;
        while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
            // gst_pad_get_name hands back a string the caller owns; the handle adopts it, so it is
            // freed at the end of each pass.
            GCharHandle name = GCharHandle::adopt(gst_pad_get_name(GST_PAD(g_value_get_object(&item))));
            found << QString::fromUtf8(name.get());
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(it);
        // Sorting makes the check independent of the bin's pad order; for example, "sink" sorts
        // before "src".
        found.sort();
        QCOMPARE(found, pads);

        // Each call makes a new filter with its own bin.
        std::shared_ptr<IBaseFilter> second = registry.CreateFilter(moniker.toStdString());
        QVERIFY(second && second->Element() != filter->Element());
    }

    void unknownMonikerYieldsNull() {
        FilterRegistry registry = MakeStandardRegistry();
        // A moniker with no entry, and an empty string, both give a null filter rather than
        // throwing.
        QVERIFY(!registry.CreateFilter("@device:sw:{00000000-0000-0000-0000-000000000000}"));
        QVERIFY(!registry.CreateFilter(""));
        const std::string video(moniker::Video);
        // After an empty factory is registered under the Video moniker, CreateFilter for that
        // moniker must return null instead of a working filter.
        registry.Register(video, {});  // a filter that cannot be made
        QVERIFY(!registry.CreateFilter(video));
    }
};

QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
