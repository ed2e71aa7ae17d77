// Objects of the model: members in insertion order, looked up without regard to case.

#include "link/json/VelJSon.h"

#include <algorithm>

#include "link/core/VelStrUtils.h"
#include "link/json/JSonText.h"
#include "link/json/detail/LenientValues.h"

namespace marlox {
namespace {

/// RAII count of open objects and arrays on a reader; throws past the nesting limit.
class NestingGuard {
public:
    NestingGuard(TVelJSonTokener& x, int& depth) : myDepth(depth)
    {
        // The count is undone before throwing, since a constructor that throws never runs its
        // destructor.
        if (++myDepth > kMaxJSonNesting) {
            --myDepth;
            throw x.syntaxError("Nesting too deep.");
        }
    }
    ~NestingGuard() { --myDepth; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

private:
    int& myDepth;
};

std::string Where(std::string_view key)
{
    // The key is quoted and escaped by the writer, so a"b appears as TVelJSon["a\"b"].
    return "TVelJSon[" + TVelJSon::quote(key) + "]";
}

[[noreturn]] void ThrowNullKey()
{
    throw NullPointerException("Null key");
}

bool IsAscii(std::string_view s) noexcept
{
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

/// SameText(member, key) for an ASCII key, without decoding: a member key of other letters
/// takes the full comparison, since some of them fold into ASCII (the Kelvin sign into 'k').
bool SameAsciiKey(std::string_view member, std::string_view key) noexcept
{
    // A longer member key can still match only if it is non-ASCII, because a letter of several
    // bytes may fold into one ASCII letter; a shorter member key never matches.
    if (member.size() != key.size())
        return member.size() > key.size() && !IsAscii(member) && detail::SameText(member, key);
    for (std::size_t i = 0; i < key.size(); ++i) {
        const auto a = static_cast<unsigned char>(member[i]);
        const auto b = static_cast<unsigned char>(key[i]);
        // Equal bytes need no folding; the first non-ASCII member byte hands the whole comparison
        // to SameText, and ASCII bytes are compared after AsciiLower.
        if (a == b)
            continue;
        if (a >= 0x80)
            return detail::SameText(member, key);
        if (AsciiLower(member[i]) != AsciiLower(key[i]))
            return false;
    }
    return true;
}

/// The first member whose key equals `key` without regard to case.
template <class It>
It FindKey(It first, It last, std::string_view key) noexcept
{
    // A non-ASCII key always takes the full comparison; an ASCII key takes the byte shortcut.
    if (!IsAscii(key))
        return std::find_if(
            first, last, [key](const TVelJSonMember& m) { return detail::SameText(m.key, key); });
    return std::find_if(first, last,
                        [key](const TVelJSonMember& m) { return SameAsciiKey(m.key, key); });
}

}  // namespace

// --- construction and reading

TVelJSon::TVelJSon(const TVelJSon& jo, const std::vector<std::string>& sa) : TVelJSon()
{
    // Copies clones of only those names present in jo, in the order of sa; missing names are
    // skipped, and an empty name throws in Opt.
    for (const auto& name : sa)
        if (const auto* value = jo.Opt(name))
            Put(name, value->Clone());
}

TVelJSon::TVelJSon(TVelJSonTokener& x) : TVelJSon()
{
    readFrom(x);
}

TVelJSon::TVelJSon(std::vector<TVelJSonMember> map) noexcept : TVelJSon()
{
    // The members are taken as they are, duplicates included.
    myHashMap = std::move(map);
}

TVelJSon::TVelJSon(std::string_view s) : TVelJSon()
{
    // Empty text leaves an empty object without parsing.
    if (s.empty())
        return;
    TVelJSonTokener x(s);
    readFrom(x);
}

void TVelJSon::readFrom(TVelJSonTokener& x)
{
    if (x.nextClean() != '{')
        throw x.syntaxError("A TVelJSon must begin with \"{\"");
    // The guard counts this object on the tokener, so the values that nextValue reads nested
    // inside it are checked against the limit.
    NestingGuard guard(x, x.myDepth);
    for (;;) {
        char c = x.nextClean();
        // A zero character marks the end of the input.
        if (c == 0)
            throw x.syntaxError("A TVelJSon must end with \"}\"");
        if (c == '}')
            return;
        std::string key;
        if (c == '"' || c == '\'') {
            // A key without quotes is read as a value and stored as its toString() text.
            key = x.nextString(c);  // the common case, without a value to throw away
        } else {
            x.back();
            key = x.nextValue()->toString();
        }

        c = x.nextClean();
        // Besides ':', both '=' and '=>' separate a key from its value.
        if (c == '=') {
            if (x.next() != '>')
                x.back();
        } else if (c != ':') {
            throw x.syntaxError("Expected a \":\" after a key");
        }
        // Appended without a lookup, so a key repeated in the text is kept twice, and find returns
        // the first.
        myHashMap.push_back({std::move(key), x.nextValue()});

        switch (x.nextClean()) {
        case ',':
        case ';':
            // A trailing ',' or ';' before '}' is accepted.
            if (x.nextClean() == '}')
                return;
            x.back();
            break;
        case '}':
            return;
        case 0:
            throw x.syntaxError("A TVelJSon must end with \"}\"");
        default:
            throw x.syntaxError("Expected a \",\" or \"}\"");
        }
    }
}

JsonValuePtr TVelJSon::Clone() const
{
    // Clones by writing the object as text and parsing it again.
    return MakeJSon<TVelJSon>(toString());
}

// --- lookup

std::vector<TVelJSonMember>::const_iterator TVelJSon::find(std::string_view key) const noexcept
{
    return FindKey(myHashMap.begin(), myHashMap.end(), key);
}

std::vector<TVelJSonMember>::iterator TVelJSon::find(std::string_view key) noexcept
{
    return FindKey(myHashMap.begin(), myHashMap.end(), key);
}

TVelJSonAbstractObject* TVelJSon::Opt(std::string_view key) const
{
    // Empty keys are rejected as null keys.
    if (key.empty())
        ThrowNullKey();
    const auto it = find(key);
    return it == myHashMap.end() ? nullptr : it->value.get();
}

TVelJSonAbstractObject& TVelJSon::Get(std::string_view key) const
{
    auto* value = Opt(key);
    if (!value)
        throw NoSuchElementException(Where(key) + " not found.");
    return *value;
}

bool TVelJSon::GetBoolean(std::string_view key) const
{
    const auto& value = Get(key);
    if (value.kind() == JSonKind::Boolean)
        return static_cast<const TJSonBoolean&>(value).fvalue;
    if (value.kind() == JSonKind::String) {
        const auto& s = static_cast<const TJSonString&>(value);
        // A string value counts as a Boolean when it reads "true" or "false" in any case.
        if (s.equalsIgnoreCase("true"))
            return true;
        if (s.equalsIgnoreCase("false"))
            return false;
    }
    throw ClassCastException(Where(key) + " is not a Boolean.");
}

double TVelJSon::GetDouble(std::string_view key) const
{
    const auto& value = Get(key);
    if (value.isNumber())
        return static_cast<const TJSonNumber&>(value).doubleValue();
    if (value.kind() == JSonKind::String)
        return detail::TextToFloat(static_cast<const TJSonString&>(value).fvalue);
    throw NumberFormatException(Where(key) + " is not a number.");
}

std::int32_t TVelJSon::GetInt(std::string_view key) const
{
    const auto& value = Get(key);
    if (value.isNumber())
        return static_cast<const TJSonNumber&>(value).intValue();
    // Non-numbers go through GetDouble and are rounded to int64, then Low32 is applied.
    return detail::Low32(detail::RoundToInt64(GetDouble(key)));
}

std::int64_t TVelJSon::getInt64(std::string_view key) const
{
    const auto& value = Get(key);
    if (value.isNumber())
        return static_cast<const TJSonNumber&>(value).int64Value();
    return detail::RoundToInt64(GetDouble(key));
}

TVelJSonArray& TVelJSon::GetJSonArray(std::string_view key) const
{
    auto& value = Get(key);
    if (value.kind() != JSonKind::Array)
        throw NoSuchElementException(Where(key) + " is not a TVelJSonArray.");
    return static_cast<TVelJSonArray&>(value);
}

TVelJSon& TVelJSon::GetJSon(std::string_view key) const
{
    auto& value = Get(key);
    if (value.kind() != JSonKind::Object)
        throw NoSuchElementException(Where(key) + " is not a TVelJSon.");
    return static_cast<TVelJSon&>(value);
}

std::string TVelJSon::GetString(std::string_view key) const
{
    // A value of any kind is returned as its toString() text.
    return Get(key).toString();
}

bool TVelJSon::OptBoolean(std::string_view key, bool defaultValue) const
{
    return detail::OptBooleanOf(Opt(key), defaultValue);
}

double TVelJSon::OptDouble(std::string_view key, double defaultValue) const
{
    return detail::OptDoubleOf(Opt(key), defaultValue);
}

std::int32_t TVelJSon::OptInt(std::string_view key, std::int32_t defaultValue) const
{
    return detail::OptIntOf(Opt(key), defaultValue);
}

std::int64_t TVelJSon::OptInt64(std::string_view key, std::int64_t defaultValue) const
{
    return detail::OptInt64Of(Opt(key), defaultValue);
}

TVelJSonArray* TVelJSon::OptJSonArray(std::string_view key) const
{
    auto* value = Opt(key);
    return value && value->kind() == JSonKind::Array ? static_cast<TVelJSonArray*>(value) : nullptr;
}

TVelJSon* TVelJSon::OptJSon(std::string_view key) const
{
    auto* value = Opt(key);
    return value && value->kind() == JSonKind::Object ? static_cast<TVelJSon*>(value) : nullptr;
}

std::string TVelJSon::OptString(std::string_view key, std::string_view defaultValue) const
{
    const auto* value = Opt(key);
    // A present Null value gives its own text, not the default.
    return value ? value->toString() : std::string(defaultValue);
}

// --- put

TVelJSon& TVelJSon::Put(std::string_view key, bool value)
{
    return Put(key, JsonValuePtr(TJSonBoolean::valueOf(value)));
}

TVelJSon& TVelJSon::Put(std::string_view key, double value)
{
    return Put(key, MakeJSon<TJSonDouble>(value));
}

TVelJSon& TVelJSon::Put(std::string_view key, std::int32_t value)
{
    return Put(key, MakeJSon<TJSonInteger>(value));
}

TVelJSon& TVelJSon::Put(std::string_view key, std::int64_t value)
{
    return Put(key, MakeJSon<TJSonInt64>(value));
}

TVelJSon& TVelJSon::Put(std::string_view key, std::string value)
{
    return Put(key, MakeJSon<TJSonString>(std::move(value)));
}

TVelJSon& TVelJSon::Put(std::string_view key, JsonValuePtr value)
{
    // Put, unlike Opt, throws with a message that ends in a full stop.
    if (key.empty())
        throw NullPointerException("Null key.");
    const auto it = find(key);
    // Putting a null handle deletes the member if it exists.
    if (!value) {
        if (it != myHashMap.end())
            myHashMap.erase(it);
    } else if (it != myHashMap.end()) {
        // Replacing keeps the member's place and its stored spelling of the key.
        it->value = std::move(value);
    } else {
        // New keys go to the end, keeping insertion order.
        myHashMap.push_back({std::string(key), std::move(value)});
    }
    return *this;
}

TVelJSon& TVelJSon::PutOpt(std::string_view key, JsonValuePtr value)
{
    if (value)
        Put(key, std::move(value));
    return *this;
}

TVelJSon& TVelJSon::Accumulate(std::string_view key, JsonValuePtr value)
{
    // With "a":1, accumulating 2 gives "a":[1,2]; a third value is appended to that array.
    auto* present = Opt(key);
    if (!present)
        return Put(key, std::move(value));
    if (present->kind() == JSonKind::Array) {
        static_cast<TVelJSonArray*>(present)->put(std::move(value));
        return *this;
    }
    auto list = MakeJSon<TVelJSonArray>();
    // The old value is cloned because the Put below replaces its handle.
    list->put(present->Clone());
    list->put(std::move(value));
    return Put(key, std::move(list));
}

// --- members

bool TVelJSon::Has(std::string_view key) const noexcept
{
    // Unlike Opt, this does not reject an empty key.
    return find(key) != myHashMap.end();
}

bool TVelJSon::IsNull(std::string_view key) const
{
    const auto* value = Opt(key);
    // A missing key and a Null value both count as null.
    return !value || value->kind() == JSonKind::Null;
}

std::vector<std::string> TVelJSon::Keys() const
{
    std::vector<std::string> keys;
    keys.reserve(myHashMap.size());
    for (const auto& m : myHashMap)
        keys.push_back(m.key);
    return keys;
}

JsonOwned<TVelJSonArray> TVelJSon::Names() const
{
    // An empty object gives a null handle, not an empty array.
    if (myHashMap.empty())
        return nullptr;
    auto names = MakeJSon<TVelJSonArray>();
    for (const auto& m : myHashMap)
        names->put(m.key);
    return names;
}

JsonValuePtr TVelJSon::Remove(std::string_view key)
{
    const auto it = find(key);
    if (it == myHashMap.end())
        return nullptr;
    // The handle is moved out before the erase, so the caller owns the value.
    JsonValuePtr value = std::move(it->value);
    myHashMap.erase(it);
    return value;
}

void TVelJSon::CleanKey(std::string_view Key)
{
    Remove(Key);  // the handle frees the value (shared values excepted)
}

void TVelJSon::RemoveByKeyHeader(std::string_view Header)
{
    if (Header.empty())
        return;
    // Walks backwards so each erase shifts only entries already visited; the prefix match is
    // case-sensitive, unlike key lookup.
    for (std::size_t i = myHashMap.size(); i-- > 0;)
        if (std::string_view(myHashMap[i].key).starts_with(Header))
            myHashMap.erase(myHashMap.begin() + static_cast<std::ptrdiff_t>(i));
}

void TVelJSon::Clean() noexcept
{
    myHashMap.clear();
}

void TVelJSon::AssignTo(TVelJSon& JSon) const
{
    for (const auto& m : myHashMap)
        JSon.Put(m.key, m.value ? m.value->Clone() : JsonValuePtr());
}

void TVelJSon::Assign(const TVelJSon* Source)
{
    if (!Source) {
        Clean();
        return;
    }
    // Replaces all content with a parse of Source's text.
    SetAsString(Source->toString());
}

JsonOwned<TVelJSonArray> TVelJSon::ToJSonArray(const TVelJSonArray* names) const
{
    // Null or empty names give a null handle.
    if (!names || names->length() == 0)
        return nullptr;
    auto list = MakeJSon<TVelJSonArray>();
    for (int i = 0; i < names->length(); ++i) {
        const auto* value = Opt(names->optString(i));
        // A missing name still passes an empty handle to put.
        list->put(value ? value->Clone() : JsonValuePtr());
    }
    return list;
}

std::string TVelJSon::GetCascadeValue(const std::vector<std::string>& Keys) const
{
    if (Keys.empty())
        return {};
    // For keys a, b, c this reads this[a][b] and returns its c as text; a missing or non-object
    // step gives an empty string.
    const TVelJSon* node = this;
    for (std::size_t i = 0; i + 1 < Keys.size(); ++i) {
        node = node->OptJSon(Keys[i]);
        if (!node)
            return {};
    }
    return node->OptString(Keys.back());
}

void TVelJSon::SetCascadeValue(std::string_view Value, const std::vector<std::string>& Keys)
{
    if (Keys.empty())
        return;
    TVelJSon* node = this;
    for (std::size_t i = 0; i + 1 < Keys.size(); ++i) {
        // A missing step, or one that is not an object, is replaced by a new empty object.
        TVelJSon* child = node->OptJSon(Keys[i]);
        if (!child) {
            auto made = MakeJSon<TVelJSon>();
            // The raw pointer is taken before the handle moves into Put; the parent owns the child
            // after that.
            child = made.get();
            node->Put(Keys[i], std::move(made));
        }
        node = child;
    }
    // The leaf value is always stored as a string.
    node->Put(Keys.back(), std::string(Value));
}

JsonOwned<TVelJSon> TVelJSon::GetDiffFrom(const TVelJSon& Source) const
{
    auto diff = MakeJSon<TVelJSon>();
    // Each Source member whose text differs from this object's, or is missing here (read as
    // empty), is recorded; keys only in this object are ignored.
    for (const auto& m : Source.myHashMap) {
        std::string text = detail::TextOf(m.value.get());
        if (text != OptString(m.key))
            diff->Put(m.key, std::move(text));
    }
    return diff;
}

std::string TVelJSon::KeyByVal(std::string_view Value) const
{
    // Returns the first member whose text matches, or an empty string.
    for (const auto& m : myHashMap)
        if (m.value && m.value->toString() == Value)
            return m.key;
    return {};
}

void TVelJSon::SetAsString(std::string_view text)
{
    Clean();
    // Content is cleared first; text shorter than 3 characters, such as "{}", leaves the object
    // empty.
    if (text.size() < 3)
        return;
    TVelJSonTokener x(text);
    readFrom(x);
}

const std::string& TVelJSon::GetKeyByIndex(int index) const
{
    // Indexes follow insertion order; out-of-range ones throw JSonIndexError.
    if (index < 0 || index >= Length())
        throw JSonIndexError("List index out of bounds (" + std::to_string(index) + ")");
    return myHashMap[static_cast<std::size_t>(index)].key;
}

std::string TVelJSon::GetValByIndex(int index) const
{
    if (index < 0 || index >= Length())
        throw JSonIndexError("List index out of bounds (" + std::to_string(index) + ")");
    // The value is returned as TextOf text, the form GetDiffFrom compares.
    return detail::TextOf(myHashMap[static_cast<std::size_t>(index)].value.get());
}

}  // namespace marlox
