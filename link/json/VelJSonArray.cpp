// Arrays of the model: entries in order; an empty entry (no value) counts but reads as missing.

#include "link/json/VelJSon.h"

#include "link/json/JSonText.h"
#include "link/json/detail/LenientValues.h"

namespace marlox {
namespace {

// Builds the "TVelJSonArray[i]" prefix of the get-family and put-at-index messages; index 3 gives
// "TVelJSonArray[3]".
std::string Where(int index)
{
    return "TVelJSonArray[" + std::to_string(index) + "]";
}

}  // namespace

// Empty handles stay as empty entries: they count in length, and the get family reports them as
// not found.
TVelJSonArray::TVelJSonArray(std::vector<JsonValuePtr> collection) noexcept : TVelJSonArray()
{
    myArrayList = std::move(collection);
}

TVelJSonArray::TVelJSonArray(TVelJSonTokener& x) : TVelJSonArray()
{
    readFrom(x);
}

TVelJSonArray::TVelJSonArray(std::string_view s) : TVelJSonArray()
{
    TVelJSonTokener x(s);
    readFrom(x);
}

// Appends each value between "[" and "]". Nested containers come through nextValue, which
// constructs a new reader that recurses back into readFrom.
void TVelJSonArray::readFrom(TVelJSonTokener& x)
{
    if (x.nextClean() != '[')
        throw x.syntaxError("A TVelJSonArray must start with \"[\"");
    // The depth counter lives on the tokener, so objects and arrays share one limit. It is undone
    // by hand here because the Leave guard does not exist yet.
    if (++x.myDepth > kMaxJSonNesting) {
        --x.myDepth;
        throw x.syntaxError("Nesting too deep.");
    }
    // Leave lowers the depth on every exit, return or exception, so a failed nested read leaves
    // the counter as it found it.
    struct Leave {
        int& depth;
        ~Leave() { --depth; }
    } leave{x.myDepth};

    if (x.nextClean() == ']')
        return;
    x.back();
    for (;;) {
        // A separator in place of a value appends an empty entry: "[1,,2]" gives 1, empty, 2 and
        // length 3. back() leaves the comma for the switch below.
        if (x.nextClean() == ',') {
            x.back();
            myArrayList.emplace_back();
        } else {
            x.back();
            myArrayList.push_back(x.nextValue());
        }
        // ';' separates like ','. A separator just before "]" ends the array without adding an
        // entry, so "[1,]" has length 1 and "[1,,]" has length 2.
        switch (x.nextClean()) {
        case ',':
        case ';':
            if (x.nextClean() == ']')
                return;
            x.back();
            break;
        case ']':
            return;
        default:
            throw x.syntaxError("Expected a \",\" or \"]\"");
        }
    }
}

// Makes a deep copy by writing the compact text and reading it back, so the copy shares no value
// except the shared true, false and null.
JsonValuePtr TVelJSonArray::Clone() const
{
    return MakeJSon<TVelJSonArray>(toString());
}

// --- get and opt

const TVelJSonAbstractObject* TVelJSonArray::entry(int index) const noexcept
{
    // One bounds check serves get, opt and isNull. An out-of-range index and an empty entry both
    // give nullptr.
    if (index < 0 || index >= length())
        return nullptr;
    return myArrayList[static_cast<std::size_t>(index)].get();
}

TVelJSonAbstractObject* TVelJSonArray::opt(int index) const noexcept
{
    // Lets const readers return mutable access to values the array still owns.
    return const_cast<TVelJSonAbstractObject*>(entry(index));
}

TVelJSonAbstractObject& TVelJSonArray::get(int index) const
{
    auto* value = opt(index);
    if (!value)
        throw NoSuchElementException(Where(index) + " not found.");
    return *value;
}

bool TVelJSonArray::getBoolean(int index) const
{
    const auto& value = get(index);
    if (value.kind() == JSonKind::Boolean)
        return static_cast<const TJSonBoolean&>(value).fvalue;
    if (value.kind() == JSonKind::String) {
        const auto& s = static_cast<const TJSonString&>(value);
        // Accepts text such as "True" or "FALSE"; any other text or kind falls through to the
        // throw.
        if (s.equalsIgnoreCase("true"))
            return true;
        if (s.equalsIgnoreCase("false"))
            return false;
    }
    throw ClassCastException(Where(index) + " not a Boolean.");
}

double TVelJSonArray::getDouble(int index) const
{
    const auto& value = get(index);
    if (value.isNumber())
        return static_cast<const TJSonNumber&>(value).doubleValue();
    // Text such as "2.5" is converted by detail::TextToFloat.
    if (value.kind() == JSonKind::String)
        return detail::TextToFloat(static_cast<const TJSonString&>(value).fvalue);
    throw NumberFormatException(Where(index) + " is not a number.");
}

std::int32_t TVelJSonArray::getInt(int index) const
{
    const auto& value = get(index);
    if (value.isNumber())
        return static_cast<const TJSonNumber&>(value).intValue();
    // A non-number goes through getDouble, truncated toward zero and narrowed by Low32: "3.9"
    // gives 3 and "-3.9" gives -3.
    return detail::Low32(detail::TruncToInt64(getDouble(index)));
}

std::int64_t TVelJSonArray::getInt64(int index) const
{
    const auto& value = get(index);
    if (value.isNumber())
        return static_cast<const TJSonNumber&>(value).int64Value();
    return detail::TruncToInt64(getDouble(index));
}

TVelJSonArray& TVelJSonArray::getJSonArray(int index) const
{
    auto& value = get(index);
    if (value.kind() != JSonKind::Array)
        throw NoSuchElementException(Where(index) + " is not a TVelJSonArray.");
    return static_cast<TVelJSonArray&>(value);
}

TVelJSon& TVelJSonArray::getJSon(int index) const
{
    auto& value = get(index);
    if (value.kind() != JSonKind::Object)
        throw NoSuchElementException(Where(index) + " is not a TVelJSon is " +
                                     std::string(value.ClassName()));
    return static_cast<TVelJSon&>(value);
}

std::string TVelJSonArray::getString(int index) const
{
    return get(index).toString();
}

bool TVelJSonArray::isNull(int index) const noexcept
{
    const auto* value = entry(index);
    // A stored null and a missing or empty entry all count as null.
    return !value || value->kind() == JSonKind::Null;
}

bool TVelJSonArray::optBoolean(int index, bool defaultValue) const
{
    // A missing index and an empty entry both reach the helper as nullptr.
    return detail::OptBooleanOf(entry(index), defaultValue);
}

double TVelJSonArray::optDouble(int index, double defaultValue) const
{
    return detail::OptDoubleOf(entry(index), defaultValue);
}

std::int32_t TVelJSonArray::optInt(int index, std::int32_t defaultValue) const
{
    return detail::OptIntOf(entry(index), defaultValue);
}

std::int64_t TVelJSonArray::optInt64(int index, std::int64_t defaultValue) const
{
    return detail::OptInt64Of(entry(index), defaultValue);
}

TVelJSonArray* TVelJSonArray::optJSonArray(int index) const noexcept
{
    auto* value = opt(index);
    return value && value->kind() == JSonKind::Array ? static_cast<TVelJSonArray*>(value) : nullptr;
}

TVelJSon* TVelJSonArray::optJSon(int index) const noexcept
{
    auto* value = opt(index);
    return value && value->kind() == JSonKind::Object ? static_cast<TVelJSon*>(value) : nullptr;
}

std::string TVelJSonArray::optString(int index, std::string_view defaultValue) const
{
    const auto* value = entry(index);
    // Only a missing or empty entry gives the default; a stored null gives its own text.
    return value ? value->toString() : std::string(defaultValue);
}

// --- put

TVelJSonArray& TVelJSonArray::put(bool value)
{
    // valueOf returns one of the shared booleans, which are never freed with the handle.
    return put(JsonValuePtr(TJSonBoolean::valueOf(value)));
}

TVelJSonArray& TVelJSonArray::put(double value)
{
    return put(MakeJSon<TJSonDouble>(value));
}

TVelJSonArray& TVelJSonArray::put(std::int32_t value)
{
    return put(MakeJSon<TJSonInteger>(value));
}

TVelJSonArray& TVelJSonArray::put(std::int64_t value)
{
    return put(MakeJSon<TJSonInt64>(value));
}

TVelJSonArray& TVelJSonArray::put(std::string value)
{
    return put(MakeJSon<TJSonString>(std::move(value)));
}

TVelJSonArray& TVelJSonArray::put(JsonValuePtr value)
{
    // An empty handle is stored as it is, as an empty entry that counts in length.
    myArrayList.push_back(std::move(value));
    return *this;
}

TVelJSonArray& TVelJSonArray::put(int index, bool value)
{
    return put(index, JsonValuePtr(TJSonBoolean::valueOf(value)));
}

TVelJSonArray& TVelJSonArray::put(int index, double value)
{
    return put(index, MakeJSon<TJSonDouble>(value));
}

TVelJSonArray& TVelJSonArray::put(int index, std::int32_t value)
{
    return put(index, MakeJSon<TJSonInteger>(value));
}

TVelJSonArray& TVelJSonArray::put(int index, std::int64_t value)
{
    return put(index, MakeJSon<TJSonInt64>(value));
}

TVelJSonArray& TVelJSonArray::put(int index, std::string value)
{
    return put(index, MakeJSon<TJSonString>(std::move(value)));
}

TVelJSonArray& TVelJSonArray::put(int index, JsonValuePtr value)
{
    if (index < 0)
        throw NoSuchElementException(Where(index) + " not found.");
    // Unlike the appending put, this one rejects empty handles, so here only padding creates empty
    // entries.
    if (!value)
        throw NullPointerException("");
    const auto at = static_cast<std::size_t>(index);
    if (at < myArrayList.size()) {
        myArrayList[at] = std::move(value);
        return *this;
    }
    // With length 2 and index 5, the resize fills entries 2 to 4 as empty. The value lands at 5,
    // and length becomes 6.
    myArrayList.resize(at);  // empty entries up to the index
    myArrayList.push_back(std::move(value));
    return *this;
}

JsonValuePtr TVelJSonArray::remove(int index)
{
    if (index < 0 || index >= length())
        throw JSonIndexError("List index out of bounds (" + std::to_string(index) + ")");
    // Moving the value out first means erase destroys only an empty handle; later entries shift
    // down by one.
    JsonValuePtr value = std::move(myArrayList[static_cast<std::size_t>(index)]);
    myArrayList.erase(myArrayList.begin() + index);
    return value;
}

int TVelJSonArray::appendJSonArray(const TVelJSonArray* value)
{
    if (!value)
        return 0;
    const int count = value->length();  // read first: `value` may be this array
    for (int i = 0; i < count; ++i) {
        const auto* e = value->entry(i);
        // The clone is made while the argument is evaluated, before put grows the vector, so `e`
        // is never used after a reallocation. Appending an array to itself turns [a,b] into
        // [a,b,a',b'].
        put(e ? e->Clone() : JsonValuePtr());
    }
    return count;
}

JsonOwned<TVelJSon> TVelJSonArray::toJSon(const TVelJSonArray* names) const
{
    if (!names || names->length() == 0 || myArrayList.empty())
        return nullptr;
    auto object = MakeJSon<TVelJSon>();
    for (int i = 0; i < names->length() && i < length(); ++i) {
        const auto* e = entry(i);
        // Stops at the shorter list: names ["a","b","c"] with entries [1,2] give {"a":1,"b":2}. An
        // empty entry passes an empty handle, which Put treats as removal, so that name is left
        // out. A repeated name keeps its first position and takes its last value.
        object->Put(names->optString(i), e ? e->Clone() : JsonValuePtr());
    }
    return object;
}

}  // namespace marlox
