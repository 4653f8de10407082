// SPDX-License-Identifier: GPL-2.0-or-later
// Common ground of the configurable filters: a persisted state, and an inner chain rebuilt from it.
//
// The chain can only be rebuilt while the bin is idle (NULL), so a change made while it runs is
// kept and applied when the filter is next stopped. Save/Load go through one fixed-size record
// (state_codec.h); a record that does not decode changes nothing.
#pragma once

#include "filters/filter_base.h"
#include "filters/output_kinds.h"
#include "filters/setting_descriptor.h"
#include "filters/state_codec.h"
#include "platform/property_pages.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace mpegconv {

// A filter with a persisted state whose inner chain follows it (the multiplexer, and the base of
// ConfigurableFilter).
class PersistentFilter : public FilterBase, public IPersistStream {
public:
    HRESULT IsDirty() const override { return dirty_ ? S_OK : S_FALSE; }
    // Takes the bin to NULL and applies settings changed while it ran.
    HRESULT Stop() override;

protected:
    using FilterBase::FilterBase;

    // Builds the inner chain anew from the current settings; called while the bin is idle.
    virtual void Rebuild() = 0;
    // Rebuilds now when the bin is idle, else at the next Stop.
    void ApplyOrDefer();
    // Writes the record; a successful write clears the dirty flag when asked to.
    HRESULT SaveRecord(IStream& stream, const state::Bytes& record, bool clearDirty);

    bool dirty_ = false;

private:
    bool pending_ = false;
};

// The encoders and the scaler: a settings record of type S (with kSize, Check, Encode, Decode and
// ==) and the output kind of the multiplexer, which drives their "automatic" choices.
template <typename S>
class ConfigurableFilter : public PersistentFilter, public IContainerKindTarget {
public:
    // IPersistStream
    HRESULT Load(IStream& stream) override;
    HRESULT Save(IStream& stream, bool clearDirty) override;
    HRESULT GetSizeMax(std::uint64_t* size) const override {
        if (!size) return E_POINTER;
        *size = S::kSize;
        return S_OK;
    }

    const S& Settings() const { return settings_; }
    // Validates and applies (rebuilding the chain when idle); the reason when refused.
    std::string SetSettings(const S& settings);

    // The multiplexer's output kind (0..8); others are ignored.
    void SetContainerKind(std::uint8_t kind) override;
    std::uint8_t ContainerKind() const { return kind_; }

protected:
    using PersistentFilter::PersistentFilter;

    // A page setter: `put(settings, shown value)` edits a copy of the settings, which then goes
    // through SetSettings (so a page refuses what Load would).
    template <typename Put>
    std::function<std::string(int)> SettingsSetter(Put put) {
        return [this, put](int value) {
            S changed = settings_;
            put(changed, value);
            return SetSettings(changed);
        };
    }
    // A page field over the settings: `get(settings)` gives the shown value, `put` as above.
    template <typename Get, typename Put>
    PropertyField SettingsField(std::string label, PropertyField::Kind kind, int minimum, int maximum, Get get,
                                Put put) {
        PropertyField f;
        f.label = std::move(label);
        f.kind = kind;
        f.minimum = minimum;
        f.maximum = maximum;
        f.get = [this, get] { return static_cast<int>(get(settings_)); };
        f.set = SettingsSetter(put);
        return f;
    }
    // A setting's page field, made from its descriptor: its label, choices (for the kind shown)
    // or range, and its value read and written on the settings (a setting that carries another
    // along carries it). A choice's value on the page is its place in the list.
    PropertyField DescribedField(const SettingDescriptor<S>& d) {
        PropertyField f;
        f.label = d.label;
        const auto count = static_cast<int>(d.words.size());
        switch (d.kind) {
        case SettingKind::Choice:
            f.kind = PropertyField::Kind::Choice;
            f.maximum = count - 1;
            for (const SettingWord& w : d.words) f.choices.push_back(setting::ChoiceText(w, d.kindText, kind_));
            f.get = [this, &d, count] {
                const int value = d.read(settings_);
                for (int i = 0; i < count; ++i)
                    if (d.words[i].value == value) return i;
                return value;
            };
            f.set = SettingsSetter([&d, count](S& s, int place) {
                // A place off the list is written as it is where the values are their places, for
                // Check to refuse; else as a value no choice has.
                bool placesAreValues = true;
                for (int i = 0; i < count; ++i) placesAreValues = placesAreValues && d.words[i].value == i;
                d.write(s, place >= 0 && place < count ? d.words[place].value : placesAreValues ? place : -1);
            });
            return f;
        case SettingKind::Flag:
            f.kind = PropertyField::Kind::Flag;
            f.maximum = 1;
            break;
        case SettingKind::Number:
            f.kind = PropertyField::Kind::Integer;
            f.minimum = d.automatic ? 0 : d.least;
            f.maximum = d.most;
            f.unit = d.unit;
            if (d.automatic) {
                f.automaticText = "Automatic";
                f.leastManual = d.least;
            }
            break;
        }
        f.get = [this, &d] { return d.read(settings_); };
        f.set = SettingsSetter([&d](S& s, int value) {
            d.write(s, value);
            if (d.carry) d.carry(s);
        });
        return f;
    }
    // A page's status line: the filter's report lines, one a line.
    static std::string StatusText(const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
        return text;
    }

    S settings_;
    std::uint8_t kind_ = 0;
};

template <typename S>
HRESULT ConfigurableFilter<S>::Load(IStream& stream) {
    state::Bytes record;
    HRESULT hr = state::ReadRecord(stream, S::kSize, record);
    if (Failed(hr)) return hr;
    S parsed;
    hr = S::Decode(record, parsed);
    if (Failed(hr)) return hr;
    const bool changed = !(parsed == settings_);
    settings_ = parsed;
    dirty_ = false;
    if (changed) ApplyOrDefer();
    return S_OK;
}

template <typename S>
HRESULT ConfigurableFilter<S>::Save(IStream& stream, bool clearDirty) {
    return SaveRecord(stream, settings_.Encode(), clearDirty);
}

template <typename S>
std::string ConfigurableFilter<S>::SetSettings(const S& settings) {
    std::string why = settings.Check();
    if (!why.empty()) return why;
    if (settings == settings_) return {};
    settings_ = settings;
    dirty_ = true;
    ApplyOrDefer();
    return {};
}

template <typename S>
void ConfigurableFilter<S>::SetContainerKind(std::uint8_t kind) {
    if (kind >= kOutputKindCount || kind == kind_) return;
    kind_ = kind;
    ApplyOrDefer();
}

}  // namespace mpegconv
