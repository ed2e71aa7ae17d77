#pragma once
// The JSON object model: objects (`TVelJSon`) and arrays (`TVelJSonArray`), their get, opt and
// put families, and the writer of compact and indented JSON text.
//
// Ownership: a container owns its values; values handed to Put/put/PutOpt/Accumulate become
// the container's; the get and opt families return pointers and references that stay owned
// by the container; Remove hands the value back; the shared true, false and null values are
// never freed. Keys keep insertion order and are looked up without regard to case (the first
// match wins). The empty key counts as no key: lookups throw NullPointerException "Null key",
// Put throws "Null key.".
//
// Failures throw the exceptions of JSonErrors.h with the texts given at each operation.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "link/json/JSonValues.h"
#include "link/json/VelJSonTokener.h"

namespace marlox {

class TVelParcel;
class TVelJSonArray;

/// One member of an object.
struct TVelJSonMember {
    std::string key;
    JsonValuePtr value;
};

class TVelJSon final : public TVelJSonAbstractObject {
public:
    /// An empty object.
    TVelJSon() noexcept : TVelJSonAbstractObject(JSonKind::Object) {}
    /// A clone of each member of `jo` named in `sa`, in the order of `sa`; names `jo` lacks are skipped.
    TVelJSon(const TVelJSon& jo, const std::vector<std::string>& sa);
    /// Reads one object from the reader. Throws ParseException.
    explicit TVelJSon(TVelJSonTokener& x);
    /// Takes over the pairs as members, in order (duplicate keys are kept).
    explicit TVelJSon(std::vector<TVelJSonMember> map) noexcept;
    /// Reads `s` as object text; the empty text gives an empty object. Throws ParseException.
    explicit TVelJSon(std::string_view s);
    explicit TVelJSon(const char* s) : TVelJSon(std::string_view(s ? s : "")) {}
    explicit TVelJSon(const std::string& s) : TVelJSon(std::string_view(s)) {}
    /// Reads `Bytes` bytes from the stream's position as object text. Throws JSonException
    /// "Stream read error" when fewer are there, ParseException for bad text.
    TVelJSon(std::istream& aStream, std::int64_t Bytes);
    /// Reads the whole file as object text. A missing file gives an empty object, or with
    /// `FailIfNoFile` JSonException "File not found!"; any failure to read or parse an existing
    /// file throws JSonException "Read from file error: <class>-<message>".
    TVelJSon(const std::filesystem::path& aFilename, bool FailIfNoFile);
    /// Reads the goods `GoodsName` of the parcel (its body bytes) as object text; missing goods give an empty object.
    TVelJSon(const TVelParcel& aVelParcel, std::string_view GoodsName);
    TVelJSon(TVelJSon&&) noexcept = default;
    TVelJSon& operator=(TVelJSon&&) noexcept = default;
    ~TVelJSon() override = default;

    /// A new object read back from this object's compact text.
    JsonValuePtr Clone() const override;
    /// The compact text.
    std::string toString() const override;
    std::string_view ClassName() const noexcept override { return "TVelJSon"; }

    // --- Get family: throws NoSuchElementException `TVelJSon["key"] not found.` for a missing key.
    TVelJSonAbstractObject& Get(std::string_view key) const;
    /// A boolean, or a text "true"/"false" in any case; else ClassCastException `... is not a Boolean.`
    bool GetBoolean(std::string_view key) const;
    /// A number, or a text converted (EConvertError when it is no number); else NumberFormatException.
    double GetDouble(std::string_view key) const;
    /// A number's intValue; else GetDouble rounded to nearest, halves to even.
    std::int32_t GetInt(std::string_view key) const;
    std::int64_t getInt64(std::string_view key) const;
    /// The array; else NoSuchElementException `... is not a TVelJSonArray.`
    TVelJSonArray& GetJSonArray(std::string_view key) const;
    /// The object; else NoSuchElementException `... is not a TVelJSon.`
    TVelJSon& GetJSon(std::string_view key) const;
    /// The value's text ("null" for null, compact text for containers).
    std::string GetString(std::string_view key) const;

    // --- Opt family: never throws for a missing key or a value of another kind.
    TVelJSonAbstractObject* Opt(std::string_view key) const;
    bool OptBoolean(std::string_view key, bool defaultValue = false) const;
    double OptDouble(std::string_view key) const { return OptDouble(key, TJSonDouble::NaN()); }
    double OptDouble(std::string_view key, double defaultValue) const;
    std::int32_t OptInt(std::string_view key, std::int32_t defaultValue = 0) const;
    std::int64_t OptInt64(std::string_view key, std::int64_t defaultValue = 0) const;
    TVelJSonArray* OptJSonArray(std::string_view key) const;
    TVelJSon* OptJSon(std::string_view key) const;
    std::string OptString(std::string_view key, std::string_view defaultValue = {}) const;

    // --- Put family: a present key keeps its position, a new key is appended.
    TVelJSon& Put(std::string_view key, bool value);
    TVelJSon& Put(std::string_view key, double value);
    TVelJSon& Put(std::string_view key, std::int32_t value);
    TVelJSon& Put(std::string_view key, std::int64_t value);
    TVelJSon& Put(std::string_view key, std::string value);
    TVelJSon& Put(std::string_view key, const char* value)
    {
        return Put(key, std::string(value ? value : ""));
    }
    /// Removes the member.
    TVelJSon& Put(std::string_view key, std::nullptr_t) { return Put(key, JsonValuePtr()); }
    /// Stores `value`; an empty handle removes the member. Throws NullPointerException "Null key.".
    TVelJSon& Put(std::string_view key, JsonValuePtr value);
    template <class T>
    TVelJSon& Put(std::string_view key, JsonOwned<T>&& value)
    {
        return Put(key, JsonValuePtr(std::move(value)));
    }
    /// Put only when `value` is not empty.
    TVelJSon& PutOpt(std::string_view key, JsonValuePtr value);
    /// A missing key gets `value`; an array gets it appended; any other value becomes an array
    /// of a clone of the old value and `value`.
    TVelJSon& Accumulate(std::string_view key, JsonValuePtr value);

    bool Has(std::string_view key) const noexcept;
    /// True when the key is missing or holds null.
    bool IsNull(std::string_view key) const;
    int Length() const noexcept { return static_cast<int>(myHashMap.size()); }
    int PropCount() const noexcept { return Length(); }
    /// The keys in member order.
    std::vector<std::string> Keys() const;
    /// An array of the keys as strings; empty handle when the object is empty.
    JsonOwned<TVelJSonArray> Names() const;
    /// Takes the member out and hands its value back; empty handle when missing.
    JsonValuePtr Remove(std::string_view key);
    /// Takes the member out and frees its value.
    void CleanKey(std::string_view Key);
    /// Removes every member whose key begins with `Header` byte for byte (case matters).
    void RemoveByKeyHeader(std::string_view Header);
    /// Removes every member.
    void Clean() noexcept;
    /// Puts a clone of each member into `JSon`.
    void AssignTo(TVelJSon& JSon) const;
    /// nil: Clean; otherwise this object becomes a copy of `Source` through its compact text.
    void Assign(const TVelJSon* Source);
    /// For each name, a copy of the value under it or an empty entry; empty handle for no names.
    JsonOwned<TVelJSonArray> ToJSonArray(const TVelJSonArray* names) const;
    /// OptString of the last key, reached through nested objects; "" when a step is missing.
    std::string GetCascadeValue(const std::vector<std::string>& Keys) const;
    /// Stores `Value` as a string under the last key, creating the objects on the way.
    void SetCascadeValue(std::string_view Value, const std::vector<std::string>& Keys);
    /// The members of `Source` whose text differs from this object's OptString, as strings.
    JsonOwned<TVelJSon> GetDiffFrom(const TVelJSon& Source) const;
    /// The first key whose value's text is `Value`; "" when none.
    std::string KeyByVal(std::string_view Value) const;

    /// The compact text.
    std::string AsString() const { return toString(); }
    /// Empties the object and reads `text` into it (a text under 3 bytes leaves it empty).
    /// A syntax error throws ParseException and leaves the members read before it.
    void SetAsString(std::string_view text);
    std::string GetPropValues(std::string_view Key) const { return OptString(Key); }
    void SetPropValues(std::string_view Key, std::string Value) { Put(Key, std::move(Value)); }
    /// Key at a 0-based position; JSonIndexError outside.
    const std::string& GetKeyByIndex(int index) const;
    /// Text of the value at a 0-based position; JSonIndexError outside.
    std::string GetValByIndex(int index) const;
    /// The members in order.
    const std::vector<TVelJSonMember>& Members() const noexcept { return myHashMap; }

    /// The shared null.
    static TJSonNull* JNULL() noexcept { return TJSonNull::shared(); }

    // --- Writer.
    std::string ToString0() const { return toString(); }
    std::string ToString2(int indentFactor) const { return ToString3(indentFactor, 0); }
    /// Indented text: one member per line (CR LF), nested levels `indentFactor` further in.
    std::string ToString3(int indentFactor, int indent) const;
    /// `s` as a quoted JSON string.
    static std::string quote(std::string_view s);
    /// A number's text: integers as digits, doubles in the 15-digit general form; "" for nil.
    static std::string NumberToString(const TJSonNumber* n);
    /// Compact text of any value ("null" for nil).
    static std::string ValueToString(const TVelJSonAbstractObject* value);
    /// Indented text of any value.
    static std::string ValueToString(const TVelJSonAbstractObject* value, int indentFactor,
                                     int indent);

    /// OutFormat 1: compact; 2: indented by 3 from 0; else indented by 3 from 3. Stream failures
    /// throw JSonException. Returns true.
    bool SaveToStream(std::ostream& aStream, int OutFormat) const;
    /// Creates or replaces the file; throws JSonException when it cannot be written. Returns true.
    bool SaveToFile(const std::filesystem::path& aFilename, int OutFormat) const;
    /// Stores the text as string goods (direction 1); false when the parcel refuses.
    bool SaveToParcel(TVelParcel& aVelParcel, std::string_view GoodsName, int OutFormat) const;

private:
    friend class TVelJSonTokener;
    std::vector<TVelJSonMember> myHashMap;

    std::vector<TVelJSonMember>::const_iterator find(std::string_view key) const noexcept;
    std::vector<TVelJSonMember>::iterator find(std::string_view key) noexcept;
    void readFrom(TVelJSonTokener& x);
};

class TVelJSonArray final : public TVelJSonAbstractObject {
public:
    TVelJSonArray() noexcept : TVelJSonAbstractObject(JSonKind::Array) {}
    /// Takes over the values, in order (empty handles are empty entries).
    explicit TVelJSonArray(std::vector<JsonValuePtr> collection) noexcept;
    /// Reads one array from the reader. Throws ParseException.
    explicit TVelJSonArray(TVelJSonTokener& x);
    /// Reads `s` as array text (the empty text is a syntax error). Throws ParseException.
    explicit TVelJSonArray(std::string_view s);
    explicit TVelJSonArray(const char* s) : TVelJSonArray(std::string_view(s ? s : "")) {}
    explicit TVelJSonArray(const std::string& s) : TVelJSonArray(std::string_view(s)) {}
    TVelJSonArray(std::istream& aStream, std::int64_t Bytes);
    /// As the object's file form, with the bare message "Read from file error!".
    TVelJSonArray(const std::filesystem::path& aFilename, bool FailIfNoFile);
    TVelJSonArray(const TVelParcel& aVelParcel, std::string_view GoodsName);
    TVelJSonArray(TVelJSonArray&&) noexcept = default;
    TVelJSonArray& operator=(TVelJSonArray&&) noexcept = default;
    ~TVelJSonArray() override = default;

    JsonValuePtr Clone() const override;
    std::string toString() const override;
    std::string_view ClassName() const noexcept override { return "TVelJSonArray"; }

    // --- get family: a missing index or an empty entry throws NoSuchElementException `TVelJSonArray[i] not found.`
    TVelJSonAbstractObject& get(int index) const;
    bool getBoolean(int index) const;
    double getDouble(int index) const;
    /// A number's intValue; else getDouble truncated toward zero.
    std::int32_t getInt(int index) const;
    std::int64_t getInt64(int index) const;
    TVelJSonArray& getJSonArray(int index) const;
    TVelJSon& getJSon(int index) const;
    std::string getString(int index) const;
    /// True for an index out of range, an empty entry or null.
    bool isNull(int index) const noexcept;

    // --- opt family, as the object's.
    TVelJSonAbstractObject* opt(int index) const noexcept;
    bool optBoolean(int index, bool defaultValue = false) const;
    double optDouble(int index) const { return optDouble(index, TJSonDouble::NaN()); }
    double optDouble(int index, double defaultValue) const;
    std::int32_t optInt(int index, std::int32_t defaultValue = 0) const;
    std::int64_t optInt64(int index, std::int64_t defaultValue = 0) const;
    TVelJSonArray* optJSonArray(int index) const noexcept;
    TVelJSon* optJSon(int index) const noexcept;
    std::string optString(int index, std::string_view defaultValue = {}) const;

    /// Number of entries, empty ones included.
    int length() const noexcept { return static_cast<int>(myArrayList.size()); }
    /// The entries' compact texts joined by `separator` (empty entries as null).
    std::string join(std::string_view separator) const;

    // --- put: appends; an empty handle appends an empty entry.
    TVelJSonArray& put(bool value);
    TVelJSonArray& put(double value);
    TVelJSonArray& put(std::int32_t value);
    TVelJSonArray& put(std::int64_t value);
    TVelJSonArray& put(std::string value);
    TVelJSonArray& put(const char* value) { return put(std::string(value ? value : "")); }
    /// Appends an empty entry.
    TVelJSonArray& put(std::nullptr_t) { return put(JsonValuePtr()); }
    TVelJSonArray& put(JsonValuePtr value);
    template <class T>
    TVelJSonArray& put(JsonOwned<T>&& value)
    {
        return put(JsonValuePtr(std::move(value)));
    }
    // --- put at an index: replaces, or pads with empty entries and appends. A negative index
    // throws NoSuchElementException, an empty handle NullPointerException.
    TVelJSonArray& put(int index, bool value);
    TVelJSonArray& put(int index, double value);
    TVelJSonArray& put(int index, std::int32_t value);
    TVelJSonArray& put(int index, std::int64_t value);
    TVelJSonArray& put(int index, std::string value);
    TVelJSonArray& put(int index, const char* value)
    {
        return put(index, std::string(value ? value : ""));
    }
    TVelJSonArray& put(int index, JsonValuePtr value);
    template <class T>
    TVelJSonArray& put(int index, JsonOwned<T>&& value)
    {
        return put(index, JsonValuePtr(std::move(value)));
    }
    /// Takes the entry out and hands its value back (empty for an empty entry); JSonIndexError outside.
    JsonValuePtr remove(int index);
    /// Appends a clone of every entry of `value`; returns its length (0 for nil).
    int appendJSonArray(const TVelJSonArray* value);
    /// An object with names[i] as key for a copy of entry i; empty handle for no names or no entries.
    JsonOwned<TVelJSon> toJSon(const TVelJSonArray* names) const;
    /// The entries in order (empty handles are empty entries).
    const std::vector<JsonValuePtr>& Entries() const noexcept { return myArrayList; }

    std::string toString0() const { return toString(); }
    std::string toString2(int indentFactor) const { return toString3(indentFactor, 0); }
    std::string toString3(int indentFactor, int indent) const;

    bool SaveToSteam(std::ostream& aStream, int OutFormat) const;
    bool SaveToFile(const std::filesystem::path& aFilename, int OutFormat) const;
    /// Stores the text as AnsiString goods (direction 1); false when the parcel refuses.
    bool SaveToParcel(TVelParcel& aVelParcel, std::string_view GoodsName, int OutFormat) const;

private:
    friend class TVelJSonTokener;
    std::vector<JsonValuePtr> myArrayList;

    void readFrom(TVelJSonTokener& x);
    const TVelJSonAbstractObject* entry(int index) const noexcept;
};

namespace detail {
void WriteValue(std::string& out, const TVelJSonAbstractObject* value);
void WriteValue(std::string& out, const TVelJSonAbstractObject* value, int indentFactor,
                int indent);
void WriteQuoted(std::string& out, std::string_view s);
void WriteNumber(std::string& out, const TJSonNumber& n);
}  // namespace detail

}  // namespace marlox
