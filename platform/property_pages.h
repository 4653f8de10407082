// SPDX-License-Identifier: GPL-2.0-or-later
// Settings pages as data.
//
// A filter describes its pages as lists of fields bound to its own getters and setters; the
// property frame in ui/ turns them into widgets. This keeps the filters free of widget code and
// lets tests read and set a page's fields without a display.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace mpegconv {

struct PropertyField {
    enum class Kind {
        Choice,   // one of `choices`; the value is the index
        Integer,  // minimum..maximum, shown with `unit`
        Flag,     // 0 or 1
        Text,     // free text (value through getText/setText)
        Info,     // a read-only line of text (getText)
    };

    std::string label;
    Kind kind = Kind::Integer;
    std::vector<std::string> choices;
    int minimum = 0;
    int maximum = 0;
    std::string unit;
    std::string tip;
    bool readOnly = false;
    std::function<int()> get;
    // Applies a value; returns an explanation when the value is refused, empty when it is taken.
    std::function<std::string(int)> set;
    std::function<std::string()> getText;
    std::function<std::string(const std::string&)> setText;
    // Whether the field applies given the values now shown on the page (indexed like `fields`).
    std::function<bool(const std::vector<int>& shownValues)> enabledWhen;
    // A field that stands in for others (one per codec, say) is hidden, not only disabled,
    // while it does not apply, so that the page shows the one that does.
    bool hiddenUnlessApplies = false;
    // Integer fields whose minimum means "chosen automatically": the text shown for it
    // ("Automatic") and the least value set by hand (the arrows step between the two).
    std::string automaticText;
    int leastManual = 0;
};

struct PropertyPage {
    std::string title;
    std::vector<PropertyField> fields;
    // A line under the fields that tells the user what the current settings lead to (which
    // encoder ran, a rule a disc kind imposes ...); may be empty.
    std::function<std::string()> status;
    // For pages whose choices change what the status says (the output kind): the status for the
    // values now shown, before they are applied. Used in place of `status` when set.
    std::function<std::string(const std::vector<int>& shownValues)> statusOfShown;
};

}  // namespace mpegconv
