// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui/property_frame.h"

#include "platform/filter_interfaces.h"
#include "platform/property_pages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace mpegconv {
namespace {

QString Qs(const std::string& s) { return QString::fromStdString(s); }

// A spin box whose minimum stands for "automatic": its arrows step from that straight to the
// least value set by hand and back, past the values in between that nobody may set.
class AutomaticSpinBox : public QSpinBox {
public:
    AutomaticSpinBox(int leastManual, QWidget* parent) : QSpinBox(parent), leastManual_(leastManual) {}

    void stepBy(int steps) override {
        const int automatic = minimum();
        if (value() == automatic && steps > 0 && leastManual_ > automatic) {
            setValue(leastManual_ + steps - 1);
        } else if (value() > automatic && value() + steps < leastManual_) {
            setValue(automatic);
        } else {
            QSpinBox::stepBy(steps);
        }
    }

private:
    int leastManual_;
};

// One page of the frame: the page's fields bound to the widgets that show them.
class PageView {
public:
    PageView(PropertyPage page, QWidget* host) : page_(std::move(page)), host_(host) {
        auto* column = new QVBoxLayout(host);
        form_ = new QFormLayout;
        column->addLayout(form_);
        editors_.reserve(page_.fields.size());
        for (const PropertyField& field : page_.fields) addField(field, form_);
        column->addStretch(1);

        status_ = new QLabel(host);
        status_->setObjectName("PageStatus");
        status_->setWordWrap(true);
        column->addWidget(status_);

        message_ = new QLabel(host);
        message_->setObjectName("PageMessage");
        message_->setWordWrap(true);
        QPalette red = message_->palette();
        red.setColor(QPalette::WindowText, QColor(200, 0, 0));
        message_->setPalette(red);
        message_->hide();
        column->addWidget(message_);

        reload();
    }

    // Hands every changed value to the filter; returns the explanations of refused values.
    QStringList apply() {
        QStringList refusals;
        const std::vector<int> shown = shownValues();
        for (std::size_t i = 0; i < page_.fields.size(); ++i) {
            const PropertyField& field = page_.fields[i];
            if (field.readOnly || !applies(field, shown) || !differs(i)) continue;
            std::string refusal;
            if (field.kind == PropertyField::Kind::Text) {
                if (field.setText)
                    refusal = field.setText(static_cast<QLineEdit*>(editors_[i])->text().toStdString());
            } else if (field.set) {
                refusal = field.set(shown[i]);
            }
            if (!refusal.empty()) refusals << Qs(refusal);
        }
        message_->setText(refusals.join('\n'));
        message_->setVisible(!refusals.isEmpty());
        return refusals;
    }

    // Shows the values the filter holds now.
    void reload() {
        loading_ = true;
        for (std::size_t i = 0; i < page_.fields.size(); ++i) {
            const PropertyField& field = page_.fields[i];
            QWidget* editor = editors_[i];
            switch (field.kind) {
            case PropertyField::Kind::Choice:
                if (field.get) static_cast<QComboBox*>(editor)->setCurrentIndex(field.get());
                break;
            case PropertyField::Kind::Integer:
                if (field.get) {
                    // A value outside the field's range (0 for "automatic", say) is shown as it
                    // is: a clamped box would hand a value over that the user never chose.
                    auto* spin = static_cast<QSpinBox*>(editor);
                    const int value = field.get();
                    spin->setRange(std::min(field.minimum, value), std::max(field.maximum, value));
                    spin->setValue(value);
                }
                break;
            case PropertyField::Kind::Flag:
                if (field.get) static_cast<QCheckBox*>(editor)->setChecked(field.get() != 0);
                break;
            case PropertyField::Kind::Text:
                if (field.getText) static_cast<QLineEdit*>(editor)->setText(Qs(field.getText()));
                break;
            case PropertyField::Kind::Info:
                if (field.getText) static_cast<QLabel*>(editor)->setText(Qs(field.getText()));
                break;
            }
        }
        loading_ = false;
        updateEnabled();
    }

    // Gives the keyboard focus to the first field that takes it.
    void focusFirstField() {
        for (QWidget* editor : editors_) {
            if (editor->isEnabled() && editor->isVisibleTo(host_) && (editor->focusPolicy() & Qt::TabFocus)) {
                editor->setFocus(Qt::OtherFocusReason);
                return;
            }
        }
    }

private:
    void addField(const PropertyField& field, QFormLayout* form) {
        QWidget* editor = nullptr;
        QWidget* row = nullptr;
        auto changed = [this] { onChanged(); };
        switch (field.kind) {
        case PropertyField::Kind::Choice: {
            auto* combo = new QComboBox(host_);
            for (const std::string& choice : field.choices) combo->addItem(Qs(choice));
            QObject::connect(combo, &QComboBox::currentIndexChanged, host_, changed);
            editor = combo;
            break;
        }
        case PropertyField::Kind::Integer: {
            const bool automatic = !field.automaticText.empty();
            auto* spin = automatic ? new AutomaticSpinBox(field.leastManual, host_) : new QSpinBox(host_);
            spin->setRange(field.minimum, field.maximum);
            if (automatic) spin->setSpecialValueText(Qs(field.automaticText));
            if (!field.unit.empty()) spin->setSuffix(" " + Qs(field.unit));
            QObject::connect(spin, &QSpinBox::valueChanged, host_, changed);
            editor = spin;
            // The allowed range sits next to the box, so a refused value is no surprise.
            row = new QWidget(host_);
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            spin->setParent(row);
            line->addWidget(spin, 1);
            QString range = automatic ? QString("(%1, or %2 to %3").arg(Qs(field.automaticText)).arg(field.leastManual).arg(field.maximum)
                                      : QString("(%1 to %2").arg(field.minimum).arg(field.maximum);
            if (!field.unit.empty()) range += " " + Qs(field.unit);
            auto* rangeLabel = new QLabel(range + ")", row);
            rangeLabel->setObjectName("Range");
            line->addWidget(rangeLabel);
            break;
        }
        case PropertyField::Kind::Flag: {
            auto* check = new QCheckBox(Qs(field.label), host_);
            QObject::connect(check, &QCheckBox::toggled, host_, changed);
            editor = check;
            break;
        }
        case PropertyField::Kind::Text: {
            auto* edit = new QLineEdit(host_);
            QObject::connect(edit, &QLineEdit::textChanged, host_, changed);
            editor = edit;
            break;
        }
        case PropertyField::Kind::Info: {
            auto* label = new QLabel(host_);
            label->setWordWrap(true);
            editor = label;
            break;
        }
        }
        editor->setToolTip(Qs(field.tip));
        // The range beside a number box explains the same field.
        if (row) row->setToolTip(Qs(field.tip));
        QLabel* caption = nullptr;
        if (field.kind == PropertyField::Kind::Flag) {
            form->addRow(editor);
        } else {
            caption = new QLabel(Qs(field.label), host_);
            caption->setToolTip(Qs(field.tip));
            form->addRow(caption, row ? row : editor);
        }
        editors_.push_back(editor);
        captions_.push_back(caption);
        rows_.push_back(row ? row : editor);
    }

    std::vector<int> shownValues() const {
        std::vector<int> values;
        values.reserve(page_.fields.size());
        for (std::size_t i = 0; i < page_.fields.size(); ++i) {
            QWidget* editor = editors_[i];
            switch (page_.fields[i].kind) {
            case PropertyField::Kind::Choice:
                values.push_back(static_cast<QComboBox*>(editor)->currentIndex());
                break;
            case PropertyField::Kind::Integer:
                values.push_back(static_cast<QSpinBox*>(editor)->value());
                break;
            case PropertyField::Kind::Flag:
                values.push_back(static_cast<QCheckBox*>(editor)->isChecked() ? 1 : 0);
                break;
            case PropertyField::Kind::Text:
            case PropertyField::Kind::Info:
                values.push_back(0);
                break;
            }
        }
        return values;
    }

    // Whether the shown value of field `i` is not the filter's value.
    bool differs(std::size_t i) const {
        const PropertyField& field = page_.fields[i];
        switch (field.kind) {
        case PropertyField::Kind::Text:
            return field.getText &&
                   static_cast<QLineEdit*>(editors_[i])->text().toStdString() != field.getText();
        case PropertyField::Kind::Info:
            return false;
        case PropertyField::Kind::Choice:
            // A value without a row in the list shows no row; nothing chosen, nothing to hand over.
            if (static_cast<QComboBox*>(editors_[i])->currentIndex() < 0) return false;
            return field.get && shownValues()[i] != field.get();
        default:
            return field.get && shownValues()[i] != field.get();
        }
    }

    static bool applies(const PropertyField& field, const std::vector<int>& shown) {
        return !field.enabledWhen || field.enabledWhen(shown);
    }

    void onChanged() {
        if (!loading_) updateEnabled();
    }

    // Enables the fields that apply to the values now shown (showing or hiding the stand-ins),
    // and sets the status line for them.
    void updateEnabled() {
        const std::vector<int> shown = shownValues();
        for (std::size_t i = 0; i < page_.fields.size(); ++i) {
            const PropertyField& field = page_.fields[i];
            const bool applicable = applies(field, shown);
            const bool enabled = !field.readOnly && applicable;
            editors_[i]->setEnabled(enabled);
            if (captions_[i]) captions_[i]->setEnabled(enabled);
            if (field.hiddenUnlessApplies) form_->setRowVisible(rows_[i], applicable);
        }
        QString status;
        if (page_.statusOfShown) status = Qs(page_.statusOfShown(shown));
        else if (page_.status) status = Qs(page_.status());
        status_->setText(status);
        status_->setVisible(!status.isEmpty());
    }

    PropertyPage page_;
    QWidget* host_;
    QFormLayout* form_ = nullptr;
    std::vector<QWidget*> editors_;
    std::vector<QLabel*> captions_;
    std::vector<QWidget*> rows_;  // what each field's row holds beside its caption
    QLabel* status_ = nullptr;
    QLabel* message_ = nullptr;
    bool loading_ = false;
};

}  // namespace

bool OpenFilterPropertyFrame(QWidget* owner, std::shared_ptr<IBaseFilter> filter, const QStringList& lastEncoding,
                             const QString& fileNote) {
    if (!filter) return false;
    auto* specify = QueryInterface<ISpecifyPropertyPages>(filter.get());
    if (!specify) return false;
    std::vector<PropertyPage> pages = specify->GetPages();
    if (pages.empty()) return false;

    QDialog frame(owner);
    frame.setObjectName("PropertyFrame");
    frame.setWindowTitle(Qs(filter->QueryFilterInfo()));
    // Modal to its owner only: the other windows keep working (and the graph keeps reporting).
    frame.setWindowModality(Qt::WindowModal);
    // A window of its own does not take its owner's font by itself.
    if (owner) frame.setFont(owner->window()->font());

    auto* column = new QVBoxLayout(&frame);
    column->setSizeConstraint(QLayout::SetFixedSize);
    // The settings file that could not be read is said first: the fields below are not what it holds.
    if (!fileNote.isEmpty()) {
        auto* note = new QLabel(fileNote, &frame);
        note->setObjectName("FileNote");
        note->setWordWrap(true);
        QPalette red = note->palette();
        red.setColor(QPalette::WindowText, QColor(200, 0, 0));
        note->setPalette(red);
        column->addWidget(note);
    }
    auto* tabs = new QTabWidget(&frame);
    tabs->setObjectName("Pages");
    column->addWidget(tabs);

    std::vector<std::unique_ptr<PageView>> views;
    for (PropertyPage& page : pages) {
        auto* host = new QWidget(tabs);
        const QString title = Qs(page.title);
        views.push_back(std::make_unique<PageView>(std::move(page), host));
        tabs->addTab(host, title);
    }

    // After a reset the pages belong to a fresh filter: what the last encoding ran with stays
    // readable under them.
    if (!lastEncoding.isEmpty()) {
        auto* last = new QLabel("Last encoding:\n" + lastEncoding.join('\n'), &frame);
        last->setObjectName("LastEncoding");
        last->setWordWrap(true);
        column->addWidget(last);
    }

    auto* buttons = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, &frame);
    buttons->setObjectName("Buttons");
    column->addWidget(buttons);

    // Applies every page, then shows what the filter holds now (a setter may adjust other
    // values). Returns false when a value was refused, with that page brought to the front.
    auto applyAll = [&]() {
        int refusedPage = -1;
        for (std::size_t i = 0; i < views.size(); ++i) {
            if (!views[i]->apply().isEmpty() && refusedPage < 0) refusedPage = static_cast<int>(i);
        }
        for (const auto& view : views) view->reload();
        if (refusedPage >= 0) tabs->setCurrentIndex(refusedPage);
        return refusedPage < 0;
    };
    QObject::connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, &frame,
                     [&] { applyAll(); });
    QObject::connect(buttons, &QDialogButtonBox::accepted, &frame, [&] {
        if (applyAll()) frame.accept();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, &frame, &QDialog::reject);

    frame.move(owner ? owner->mapToGlobal(QPoint(0, 0)) : QPoint(0, 0));
    // The first field takes the keyboard, not the tab bar.
    views.front()->focusFirstField();
    return frame.exec() == QDialog::Accepted;
}

}  // namespace mpegconv
