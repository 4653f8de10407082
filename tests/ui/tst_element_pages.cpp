// SPDX-License-Identifier: GPL-2.0-or-later
// Settings pages of the elements that the wiring adds (decoders, queues, converters): made from
// their GObject properties, read-only where a property cannot be changed now, and shown in the
// same property frame as the tool's own filters.
#include "elements/elements.h"
#include "platform/element_filter.h"
#include "platform/gst_handles.h"
#include "platform/property_pages.h"
#include "support/modal_dialog.h"
#include "ui/property_frame.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace mpegconv;
using mpegconv::testing::EditorOf;

namespace {

// Returns the first field whose label matches, or null when none does, so callers check the result
// before using it; the pointer points into `page.fields`, so the page must stay alive while it is
// used.
const PropertyField* Field(const PropertyPage& page, const std::string& label) {
    for (const PropertyField& field : page.fields)
        if (field.label == label) return &field;
    return nullptr;
}

// `qFatal` ends the whole test run when the filter gives no page or several pages, so every later
// test may take the single page for granted; it returns a copy of that page.
PropertyPage OnlyPage(ElementFilter& filter) {
    std::vector<PropertyPage> pages = filter.GetPages();
    if (pages.size() != 1) qFatal("expected one page, got %zu", pages.size());
    return pages.front();
}

// Reads the property from the element itself rather than through a page, so a test sees what a
// setter really stored; `value` starts at 0 so the result is defined before `g_object_get` writes
// it.
guint UintProperty(GstElement* element, const char* name) {
    guint value = 0;
    g_object_get(element, name, &value, nullptr);
    return value;
}


}  // namespace

// Each test makes elements from GStreamer factories, wraps them in an ElementFilter and checks
// either the PropertyPage it builds or the frame that shows that page.
class ElementPagesTest : public QObject {
    Q_OBJECT

private slots:
    // `gst_init` must run before any factory is used, and `RegisterElements` must succeed so that
    // the converter's own elements can be made; a failure stops every test in the class.
    void initTestCase() { gst_init(nullptr, nullptr); QVERIFY(mpegconv::RegisterElements()); }

    // Each kind of property gets the field that can show and take its whole range.
    void fieldsFollowThePropertyTypes_data() {
        QTest::addColumn<QString>("factory");
        QTest::addColumn<QString>("property");
        // The kind is carried as an int so the column can hold it, and it is compared against
        // `int(field->kind)`.
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<QString>("shown");  // text, or the value for the integer-valued kinds
        using K = PropertyField::Kind;
        // A boolean becomes a Flag and an enumeration becomes a Choice; both are read through
        // `get()`, so "0" means false and the first enum value.
        QTest::newRow("boolean") << "queue" << "silent" << int(K::Flag) << false << "0";
        QTest::newRow("enumeration") << "queue" << "leaky" << int(K::Choice) << false << "0";
        QTest::newRow("int") << "audiotestsrc" << "samplesperbuffer" << int(K::Integer) << false << "1024";
        // A guint's range passes the largest int, which an integer field cannot hold, so the field
        // is a Text field; the queue's default reads 200.
        QTest::newRow("uint beyond int as text") << "queue" << "max-size-buffers" << int(K::Text) << false << "200";
        // A uint64 is also text; the queue's default time limit reads back as 1000000000.
        QTest::newRow("uint64") << "queue" << "max-size-time" << int(K::Text) << false << "1000000000";
        QTest::newRow("int64") << "audiotestsrc" << "timestamp-offset" << int(K::Text) << false << "0";
        QTest::newRow("double") << "audiotestsrc" << "freq" << int(K::Text) << false << "440";
        QTest::newRow("string") << "filesrc" << "location" << int(K::Text) << false << "";
        // A property that GObject marks as not writable still gets a field, but that field is
        // read-only.
        QTest::newRow("not writable") << "queue" << "current-level-buffers" << int(K::Text) << true << "0";
        // Caps have no editor, so they become a read-only Info line; an unset capsfilter shows
        // ANY.
        QTest::newRow("caps, shown as text") << "capsfilter" << "caps" << int(K::Info) << true << "ANY";
        // The name reads "probe" because that is the name passed to `makeElement` below; it is
        // shown for information only.
        QTest::newRow("name, never changed here") << "queue" << "name" << int(K::Info) << true << "probe";
    }
    void fieldsFollowThePropertyTypes() {
        QFETCH(QString, factory);
        QFETCH(QString, property);
        QFETCH(int, kind);
        QFETCH(bool, readOnly);
        QFETCH(QString, shown);
        // The second argument names the element, which is what the "name" row expects to read
        // back.
        ElementHandle element = makeElement(factory.toUtf8().constData(), "probe");
        QVERIFY(element);
        ElementFilter filter(element.get());
        const PropertyPage page = OnlyPage(filter);
        const PropertyField* field = Field(page, property.toStdString());
        QVERIFY(field);
        QCOMPARE(int(field->kind), kind);
        QCOMPARE(field->readOnly, readOnly);
        // Text and Info fields are read with `getText`, and the others with `get` formatted as a
        // number, so one column of strings serves every kind; for example, Choice index 0 gives
        // "0".
        const bool textual = field->kind == PropertyField::Kind::Text || field->kind == PropertyField::Kind::Info;
        QCOMPARE(textual ? QString::fromStdString(field->getText()) : QString::number(field->get()), shown);
        // The parent and other objects are not settings.
        QVERIFY(!Field(page, "parent"));
    }

    // The leaky choices appear in enum order (no, upstream, downstream), so a Choice index equals
    // the enum value that `settingValues` sets and reads.
    void pageOfAQueue() {
        ElementHandle queue = makeElement("queue", "queue3");
        ElementFilter filter(queue.get());
        const PropertyPage page = OnlyPage(filter);
        QCOMPARE(page.title, std::string("Queue"));
        const PropertyField* leaky = Field(page, "leaky");
        QVERIFY(leaky);
        QCOMPARE(leaky->choices, (std::vector<std::string>{"no", "upstream", "downstream"}));
        QVERIFY(!leaky->tip.empty());
        // The status line names the element's current state; an element that is not in any
        // pipeline stays in NULL.
        QCOMPARE(page.status(), std::string("State: NULL."));
    }

    // Values go through the property's own range; a refused one changes nothing and says why.
    void settingValues_data() {
        QTest::addColumn<QString>("factory");
        QTest::addColumn<QString>("property");
        QTest::addColumn<QString>("text");      // for text fields
        QTest::addColumn<int>("value");         // for the others
        // A refused value must leave the property at `readBack`, which is its default in every
        // refused row.
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("readBack");
        QTest::newRow("uint as text") << "queue" << "max-size-buffers" << "50" << 0 << true << "50";
        // Blanks around the number and a leading plus sign are accepted: " +7 " stores 7.
        QTest::newRow("uint, blanks and plus") << "queue" << "max-size-buffers" << " +7 " << 0 << true << "7";
        // A negative number or a word is refused for a guint, and the default 200 stays.
        QTest::newRow("uint, negative") << "queue" << "max-size-buffers" << "-1" << 0 << false << "200";
        QTest::newRow("uint, not a number") << "queue" << "max-size-buffers" << "many" << 0 << false << "200";
        QTest::newRow("uint64 huge") << "queue" << "max-size-time" << "18446744073709551615" << 0 << true
                                     << "18446744073709551615";
        QTest::newRow("double with a point") << "audiotestsrc" << "freq" << "1234.5" << 0 << true << "1234.5";
        // A decimal comma is refused, so the decimal point is the only accepted separator whatever
        // the locale; 440 stays.
        QTest::newRow("double with a comma") << "audiotestsrc" << "freq" << "1234,5" << 0 << false << "440";
        // The volume's range ends at 1, so 2 is refused and the default 0.8 stays.
        QTest::newRow("double out of range") << "audiotestsrc" << "volume" << "2" << 0 << false << "0.8";
        // `samplesperbuffer` is an integer field, so the `value` column applies; 0 lies below its
        // minimum and 1024 stays.
        QTest::newRow("int below its minimum") << "audiotestsrc" << "samplesperbuffer" << "" << 0 << false << "1024";
        QTest::newRow("int") << "audiotestsrc" << "samplesperbuffer" << "" << 512 << true << "512";
        QTest::newRow("enumeration") << "queue" << "leaky" << "" << 2 << true << "2";
        // `leaky` has only three values (0 to 2), so 3 is refused.
        QTest::newRow("enumeration out of range") << "queue" << "leaky" << "" << 3 << false << "0";
        QTest::newRow("boolean") << "queue" << "silent" << "" << 1 << true << "1";
        QTest::newRow("string, non-ASCII") << "filesrc" << "location" << "/médias/日本.avi" << 0 << true
                                           << "/médias/日本.avi";
    }
    void settingValues() {
        QFETCH(QString, factory);
        QFETCH(QString, property);
        QFETCH(QString, text);
        QFETCH(int, value);
        QFETCH(bool, taken);
        QFETCH(QString, readBack);
        // With a null name GStreamer gives the element a unique name of its own.
        ElementHandle element = makeElement(factory.toUtf8().constData(), nullptr);
        ElementFilter filter(element.get());
        const PropertyPage page = OnlyPage(filter);
        const PropertyField* field = Field(page, property.toStdString());
        QVERIFY(field);
        const bool textual = field->kind == PropertyField::Kind::Text;
        // A setter returns an empty string when it takes the value, otherwise the reason for the
        // refusal.
        const std::string refusal = textual ? field->setText(text.toStdString()) : field->set(value);
        QCOMPARE(refusal.empty(), taken);
        // Each refusal names the property, so the reason tells the user which field failed.
        if (!taken) QVERIFY(QString::fromStdString(refusal).contains(property));
        QCOMPARE(textual ? QString::fromStdString(field->getText()) : QString::number(field->get()), readBack);
    }

    // Past READY only what may change while running stays editable; the rest is greyed and a
    // late attempt is refused with the reason.
    void stateDecidesWhatMayChange() {
        // `adoptElement` owns the pipeline; the three children are floating, and
        // `gst_bin_add_many` sinks them into the bin, so only the pipeline handle needs releasing.
        ElementHandle pipeline = adoptElement(gst_pipeline_new(nullptr));
        GstElement* source = gst_element_factory_make("audiotestsrc", nullptr);
        GstElement* queue = gst_element_factory_make("queue", nullptr);
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        gst_bin_add_many(GST_BIN(pipeline.get()), source, queue, sink, nullptr);
        QVERIFY(gst_element_link_many(source, queue, sink, nullptr));

        ElementFilter sourceFilter(source);
        ElementFilter queueFilter(queue);
        // This page is built while everything is in NULL, when `is-live` may still change.
        const PropertyPage stoppedSource = OnlyPage(sourceFilter);
        QVERIFY(!Field(stoppedSource, "is-live")->readOnly);

        QVERIFY(gst_element_set_state(pipeline.get(), GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE);
        // Going to PAUSED may finish asynchronously, so `gst_element_get_state` waits up to 5 s
        // for a settled state before the pages are built again.
        QCOMPARE(gst_element_get_state(pipeline.get(), nullptr, nullptr, 5 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);

        const PropertyPage source2 = OnlyPage(sourceFilter);
        const PropertyPage queue2 = OnlyPage(queueFilter);
        QVERIFY(Field(source2, "is-live")->readOnly);             // no state of change declared
        QVERIFY(!Field(source2, "freq")->readOnly);               // controllable
        QVERIFY(!Field(queue2, "max-size-buffers")->readOnly);    // changeable while playing
        QVERIFY(QString::fromStdString(source2.status()).startsWith("State: PAUSED."));

        // The page was built while stopped: the state is checked again when the value comes.
        const std::string refusal = Field(stoppedSource, "is-live")->set(1);
        // The refusal gives the property name and the state the element is in when the value
        // arrives.
        QCOMPARE(QString::fromStdString(refusal), QString("is-live cannot be changed while the element is PAUSED."));
        QCOMPARE(Field(queue2, "max-size-buffers")->setText("9"), std::string());
        // The change is accepted while PAUSED, and reading the element directly shows 9 arrived.
        QCOMPARE(UintProperty(queue, "max-size-buffers"), 9u);
        // The pipeline goes back to NULL before the handle releases it, because GStreamer
        // complains when an element that is not in NULL is disposed.
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    }

    // The frame: captioned with the element's name (UTF-8 kept), a changed field reaches the
    // element on OK, greyed fields cannot be edited.
    void frameOverAnElement() {
        // Accented and CJK letters check that the name's UTF-8 reaches the caption unchanged.
        ElementHandle queue = makeElement("queue", "Vidéo ✓ 日本");
        auto filter = std::make_shared<ElementFilter>(queue.get());
        QWidget owner;
        bool appeared = false;
        // `OpenFilterPropertyFrame` runs the frame modally and returns only once it closes, so a
        // 10 ms timer firing inside that loop finds the dialog and drives it.
        QTimer poll;
        poll.setInterval(10);
        connect(&poll, &QTimer::timeout, [&] {
            auto* frame = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!frame) return;
            // The timer is stopped first so that the checks below run once, not on every tick.
            poll.stop();
            appeared = true;
            QCOMPARE(frame->windowTitle(), QString("Vidéo ✓ 日本"));
            auto* leaky = qobject_cast<QComboBox*>(EditorOf(frame, "leaky"));
            auto* buffers = qobject_cast<QLineEdit*>(EditorOf(frame, "max-size-buffers"));
            QWidget* level = EditorOf(frame, "current-level-buffers");
            QVERIFY(leaky && buffers && level);
            QVERIFY(!level->isEnabled());
            QCOMPARE(buffers->text(), QString("200"));
            leaky->setCurrentIndex(1);
            buffers->setText("64");
            // OK both hands the changed fields over and closes the frame.
            frame->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            QVERIFY(!frame->isVisible());
        });
        poll.start();
        OpenFilterPropertyFrame(&owner, filter);
        // `appeared` shows that the lambda ran; its `QCOMPARE`/`QVERIFY` failures only return from
        // the lambda, so the changes are checked again on the element below.
        QVERIFY(appeared);
        // Leaky index 1 is "upstream", and 64 is the buffer limit typed into the frame; both are
        // read from the element.
        QCOMPARE(UintProperty(queue.get(), "max-size-buffers"), 64u);
        gint leaky = 0;
        g_object_get(queue.get(), "leaky", &leaky, nullptr);
        QCOMPARE(leaky, 1);
    }
};

QTEST_MAIN(ElementPagesTest)
#include "tst_element_pages.moc"
