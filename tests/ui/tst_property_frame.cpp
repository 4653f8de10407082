// SPDX-License-Identifier: GPL-2.0-or-later
// The property frame: one tab per page, changed values reach the filter's setters on Apply and
// OK, a refused value keeps the frame open with its reason, Cancel hands nothing over, and a
// filter without pages opens nothing.
#include "elements/elements.h"
#include "platform/filter_interfaces.h"
#include "platform/gst_handles.h"
#include "platform/property_pages.h"
#include "support/modal_dialog.h"
#include "ui/property_frame.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QtTest>

#include <functional>

using namespace mpegconv;

// This lets QTest data columns carry a filter pointer for the `opensNothing` rows.
Q_DECLARE_METATYPE(std::shared_ptr<mpegconv::IBaseFilter>)

namespace {

// A bin with no pages interface at all.
class BareFilter : public IBaseFilter {
public:
    // The bin is owned through `adoptElement`; its name becomes the frame's caption ("encoder7"
    // below).
    explicit BareFilter(const char* name) : bin_(adoptElement(gst_bin_new(name))) {}
    GstElement* Element() const override { return bin_.get(); }

private:
    ElementHandle bin_;
};

// A filter with two pages: "Encoding" (a mode choice and a rate that refuses 13 and only applies
// while the mode is not "Off") and "Naming" (a text and a flag). Every setter call is logged.
class PagedFilter : public BareFilter, public ISpecifyPropertyPages {
public:
    // `withPages` set to false makes `GetPages` return an empty list, for the "empty page list"
    // row.
    explicit PagedFilter(const char* name, bool withPages = true)
        : BareFilter(name), withPages_(withPages) {}

    // Fresh fields are built on each call, and their lambdas capture `this`, so the tests keep the
    // filter in a `shared_ptr` that outlives the frame.
    std::vector<PropertyPage> GetPages() override {
        if (!withPages_) return {};
        PropertyField mode;
        mode.label = "Mode";
        mode.kind = PropertyField::Kind::Choice;
        mode.choices = {"Constant", "Variable", "Off"};
        mode.get = [this] { return this->mode; };
        // Each setter logs before storing, so `log` records the order and number of calls, refused
        // ones included.
        mode.set = [this](int v) { log << QString("mode=%1").arg(v); this->mode = v; return std::string(); };

        PropertyField rate;
        rate.label = "Rate";
        rate.kind = PropertyField::Kind::Integer;
        rate.minimum = 0;
        rate.maximum = 100;
        rate.unit = "kbit/s";
        rate.get = [this] { return this->rate; };
        rate.set = [this](int v) {
            log << QString("rate=%1").arg(v);
            // 13 is logged and then refused without being stored, so `rate` keeps its old value
            // and the frame shows that value again.
            if (v == 13) return std::string("13 kbit/s is not a rate this encoder can hold");
            this->rate = v;
            return std::string();
        };
        // `enabledWhen` receives the page's currently shown values in field order; `shown[0]` is
        // Mode, so index 2 ("Off") greys out Rate.
        rate.enabledWhen = [](const std::vector<int>& shown) { return shown[0] != 2; };

        // The page holds a title, its fields, a status function that reads the live values (so it
        // changes after Apply) and an empty last member.
        PropertyPage encoding{"Encoding", {mode, rate}, [this] {
                                  return QString("Mode %1 at %2").arg(this->mode).arg(this->rate)
                                      .toStdString();
                              }, {}};

        PropertyField label;
        label.label = "Label";
        label.kind = PropertyField::Kind::Text;
        label.getText = [this] { return this->label; };
        label.setText = [this](const std::string& v) {
            log << QString("label=%1").arg(QString::fromStdString(v));
            this->label = v;
            return std::string();
        };
        PropertyField loud;
        loud.label = "Loud";
        loud.kind = PropertyField::Kind::Flag;
        loud.get = [this] { return this->loud; };
        loud.set = [this](int v) { log << QString("loud=%1").arg(v); this->loud = v; return std::string(); };
        // Naming has no status function, so its page shows no status line from the filter.
        PropertyPage naming{"Naming", {label, loud}, {}, {}};

        return {encoding, naming};
    }

    // These starting values are what the tests expect to see: Variable, 50, "clip" and off.
    int mode = 1;
    int rate = 50;
    std::string label = "clip";
    int loud = 0;
    QStringList log;

private:
    bool withPages_;
};

// Opens the frame for `filter` and runs `inside` on it once it is up; whatever is still open
// afterwards is cancelled. Returns whether a frame appeared.
bool WithFrame(QWidget* owner, std::shared_ptr<IBaseFilter> filter,
               const std::function<void(QDialog*)>& inside) {
    // This is true only when a modal dialog came up; `inside` then runs on it, and whatever stays
    // open afterwards is cancelled.
    return testing::WithModalDialog([&] { OpenFilterPropertyFrame(owner, std::move(filter)); }, inside);
}

// Returns null when the frame has no button box.
QPushButton* Button(QDialog* frame, QDialogButtonBox::StandardButton which) {
    auto* box = frame->findChild<QDialogButtonBox*>();
    return box ? box->button(which) : nullptr;
}

// Returns a page by tab index, or null when the frame has no tab widget.
QWidget* Page(QDialog* frame, int index) {
    auto* tabs = frame->findChild<QTabWidget*>();
    return tabs ? tabs->widget(index) : nullptr;
}

}  // namespace

class TestPropertyFrame : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { gst_init(nullptr, nullptr); QVERIFY(mpegconv::RegisterElements()); }

    void showsPagesAtTheOwnersCorner() {
        QWidget owner;
        // The owner gets a position away from the screen's origin, so that placing the frame at
        // the owner's top-left corner can be told apart from any default position.
        owner.setGeometry(120, 90, 300, 200);
        auto filter = std::make_shared<PagedFilter>("encoder7");
        const bool appeared = WithFrame(&owner, filter, [&](QDialog* frame) {
            QCOMPARE(frame->objectName(), QString("PropertyFrame"));
            QCOMPARE(frame->windowTitle(), QString("encoder7"));
            QCOMPARE(frame->parentWidget(), &owner);
            // WindowModal blocks only the owner's window, not the whole application.
            QCOMPARE(frame->windowModality(), Qt::WindowModal);
            QCOMPARE(frame->pos(), owner.mapToGlobal(QPoint(0, 0)));

            auto* tabs = frame->findChild<QTabWidget*>();
            QVERIFY(tabs);
            QCOMPARE(tabs->count(), 2);
            QCOMPARE(tabs->tabText(0), QString("Encoding"));
            QCOMPARE(tabs->tabText(1), QString("Naming"));

            // The fields show the filter's values, and the page its status line.
            QWidget* encoding = Page(frame, 0);
            // Mode 1 is shown by its label, "Variable".
            QCOMPARE(encoding->findChild<QComboBox*>()->currentText(), QString("Variable"));
            auto* rate = encoding->findChild<QSpinBox*>();
            QCOMPARE(rate->value(), 50);
            // The spin box takes the field's maximum of 100.
            QCOMPARE(rate->maximum(), 100);
            QCOMPARE(encoding->findChild<QLabel*>("PageStatus")->text(), QString("Mode 1 at 50"));
            QCOMPARE(Page(frame, 1)->findChild<QLineEdit*>()->text(), QString("clip"));
        });
        QVERIFY(appeared);
        // Opening a frame and cancelling it calls no setter.
        QVERIFY(filter->log.isEmpty());
    }

    void applyHandsOverChangedValuesOnly() {
        QWidget owner;
        auto filter = std::make_shared<PagedFilter>("encoder");
        QVERIFY(WithFrame(&owner, filter, [&](QDialog* frame) {
            Page(frame, 0)->findChild<QComboBox*>()->setCurrentIndex(0);
            Page(frame, 0)->findChild<QSpinBox*>()->setValue(70);
            Page(frame, 1)->findChild<QLineEdit*>()->setText("take 2");
            Button(frame, QDialogButtonBox::Apply)->click();

            QVERIFY(frame->isVisible());
            // Apply keeps the frame open and hands over only the three changed fields, page by
            // page in field order; the untouched Loud flag is not logged.
            QCOMPARE(filter->log, QStringList({"mode=0", "rate=70", "label=take 2"}));
            QCOMPARE(filter->mode, 0);
            QCOMPARE(filter->rate, 70);
            // The status line is read again after applying.
            QCOMPARE(Page(frame, 0)->findChild<QLabel*>("PageStatus")->text(), QString("Mode 0 at 70"));

            // Nothing changed since: a second Apply hands nothing over.
            Button(frame, QDialogButtonBox::Apply)->click();
            // Still three calls: every field matches the filter again.
            QCOMPARE(filter->log.size(), 3);

            Page(frame, 1)->findChild<QCheckBox*>()->setChecked(true);
            Button(frame, QDialogButtonBox::Ok)->click();
            QVERIFY(!frame->isVisible());
        }));
        QCOMPARE(filter->loud, 1);
        // OK added only the Loud change.
        QCOMPARE(filter->log.size(), 4);
    }

    void refusedValueKeepsTheFrameOpen() {
        QWidget owner;
        auto filter = std::make_shared<PagedFilter>("encoder");
        QVERIFY(WithFrame(&owner, filter, [&](QDialog* frame) {
            auto* tabs = frame->findChild<QTabWidget*>();
            // The Naming tab is shown first, so the test can see the frame switch back to the page
            // with the refused value.
            tabs->setCurrentIndex(1);
            QWidget* encoding = Page(frame, 0);
            auto* rate = encoding->findChild<QSpinBox*>();
            auto* message = encoding->findChild<QLabel*>("PageMessage");
            rate->setValue(13);
            Button(frame, QDialogButtonBox::Ok)->click();

            QVERIFY(frame->isVisible());
            // The frame brings forward the page whose value was refused and shows the reason in
            // its `PageMessage` label.
            QCOMPARE(tabs->currentIndex(), 0);
            QVERIFY(message->isVisibleTo(frame));
            QCOMPARE(message->text(), QString("13 kbit/s is not a rate this encoder can hold"));
            // The field shows what the filter kept.
            QCOMPARE(rate->value(), 50);

            rate->setValue(20);
            Button(frame, QDialogButtonBox::Ok)->click();
            QVERIFY(!frame->isVisible());
        }));
        QCOMPARE(filter->rate, 20);
        // Each OK tried only the rate, the one field that differed from the filter's values; the
        // refused 13 is logged as well.
        QCOMPARE(filter->log, QStringList({"rate=13", "rate=20"}));
    }

    void cancelHandsNothingOver() {
        QWidget owner;
        auto filter = std::make_shared<PagedFilter>("encoder");
        QVERIFY(WithFrame(&owner, filter, [&](QDialog* frame) {
            Page(frame, 0)->findChild<QSpinBox*>()->setValue(70);
            Page(frame, 1)->findChild<QLineEdit*>()->setText("other");
            Page(frame, 1)->findChild<QCheckBox*>()->setChecked(true);
            // Cancel closes the frame and hands no change over.
            Button(frame, QDialogButtonBox::Cancel)->click();
            QVERIFY(!frame->isVisible());
        }));
        QVERIFY(filter->log.isEmpty());
        QCOMPARE(filter->rate, 50);
        QCOMPARE(filter->label, std::string("clip"));
    }

    void fieldsFollowTheShownValues() {
        QWidget owner;
        auto filter = std::make_shared<PagedFilter>("encoder");
        QVERIFY(WithFrame(&owner, filter, [&](QDialog* frame) {
            auto* mode = Page(frame, 0)->findChild<QComboBox*>();
            auto* rate = Page(frame, 0)->findChild<QSpinBox*>();
            QVERIFY(rate->isEnabled());
            // The rate stops applying as soon as "Off" is shown, before anything is applied.
            mode->setCurrentIndex(2);
            QVERIFY(!rate->isEnabled());
            rate->setValue(13);  // not applicable: not handed over
            Button(frame, QDialogButtonBox::Apply)->click();
            // The rate of 13 on a disabled field is not handed over, so only the mode change
            // reaches the filter.
            QCOMPARE(filter->log, QStringList({"mode=2"}));
            mode->setCurrentIndex(0);
            QVERIFY(rate->isEnabled());
        }));
    }

    // A value outside its field's range or list (an "automatic" 0 below a rate's minimum, a
    // kind the list does not name) is shown as it is and not replaced when OK is pressed.
    void valuesOutsideTheirFieldStay() {
        QWidget owner;
        auto filter = std::make_shared<PagedFilter>("encoder");
        // A rate of 150 lies past the maximum of 100, and mode 7 lies past the three choices.
        filter->rate = 150;
        filter->mode = 7;
        QVERIFY(WithFrame(&owner, filter, [&](QDialog* frame) {
            QCOMPARE(Page(frame, 0)->findChild<QSpinBox*>()->value(), 150);
            // The spin box shows 150 beyond its maximum, and the box with no matching choice shows
            // no selection (index -1).
            QCOMPARE(Page(frame, 0)->findChild<QComboBox*>()->currentIndex(), -1);
            Button(frame, QDialogButtonBox::Ok)->click();
            QVERIFY(!frame->isVisible());
        }));
        // OK writes nothing because neither field was changed, even though both values lie outside
        // their fields.
        QVERIFY2(filter->log.isEmpty(), qPrintable(filter->log.join(", ")));
        QCOMPARE(filter->rate, 150);
        QCOMPARE(filter->mode, 7);
    }

    void opensNothing_data() {
        QTest::addColumn<std::shared_ptr<IBaseFilter>>("filter");
        // The three ways a frame is refused: no filter at all, a filter without the pages
        // interface, and one whose page list is empty.
        QTest::newRow("no filter") << std::shared_ptr<IBaseFilter>();
        QTest::newRow("no pages interface") << std::shared_ptr<IBaseFilter>(std::make_shared<BareFilter>("plain"));
        QTest::newRow("empty page list")
            << std::shared_ptr<IBaseFilter>(std::make_shared<PagedFilter>("pageless", false));
    }

    void opensNothing() {
        QFETCH(std::shared_ptr<IBaseFilter>, filter);
        QWidget owner;
        // False means no modal dialog appeared, so the empty `inside` never runs.
        QVERIFY(!WithFrame(&owner, filter, [](QDialog*) {}));
    }
};

QTEST_MAIN(TestPropertyFrame)
#include "tst_property_frame.moc"
