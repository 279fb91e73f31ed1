/*
 * Keeps a text as a buffer pointer, a length and an ownership flag that change together. Copies
 * and number conversions go through assignText, which chooses between the shared empty byte and a
 * fresh malloc block; += grows an owned block, and the + operators build their result in
 * concatenate. Moves hand the block over and put the source back on the shared byte. In-place
 * edits are guarded by the length, so the shared byte is not written.
 */
#include "framework/extra/String.hpp"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "framework/extra/Diagnostics.hpp"

namespace WPK {

namespace {

// The unit and the lines its checks report: fixed, so that a report names the
// same place whatever the layout of this file.
constexpr const char* kUnit = "String.hpp";
constexpr int kLineDestroy = 256;
constexpr int kLineHasPrefix = 359;
constexpr int kLineAppend = 1029;
// The next two and kLineTextPlus are handed to concatenate, whose single check then reports a
// different line for each + operator.
constexpr int kLinePlusText = 1055;
constexpr int kLinePlusTextConst = 1160;
constexpr int kLineAssignNull = 1134;
constexpr int kLineTextPlus = 1180;

// The shared empty text: never written, never freed.
char sEmptyBuffer[1] = { '\0' };

// Numbers are printed into a 256-byte local buffer, at most 255 bytes.
constexpr size_t kNumberBufferSize = 256;

} // namespace

// ---- construction ---------------------------------------------------------

String::String()
    : fBuffer(sEmptyBuffer)
    , fLength(0)
    , fOwned(false)
{
}

String::String(const char* text)
    : String()
{
    assignText(text);
}

String::String(const String& other)
    : String()
{
    // A source emptied by clear() compares equal to the shared empty text here, so the copy takes
    // no block even though the source still owns one.
    assignText(other.fBuffer);
}

String::String(String&& other) noexcept
    : fBuffer(other.fBuffer)
    , fLength(other.fLength)
    , fOwned(other.fOwned)
{
    // Both objects hold the same block at this point; unless the source lets go of it, both
    // destructors would free it.
    other.fBuffer = sEmptyBuffer;
    other.fLength = 0;
    other.fOwned = false;
}

String::String(uint32_t value)
    : String()
{
    char text[kNumberBufferSize];
    std::snprintf(text, kNumberBufferSize - 1, "%u", value);
    text[kNumberBufferSize - 1] = '\0';
    assignText(text);
}

String::String(int32_t value)
    : String()
{
    char text[kNumberBufferSize];
    std::snprintf(text, kNumberBufferSize - 1, "%d", value);
    text[kNumberBufferSize - 1] = '\0';
    assignText(text);
}

// The Turtle output needs '.' as the decimal separator whatever the process
// locale is, so the value is printed under the "C" numeric conventions,
// switched for the calling thread only.
String::String(float value)
    : String()
{
    char text[kNumberBufferSize];
    const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    if (cLocale != static_cast<locale_t>(nullptr)) {
        // uselocale returns the thread's earlier locale. It must be put back before freelocale,
        // because a locale still in use may not be freed.
        const locale_t previous = uselocale(cLocale);
        // Twelve significant digits of the widened value: 0.1f is 0.10000000149011... as a double
        // and prints as 0.10000000149.
        std::snprintf(text, kNumberBufferSize - 1, "%.12g", static_cast<double>(value));
        uselocale(previous);
        freelocale(cLocale);
    } else {
        // Without a "C" locale object the number is still printed, under whatever locale the
        // thread has.
        std::snprintf(text, kNumberBufferSize - 1, "%.12g", static_cast<double>(value));
    }
    text[kNumberBufferSize - 1] = '\0';
    assignText(text);
}

String::~String()
{
    W_CHECK_RETURN_AT(fBuffer != nullptr, kUnit, kLineDestroy, );
    // False for an empty String that never had a block and for one that was moved from, so the
    // static byte never reaches free.
    if (fOwned)
        std::free(fBuffer);
}

// ---- modification ---------------------------------------------------------

String& String::operator=(const char* text)
{
    assignText(text);
    return *this;
}

String& String::operator=(const String& other)
{
    assignText(other.fBuffer);
    return *this;
}

String& String::operator=(String&& other) noexcept
{
    // On self-assignment the block would be freed first and then taken back as the new buffer.
    if (this != &other) {
        if (fOwned && fBuffer != nullptr)
            std::free(fBuffer);
        fBuffer = other.fBuffer;
        fLength = other.fLength;
        fOwned = other.fOwned;
        other.fBuffer = sEmptyBuffer;
        other.fLength = 0;
        other.fOwned = false;
    }
    return *this;
}

String& String::operator+=(const char* text)
{
    if (text == nullptr || text[0] == '\0')
        return *this;
    // Covers the shared byte, which must not reach realloc, and a block kept by clear(), which
    // assignText replaces with one of the right size.
    if (fLength == 0) {
        assignText(text);
        return *this;
    }

    // text may point into this String's own block, which realloc can move:
    // keep its offset and copy with memmove from the new block.
    const bool inside = text >= fBuffer && text <= fBuffer + fLength;
    const size_t offset = inside ? static_cast<size_t>(text - fBuffer) : 0;
    const size_t textLength = std::strlen(text);

    // fLength > 0 means the block is owned (an empty String takes the branch above).
    char* const newBuf = static_cast<char*>(std::realloc(fBuffer, fLength + textLength + 1));
    // A failed realloc leaves the old block valid, and no member has changed yet, so the String
    // keeps its previous text.
    W_CHECK_RETURN_AT(newBuf != nullptr, kUnit, kLineAppend, *this);

    // Appending "bc" from inside "abc" has offset 1 and length 2: bytes 1 to 3 are copied to 3 to
    // 5, giving "abcbc". The ranges share byte 3, which is why memcpy would not do. The extra byte
    // is the terminator.
    std::memmove(newBuf + fLength, inside ? newBuf + offset : text, textLength + 1);
    fBuffer = newBuf;
    fLength += textLength;
    fOwned = true;
    return *this;
}

String& String::operator+=(const String& other)
{
    return operator+=(other.fBuffer);
}

void String::clear()
{
    // The length test keeps the write off the shared byte. fOwned stays set, so a length of 0 does
    // not imply an unowned buffer.
    if (fLength != 0) {
        fBuffer[0] = '\0';
        fLength = 0;
    }
}

String& String::toLower()
{
    for (size_t i = 0; i < fLength; ++i)
        if (fBuffer[i] >= 'A' && fBuffer[i] <= 'Z')
            fBuffer[i] = static_cast<char>(fBuffer[i] + 32);
    return *this;
}

String& String::toUpper()
{
    for (size_t i = 0; i < fLength; ++i)
        if (fBuffer[i] >= 'a' && fBuffer[i] <= 'z')
            fBuffer[i] = static_cast<char>(fBuffer[i] - 32);
    return *this;
}

// ---- queries --------------------------------------------------------------

bool String::contains(char c) const
{
    // The search stops before the terminator, so looking for '\0' gives false.
    return fLength != 0 && std::memchr(fBuffer, c, fLength) != nullptr;
}

bool String::hasPrefix(const char* prefix) const
{
    W_CHECK_RETURN_AT(prefix != nullptr, kUnit, kLineHasPrefix, false);
    const size_t prefixLength = std::strlen(prefix);
    if (fLength < prefixLength)
        return false;
    return std::strncmp(fBuffer, prefix, prefixLength) == 0;
}

bool String::operator==(const char* text) const
{
    return text != nullptr && std::strcmp(fBuffer, text) == 0;
}

// ---- concatenation --------------------------------------------------------

String String::operator+(const char* text)
{
    if (text == nullptr || text[0] == '\0')
        return String(*this);
    if (fLength == 0)
        return String(text);
    // Both operands are non-empty here; the cases above return a plain copy of the other operand.
    return concatenate(fBuffer, fLength, text, std::strlen(text), kLinePlusText);
}

String operator+(const String& before, const char* text)
{
    if (text == nullptr || text[0] == '\0')
        return String(before);
    if (before.fLength == 0)
        return String(text);
    return String::concatenate(before.fBuffer, before.fLength, text, std::strlen(text), kLinePlusTextConst);
}

String operator+(const char* text, const String& after)
{
    if (after.fLength == 0)
        return String(text);
    if (text == nullptr || text[0] == '\0')
        return String(after);
    return String::concatenate(text, std::strlen(text), after.fBuffer, after.fLength, kLineTextPlus);
}

// Builds the joined text in one exact allocation. first needs only firstLength readable bytes, but
// second must be zero-terminated, since its terminator is copied too. If malloc fails the result
// is an empty String, not one of the operands.
String String::concatenate(
    const char* first, size_t firstLength, const char* second, size_t secondLength, int checkLine)
{
    String result;
    char* const newBuf = static_cast<char*>(std::malloc(firstLength + secondLength + 1));
    W_CHECK_RETURN_AT(newBuf != nullptr, kUnit, checkLine, result);

    std::memcpy(newBuf, first, firstLength);
    std::memcpy(newBuf + firstLength, second, secondLength + 1);
    result.fBuffer = newBuf;
    result.fLength = firstLength + secondLength;
    result.fOwned = true;
    return result;
}

// ---- private --------------------------------------------------------------

void String::assignText(const char* text)
{
    // An unowned String is already empty, so null changes nothing there; an owned block is
    // released.
    if (text == nullptr) {
        if (fOwned) {
            W_CHECK_AT(fBuffer != nullptr, kUnit, kLineAssignNull);
            if (fBuffer != nullptr)
                std::free(fBuffer);
            becomeEmpty();
        }
        return;
    }

    // Equal text keeps the current buffer. This also settles self-assignment, and assigning "" to
    // an empty String without allocating.
    if (fBuffer != nullptr && std::strcmp(fBuffer, text) == 0)
        return;

    // Copy before freeing: text may point into the current block.  The empty
    // text never takes a block of its own.
    const size_t textLength = std::strlen(text);
    char* const block = textLength != 0 ? static_cast<char*>(std::malloc(textLength + 1)) : nullptr;
    if (block != nullptr)
        std::memcpy(block, text, textLength + 1);
    if (fOwned && fBuffer != nullptr)
        std::free(fBuffer);

    // Reached for the empty text and after a failed malloc. The old block is already gone, so the
    // String ends up empty in both cases.
    if (block == nullptr) {
        becomeEmpty();
        return;
    }
    fBuffer = block;
    fLength = textLength;
    fOwned = true;
}

void String::becomeEmpty()
{
    fBuffer = sEmptyBuffer;
    fLength = 0;
    fOwned = false;
}

} // namespace WPK
