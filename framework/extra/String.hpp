// String: the owning text type of the plug-in layer and the description writer.
//
// A text pointer that is never null, a byte length and an ownership flag.  An
// empty String points at one shared static zero byte and allocates nothing;
// any other text lives in a block from malloc that this String owns.  Appending
// grows the block with realloc to the exact new size (no spare capacity).
// Nothing throws: allocation failures and null arguments are reported through
// the check macros and leave the String in a defined state.  A String belongs
// to one thread at a time; empty Strings may be made and dropped anywhere.
#pragma once

#include <cstddef>
#include <cstdint>

namespace WPK {

class String {
public:
    String(); // empty, no allocation
    explicit String(const char* text); // null gives an empty String
    String(const String& other); // always duplicates the text
    String(String&& other) noexcept; // takes the block; other becomes empty
    explicit String(uint32_t value); // "%u"
    explicit String(int32_t value); // "%d"
    explicit String(float value); // "%.12g" of the widened value, '.' as decimal separator
    ~String();

    String& operator=(const char* text); // null empties; the same text keeps the block
    String& operator=(const String& other);
    String& operator=(String&& other) noexcept;

    String& operator+=(const char* text); // null and "" change nothing
    String& operator+=(const String& other);

    void clear(); // keeps an owned block, writing 0 into its first byte
    String& toLower(); // ASCII 'A'..'Z' only, in place
    String& toUpper(); // ASCII 'a'..'z' only, in place

    size_t length() const { return fLength; }
    bool isEmpty() const { return fLength == 0; }
    bool isNotEmpty() const { return fLength != 0; }
    const char* buffer() const { return fBuffer; } // never null; "" when empty

    bool contains(char c) const; // any of the length() bytes equals c
    bool hasPrefix(const char* prefix) const; // "" is a prefix of every String

    bool operator==(const char* text) const; // byte comparison; null equals nothing
    bool operator!=(const char* text) const { return !operator==(text); }

    // String + C text.  Two forms: this one for a modifiable String, the free
    // function below for a const one.  Both return a new String.
    String operator+(const char* text);
    friend String operator+(const String& before, const char* text);

    // C text + String.
    friend String operator+(const char* text, const String& after);

private:
    char* fBuffer; // never null: the shared empty byte or an owned block
    size_t fLength; // bytes before the terminator
    bool fOwned; // fBuffer is a block this String frees

    void assignText(const char* text);
    void becomeEmpty();
    static String concatenate(
        const char* first, size_t firstLength, const char* second, size_t secondLength, int checkLine);
};

} // namespace WPK
