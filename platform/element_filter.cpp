// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/element_filter.h"

#include "platform/property_pages.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <system_error>

namespace mpegconv {

namespace {

// A GValue of one property's type, unset when it goes out of scope.
class PropertyValue {
public:
    // g_value_init needs a zeroed GValue, and the member initializer below provides one before
    // this body runs; the type is fixed for the object's whole life.
    explicit PropertyValue(GType type) { g_value_init(&value_, type); }
    ~PropertyValue() { g_value_unset(&value_); }
    // Copying is deleted because a copy of the raw GValue would let two destructors unset the same
    // contents.
    PropertyValue(const PropertyValue&) = delete;
    PropertyValue& operator=(const PropertyValue&) = delete;
    // Hands the wrapped GValue to GLib calls; it stays owned by this object and is unset with it.
    GValue* get() { return &value_; }

private:
    GValue value_ = G_VALUE_INIT;
};

// The state the element is in or heading for, whichever is higher.
GstState StateOf(GstElement* element) {
    // Both fields are read under the object lock so they form one consistent pair. GstState orders
    // NULL < READY < PAUSED < PLAYING, so an element in READY with target PLAYING counts as
    // PLAYING.
    GST_OBJECT_LOCK(element);
    const GstState current = GST_STATE(element);
    const GstState target = GST_STATE_TARGET(element);
    GST_OBJECT_UNLOCK(element);
    return std::max(current, target);
}

template <typename T>
std::string NumberText(T value) {
    // Without a format argument, std::to_chars writes the shortest text that reads back to the
    // same value, so floats show as 0.5 rather than 0.500000; 64 characters hold any value of the
    // types used here.
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// Parses the whole text (surrounding blanks allowed) as a number of type T, "." as the decimal
// separator whatever the locale.
template <typename T>
bool ParseNumber(const std::string& text, T& value) {
    // Only spaces and tabs count as blanks; an empty or all-blank text is refused here, before any
    // pointer into it is formed.
    const std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return false;
    // Cannot be npos because a non-blank character was found above; `end` is one past the last
    // non-blank.
    const std::size_t end = text.find_last_not_of(" \t") + 1;
    const char* first = text.data() + begin;
    const char* last = text.data() + end;
    // std::from_chars refuses a leading '+', so one is skipped, but only when something follows
    // it: a lone "+" stays and fails below. " +12 " parses as 12.
    if (*first == '+' && last - first > 1) ++first;
    const auto [stop, error] = std::from_chars(first, last, value);
    // A leftover tail such as "12abc" is refused through `stop`, and a value beyond T, such as
    // "-1" for an unsigned T, is refused through `error`.
    if (error != std::errc() || stop != last) return false;
    // from_chars also accepts "inf" and "nan" for floating types; only finite values are taken.
    if constexpr (std::is_floating_point_v<T>) return std::isfinite(value);
    return true;
}

// Spec is any GLib numeric parameter spec with `minimum` and `maximum` members. The text starts
// with a blank because it follows the property name, giving for example "quality must be from 0 to
// 100."
template <typename Spec>
std::string Range(const Spec* spec) {
    return " must be from " + NumberText(spec->minimum) + " to " + NumberText(spec->maximum) + ".";
}

// What a refused value of a numeric property should have been.
std::string RangeText(GParamSpec* spec) {
    // Goes by the spec's class. Any other spec (enumeration, string, …) gets the generic sentence
    // at the end.
    if (G_IS_PARAM_SPEC_INT(spec)) return Range(G_PARAM_SPEC_INT(spec));
    if (G_IS_PARAM_SPEC_UINT(spec)) return Range(G_PARAM_SPEC_UINT(spec));
    if (G_IS_PARAM_SPEC_INT64(spec)) return Range(G_PARAM_SPEC_INT64(spec));
    if (G_IS_PARAM_SPEC_UINT64(spec)) return Range(G_PARAM_SPEC_UINT64(spec));
    if (G_IS_PARAM_SPEC_LONG(spec)) return Range(G_PARAM_SPEC_LONG(spec));
    if (G_IS_PARAM_SPEC_ULONG(spec)) return Range(G_PARAM_SPEC_ULONG(spec));
    if (G_IS_PARAM_SPEC_FLOAT(spec)) return Range(G_PARAM_SPEC_FLOAT(spec));
    if (G_IS_PARAM_SPEC_DOUBLE(spec)) return Range(G_PARAM_SPEC_DOUBLE(spec));
    return " is not a value this property takes.";
}

// One property of one element, read and written through GValues of its own type.
struct Property {
    // A shared handle, so each field callback that copies this Property keeps the element alive as
    // long as the field exists.
    ElementHandle element;
    GParamSpec* spec;  // owned by the element's class, which the element keeps alive

    // `value` must already hold the spec's value type (or one GObject can convert to), as every
    // caller here initialises it.
    void read(PropertyValue& value) const {
        g_object_get_property(G_OBJECT(element.get()), spec->name, value.get());
    }

    // Writes `value` when the element's state allows it and the value is in range; the reason
    // when it is refused.
    std::string write(PropertyValue& value) const {
        // The state is checked before the range, so a change refused for both reasons reports the
        // state.
        if (!PropertyChangeableNow(element.get(), spec)) {
            // The state named is StateOf's, which may be the target the element is heading for
            // rather than its current state.
            return std::string(spec->name) + " cannot be changed while the element is " +
                   gst_element_state_get_name(StateOf(element.get())) + ".";
        }
        // Validation clamps the value; a value it had to change is not the user's value.
        if (g_param_value_validate(spec, value.get())) return std::string(spec->name) + RangeText(spec);
        g_object_set_property(G_OBJECT(element.get()), spec->name, value.get());
        // An empty text means success; any non-empty text is the message shown for the refusal.
        return {};
    }

    template <typename T, typename Get>
    std::string readText(Get get) const {
        // Read as the spec's own type and then extracted by `get`, so one template serves every
        // numeric GValue accessor.
        PropertyValue value(spec->value_type);
        read(value);
        return NumberText(static_cast<T>(get(value.get())));
    }

    template <typename T, typename Set>
    std::string writeText(const std::string& text, Set set) const {
        // The text is parsed as T before any GValue exists, so text that is not a whole number of
        // that type is refused with a message naming the property.
        T number{};
        if (!ParseNumber(text, number)) return "\"" + text + "\" is not a number for " + spec->name + ".";
        PropertyValue value(spec->value_type);
        set(value.get(), number);
        return write(value);
    }
};

// A number shown as text: for the types whose range does not fit the page's integer box.
template <typename T, typename Get, typename Set>
void BindNumberText(PropertyField& field, const Property& property, Get get, Set set) {
    // A Text field uses only getText and setText; get and set stay unset.
    field.kind = PropertyField::Kind::Text;
    // Both callbacks capture copies of the property and the accessor, so they remain valid after
    // this call returns.
    field.getText = [property, get] { return property.readText<T>(get); };
    field.setText = [property, set](const std::string& text) { return property.writeText<T>(text, set); };
}

// The field of one property, or false when the page cannot show it.
bool MakeField(const Property& property, PropertyField& field) {
    GParamSpec* spec = property.spec;
    GstElement* element = property.element.get();
    field.label = spec->name;
    const char* blurb = g_param_spec_get_blurb(spec);
    field.tip = blurb ? blurb : "";
    // Only a first picture taken while the page is built: the state can change afterwards, and
    // write checks it again at each change.
    field.readOnly = !PropertyChangeableNow(element, spec);

    // The name is the filter's name in the graph: shown, never changed from here.
    if (std::string_view(spec->name) == "name") {
        // Info fields are shown and never edited, whatever PropertyChangeableNow says about the
        // name.
        field.kind = PropertyField::Kind::Info;
        field.readOnly = true;
        field.getText = [property] {
            // gst_object_get_name returns a new copy, adopted here so it is freed; a null name
            // shows as empty text.
            GCharHandle name = GCharHandle::adopt(gst_object_get_name(GST_OBJECT(property.element.get())));
            return name ? std::string(name.get()) : std::string();
        };
        return true;
    }

    // G_TYPE_FUNDAMENTAL maps every registered enumeration type to G_TYPE_ENUM (and likewise for
    // the other cases), so one case covers all of them.
    switch (G_TYPE_FUNDAMENTAL(spec->value_type)) {
    case G_TYPE_BOOLEAN:
        // The page's flag works in int, with 1 for true and 0 for false.
        field.kind = PropertyField::Kind::Flag;
        field.get = [property] {
            PropertyValue value(G_TYPE_BOOLEAN);
            property.read(value);
            return g_value_get_boolean(value.get()) ? 1 : 0;
        };
        field.set = [property](int on) {
            PropertyValue value(G_TYPE_BOOLEAN);
            g_value_set_boolean(value.get(), on != 0);
            return property.write(value);
        };
        return true;
    case G_TYPE_INT: {
        const GParamSpecInt* range = G_PARAM_SPEC_INT(spec);
        // A gint range fits the page's integer bounds exactly.
        field.kind = PropertyField::Kind::Integer;
        field.minimum = range->minimum;
        field.maximum = range->maximum;
        field.get = [property] {
            PropertyValue value(G_TYPE_INT);
            property.read(value);
            return g_value_get_int(value.get());
        };
        field.set = [property](int number) {
            PropertyValue value(G_TYPE_INT);
            g_value_set_int(value.get(), number);
            return property.write(value);
        };
        return true;
    }
    case G_TYPE_UINT: {
        const GParamSpecUInt* range = G_PARAM_SPEC_UINT(spec);
        // Only a range whose maximum fits in int uses the integer box; a maximum of 4294967295,
        // for example, goes to text.
        if (range->maximum <= static_cast<guint>(INT_MAX)) {
            field.kind = PropertyField::Kind::Integer;
            field.minimum = static_cast<int>(range->minimum);
            field.maximum = static_cast<int>(range->maximum);
            field.get = [property] {
                PropertyValue value(G_TYPE_UINT);
                property.read(value);
                return static_cast<int>(g_value_get_uint(value.get()));
            };
            field.set = [property](int number) {
                // The box works in int, and a negative number cast to guint would wrap to a huge
                // value, so it is refused first.
                if (number < 0) return std::string(property.spec->name) + RangeText(property.spec);
                PropertyValue value(G_TYPE_UINT);
                g_value_set_uint(value.get(), static_cast<guint>(number));
                return property.write(value);
            };
        } else {
            BindNumberText<guint>(field, property, g_value_get_uint, g_value_set_uint);
        }
        return true;
    }
    // These types can exceed int or carry fractions, so they are edited as text and parsed by
    // ParseNumber.
    case G_TYPE_INT64:
        BindNumberText<gint64>(field, property, g_value_get_int64, g_value_set_int64);
        return true;
    case G_TYPE_UINT64:
        BindNumberText<guint64>(field, property, g_value_get_uint64, g_value_set_uint64);
        return true;
    case G_TYPE_LONG:
        BindNumberText<glong>(field, property, g_value_get_long, g_value_set_long);
        return true;
    case G_TYPE_ULONG:
        BindNumberText<gulong>(field, property, g_value_get_ulong, g_value_set_ulong);
        return true;
    case G_TYPE_FLOAT:
        BindNumberText<gfloat>(field, property, g_value_get_float, g_value_set_float);
        return true;
    case G_TYPE_DOUBLE:
        BindNumberText<gdouble>(field, property, g_value_get_double, g_value_set_double);
        return true;
    case G_TYPE_ENUM: {
        // The choices are the enumeration's values in their declared order, by nickname.
        const GEnumClass* values = G_PARAM_SPEC_ENUM(spec)->enum_class;
        field.kind = PropertyField::Kind::Choice;
        // The choice at index i stands for values[i], so the box's index and the enumeration's
        // order stay aligned.
        for (guint i = 0; i < values->n_values; ++i) field.choices.emplace_back(values->values[i].value_nick);
        field.minimum = 0;
        field.maximum = static_cast<int>(values->n_values) - 1;
        field.get = [property, values] {
            PropertyValue value(property.spec->value_type);
            property.read(value);
            const gint current = g_value_get_enum(value.get());
            for (guint i = 0; i < values->n_values; ++i)
                if (values->values[i].value == current) return static_cast<int>(i);
            // -1 when the current value matches none of the listed values.
            return -1;
        };
        field.set = [property, values](int index) {
            // An index outside the table is refused before it is used to read `values`.
            if (index < 0 || static_cast<guint>(index) >= values->n_values)
                return std::string(property.spec->name) + RangeText(property.spec);
            PropertyValue value(property.spec->value_type);
            g_value_set_enum(value.get(), values->values[index].value);
            return property.write(value);
        };
        return true;
    }
    case G_TYPE_STRING:
        field.kind = PropertyField::Kind::Text;
        field.getText = [property] {
            PropertyValue value(G_TYPE_STRING);
            property.read(value);
            const char* text = g_value_get_string(value.get());
            return text ? std::string(text) : std::string();
        };
        field.setText = [property](const std::string& text) {
            PropertyValue value(G_TYPE_STRING);
            // g_value_set_string copies the text, so the std::string buffer only has to live
            // through this call.
            g_value_set_string(value.get(), text.c_str());
            return property.write(value);
        };
        return true;
    // Returning false leaves the property off the page.
    case G_TYPE_OBJECT:
    case G_TYPE_INTERFACE:
    case G_TYPE_POINTER:
    case G_TYPE_PARAM:
        // Other objects (the parent, a clock, a child element) are not settings.
        return false;
    default: {
        // Flags, caps, structures, fractions …: shown as GStreamer writes them, read-only.
        auto serialized = [property] {
            PropertyValue value(property.spec->value_type);
            property.read(value);
            GCharHandle text = GCharHandle::adopt(gst_value_serialize(value.get()));
            return text ? std::string(text.get()) : std::string();
        };
        {
            // A trial serialisation while the page is built: a type that gst_value_serialize
            // cannot write out (it returns null) is left off the page. The inner scope frees the
            // trial value and text.
            PropertyValue value(spec->value_type);
            property.read(value);
            GCharHandle text = GCharHandle::adopt(gst_value_serialize(value.get()));
            if (!text) return false;
        }
        field.kind = PropertyField::Kind::Info;
        field.readOnly = true;
        field.getText = serialized;
        return true;
    }
    }
}

// The page's title: the element factory's long name, or the element's type without a factory.
std::string PageTitle(GstElement* element) {
    // An element built without a factory has none, and a factory may lack the long-name metadata;
    // either way the type name is used.
    if (GstElementFactory* factory = gst_element_get_factory(element)) {
        if (const char* name = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_LONGNAME))
            return name;
    }
    // The GObject type name, such as GstQueue.
    return G_OBJECT_TYPE_NAME(element);
}

}  // namespace

bool PropertyChangeableNow(GstElement* element, const GParamSpec* spec) {
    // Checked first because these flags hold in every state.
    if (!(spec->flags & G_PARAM_WRITABLE) || (spec->flags & G_PARAM_CONSTRUCT_ONLY)) return false;
    // Such a property counts as changeable in any state, without looking at the element.
    if (spec->flags & (GST_PARAM_MUTABLE_PLAYING | GST_PARAM_CONTROLLABLE)) return true;
    const GstState state = StateOf(element);
    // NULL and READY count as stopped. In PAUSED only GST_PARAM_MUTABLE_PAUSED allows a change,
    // and in PLAYING nothing is left that allows one.
    if (state <= GST_STATE_READY) return true;
    return state == GST_STATE_PAUSED && (spec->flags & GST_PARAM_MUTABLE_PAUSED);
}

std::vector<PropertyPage> ElementFilter::GetPages() {
    GstElement* element = element_.get();
    // No element means no pages.
    if (!element) return {};

    PropertyPage page;
    page.title = PageTitle(element);
    guint count = 0;
    // The array is newly allocated and freed here with g_free; the specs in it belong to the class
    // and are not freed.
    std::unique_ptr<GParamSpec*, decltype(&g_free)> specs(
        g_object_class_list_properties(G_OBJECT_GET_CLASS(element), &count), &g_free);
    for (guint i = 0; i < count; ++i) {
        GParamSpec* spec = specs.get()[i];
        // Write-only properties have nothing to show and are skipped.
        if (!(spec->flags & G_PARAM_READABLE)) continue;
        PropertyField field;
        if (MakeField(Property{element_, spec}, field)) page.fields.push_back(std::move(field));
    }
    // A page with no fields is not offered at all.
    if (page.fields.empty()) return {};
    // Captures its own handle and reads the state each time the status is shown; above READY some
    // fields may be greyed.
    page.status = [handle = element_] {
        const GstState state = StateOf(handle.get());
        std::string text = std::string("State: ") + gst_element_state_get_name(state) + ".";
        if (state > GST_STATE_READY) text += " Greyed properties cannot be changed in this state.";
        return text;
    };
    return {page};
}

}  // namespace mpegconv
