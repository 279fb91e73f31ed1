#include "PatchContext.h"

#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstring>

namespace {

constexpr int kMaxFormattedAtoms = 15; // the largest message the queue can hold

// Bytes of a ring of kb KiB; 0 for kb <= 0 or a size the ring cannot count.
uint32_t ringBytesFor(int kb)
{
    if (kb <= 0 || static_cast<uint64_t>(kb) * 1024u > UINT32_MAX)
        return 0;
    return static_cast<uint32_t>(kb) * 1024u;
}

// Whole samples in a non-negative double, truncated, saturating at the
// largest time stamp (NaN and negative give 0): never an out-of-range
// conversion.
uint32_t wholeSamples(double samples)
{
    if (!(samples > 0.0))
        return 0;
    if (samples >= 4294967295.0)
        return UINT32_MAX;
    return static_cast<uint32_t>(samples);
}

// Samples from now to the due time of a message posted with a delay of
// delayMs.  The clock orders times less than 2^31 samples apart
// (timeIsBefore), so a longer delay is cut to the longest it can order
// (half a day at 48 kHz) rather than wrapping into the past.
uint32_t delaySamples(double delayMs, double rate)
{
    const uint32_t samples = wholeSamples(delayMs * 0.001 * rate);
    return samples > 0x7FFFFFFFu ? 0x7FFFFFFFu : samples;
}

// A one-atom message without text (a float, a bang) and its record body.
constexpr uint32_t kOneAtomBytes = messageBytesFor(1);
constexpr uint32_t kOneAtomRecordBytes = kRingRecordPrefixBytes + kOneAtomBytes;

// Bytes a ring record body needs for message: hash, reserved word, copy.
// The larger of byteSize and the exact size, so that a message whose
// byteSize undercounts its texts still fits its record.
uint32_t recordBodyBytes(const Message* message)
{
    const uint32_t exact = exactByteSize(message);
    const uint32_t counted = message->byteSize;
    return kRingRecordPrefixBytes + (exact > counted ? exact : counted);
}

// ---- message copies inside ring records
//
// A copy in a record body is only 4-byte aligned (body offset 8 behind a
// 4-byte size word), so it is written and read with byte copies, never
// through a Message pointer.

void storeBytes(unsigned char* at, const void* value, size_t n)
{
    std::memcpy(at, value, n);
}

// The record prefix ahead of every copy: the receiver hash, then the
// reserved word, written as 0.
void storeRecordPrefix(unsigned char* body, uint32_t receiverHash)
{
    const uint32_t zero = 0;
    storeBytes(body, &receiverHash, 4);
    storeBytes(body + 4, &zero, 4);
}

// Writes {hash, reserved, self-contained copy of message with timestamp}
// into body.  The body holds at least recordBodyBytes(message) bytes.
void packRecord(unsigned char* body, uint32_t receiverHash, const Message* message, uint32_t timestamp)
{
    storeRecordPrefix(body, receiverHash);

    unsigned char* copy = body + kRingRecordPrefixBytes;
    const uint32_t fixed = messageBytesFor(message->atomCount);
    if (fixed == kOneAtomBytes)
        std::memcpy(copy, message, kOneAtomBytes); // most posts: a copy of known size, inline
    else
        std::memcpy(copy, message, fixed);
    uint32_t next = fixed;
    for (int i = 0; i < message->atomCount; ++i) {
        const Atom& atom = message->atoms()[i];
        if (atom.type != Symbol)
            continue;
        const size_t len = std::strlen(atom.payload.s) + 1;
        std::memcpy(copy + next, atom.payload.s, len);
        const char* text = reinterpret_cast<const char*>(copy + next);
        storeBytes(copy + kMessageHeaderBytes + kAtomBytes * i + offsetof(Atom, payload), &text, sizeof text);
        next += static_cast<uint32_t>(len);
    }
    const uint16_t byteSize = static_cast<uint16_t>(next);
    storeBytes(copy + offsetof(Message, timestamp), &timestamp, sizeof timestamp);
    storeBytes(copy + offsetof(Message, byteSize), &byteSize, sizeof byteSize);
}

// What packRecord writes for a one-atom message without text (a float or
// a bang) already stamped with its due time: the message as it stands.
void packOneAtomRecord(unsigned char* body, uint32_t receiverHash, const Message* message)
{
    storeRecordPrefix(body, receiverHash);
    std::memcpy(body + kRingRecordPrefixBytes, message, kOneAtomBytes);
}

// Header fields of the copy in a record body of size bytes.
struct RecordView {
    uint32_t receiverHash;
    uint16_t atomCount;
    uint16_t byteSize;
    bool wellFormed; // the copy lies inside the body
};

RecordView viewRecord(const unsigned char* body, uint32_t size)
{
    RecordView view {};
    if (size < kRingRecordPrefixBytes + kMessageHeaderBytes)
        return view;
    const unsigned char* copy = body + kRingRecordPrefixBytes;
    std::memcpy(&view.receiverHash, body, 4);
    std::memcpy(&view.atomCount, copy + offsetof(Message, atomCount), sizeof view.atomCount);
    std::memcpy(&view.byteSize, copy + offsetof(Message, byteSize), sizeof view.byteSize);
    view.wellFormed
        = view.byteSize >= messageBytesFor(view.atomCount) && view.byteSize <= size - kRingRecordPrefixBytes;
    return view;
}

// Copies the record's message into out (view.byteSize bytes, aligned) and
// points its Symbol atoms at the texts inside out.
bool unpackRecord(const unsigned char* body, const RecordView& view, Message* out)
{
    if (view.byteSize == kOneAtomBytes)
        std::memcpy(out, body + kRingRecordPrefixBytes, kOneAtomBytes);
    else
        std::memcpy(out, body + kRingRecordPrefixBytes, view.byteSize);
    char* bytes = reinterpret_cast<char*>(out);
    uint32_t next = messageBytesFor(view.atomCount);
    for (int i = 0; i < view.atomCount; ++i) {
        Atom& atom = out->atoms()[i];
        if (atom.type != Symbol)
            continue;
        if (next >= view.byteSize)
            return false;
        const void* end = std::memchr(bytes + next, '\0', view.byteSize - next);
        if (end == nullptr)
            return false;
        atom.payload.s = bytes + next;
        next = static_cast<uint32_t>(static_cast<const char*>(end) - bytes) + 1;
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------- lifecycle

PatchContext::PatchContext(int poolKb, int inputKb, int outputKb, double sampleRate)
    : rate(sampleRate)
    , blockStart(0)
    , footprint(sizeof(PatchContext))
    , sendHookFn(outputKb > 0 ? &PatchContext::ringSendHook : nullptr)
    , printHookFn(nullptr)
    , user(nullptr)
    , inputLock(0)
    , outputLock(0)
    , valid(true)
{
    const uint64_t arenaBytes = queue.create(poolKb);
    if (poolKb > 0 && arenaBytes == 0)
        valid = false;
    footprint += arenaBytes;

    // The block procedure reads the input ring unconditionally: never less
    // than 1 KiB.
    const uint32_t inputBytes = inputRing.create(ringBytesFor(inputKb > 1 ? inputKb : 1));
    if (inputBytes == 0)
        valid = false;
    footprint += inputBytes;

    const uint32_t outputWanted = ringBytesFor(outputKb);
    const uint32_t outputBytes = outputRing.create(outputWanted);
    if (outputWanted != 0 && outputBytes == 0)
        valid = false;
    footprint += outputBytes;
}

PatchContext::~PatchContext()
{
    queue.destroy();
    inputRing.destroy();
    outputRing.destroy();
}

bool PatchContext::isValid() const
{
    return valid;
}

// ---------------------------------------------------------------- plain accessors

int PatchContext::footprintBytes()
{
    return footprint > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(footprint);
}

double PatchContext::sampleRate()
{
    return rate;
}

uint32_t PatchContext::blockStartTime()
{
    return currentBlockStart();
}

float PatchContext::samplesToMs(uint32_t samples)
{
    return static_cast<float>(static_cast<double>(samples) * 1000.0 / rate);
}

uint32_t PatchContext::msToSamples(float ms)
{
    const double positive = ms > 0.0f ? static_cast<double>(ms) : 0.0;
    return wholeSamples(0.001 * rate * positive);
}

void PatchContext::attachUserData(void* data)
{
    user = data;
}
void* PatchContext::userData()
{
    return user;
}
void PatchContext::attachSendHook(SendHook hook)
{
    sendHookFn = hook;
}
SendHook PatchContext::sendHook()
{
    return sendHookFn;
}
void PatchContext::attachPrintHook(PrintHook hook)
{
    printHookFn = hook;
}
PrintHook PatchContext::printHook()
{
    return printHookFn;
}

// ---------------------------------------------------------------- posting (any thread)

template <typename Pack> bool PatchContext::postRecord(uint32_t bodyBytes, Pack pack)
{
    acquireInputLock();
    unsigned char* body = inputRing.reserve(bodyBytes);
    if (body == nullptr) {
        releaseInputLock();
        return false;
    }
    pack(body);
    inputRing.commit(bodyBytes);
    releaseInputLock();
    return true;
}

bool PatchContext::postMessage(uint32_t receiverHash, double delayMs, const Message* message)
{
    // Read the clock before locking: a post racing with the end of a block
    // gets either block's start.
    const double delay = delayMs > 0.0 ? delayMs : 0.0;
    const uint32_t due = currentBlockStart() + delaySamples(delay, rate);
    return postRecord(
        recordBodyBytes(message), [&](unsigned char* body) { packRecord(body, receiverHash, message, due); });
}

bool PatchContext::postFormatted(uint32_t receiverHash, double delayMs, const char* format, ...)
{
    if (format == nullptr)
        return false;
    const size_t count = std::strlen(format);
    if (count > static_cast<size_t>(kMaxFormattedAtoms))
        return false;

    MessageBuffer<kMaxFormattedAtoms> storage;
    Message* message = storage.get();
    const double delay = delayMs > 0.0 ? delayMs : 0.0;
    initMessage(message, static_cast<uint16_t>(count), currentBlockStart() + delaySamples(delay, rate));

    bool wellFormed = true;
    va_list values;
    va_start(values, format);
    for (size_t i = 0; i < count && wellFormed; ++i) {
        const int atom = static_cast<int>(i);
        switch (format[i]) {
        case 'b':
            setBangAtom(message, atom);
            break;
        case 'f':
            setFloatAtom(message, atom, static_cast<float>(va_arg(values, double)));
            break;
        case 'h':
            setHashAtom(message, atom, va_arg(values, unsigned int));
            break;
        case 's': {
            const char* text = va_arg(values, const char*);
            if (text == nullptr)
                wellFormed = false;
            else
                setSymbolAtom(message, atom, text);
            break;
        }
        default:
            wellFormed = false;
            break;
        }
    }
    va_end(values);
    if (!wellFormed)
        return false;
    return postMessage(receiverHash, delayMs, message);
}

// A float or a bang is due now and has no text: its record is the one
// postMessage (delay 0) makes, without measuring the message.
bool PatchContext::postFloat(uint32_t receiverHash, float f)
{
    MessageBuffer<1> message;
    initFloatMessage(message.get(), currentBlockStart(), f);
    return postRecord(kOneAtomRecordBytes,
        [&](unsigned char* body) { packOneAtomRecord(body, receiverHash, message.get()); });
}

bool PatchContext::postBang(uint32_t receiverHash)
{
    MessageBuffer<1> message;
    initBangMessage(message.get(), currentBlockStart());
    return postRecord(kOneAtomRecordBytes,
        [&](unsigned char* body) { packOneAtomRecord(body, receiverHash, message.get()); });
}

bool PatchContext::postSymbol(uint32_t receiverHash, const char* text)
{
    if (text == nullptr)
        return false;
    MessageBuffer<1> message;
    initSymbolMessage(message.get(), currentBlockStart(), text);
    return postMessage(receiverHash, 0.0, message.get());
}

// ---------------------------------------------------------------- test seam

void PatchContext::startClockAt(uint32_t time)
{
    const uint32_t shift = time - currentBlockStart();
    for (ScheduledEntry* entry = queue.head; entry != nullptr; entry = entry->next)
        entry->message->timestamp += shift;
    blockStart.store(time, std::memory_order_relaxed);
}

// ---------------------------------------------------------------- audio thread

Message* PatchContext::schedule(const Message* message, MessageSender sender, int inlet)
{
    return queue.insertByTime(message, inlet, sender);
}

bool PatchContext::cancelScheduled(Message* copy, MessageSender sender)
{
    return queue.removeMessage(copy, sender);
}

void PatchContext::drainInputRing()
{
    drainRecords(false, 0);
}

void PatchContext::drainInputRing(uint32_t unreceived)
{
    drainRecords(true, unreceived);
}

void PatchContext::drainRecords(bool skips, uint32_t unreceived)
{
    // Only messages the queue can hold are handed on: deliverToReceiver
    // schedules, and the queue refuses anything larger.
    MessageBuffer<kLargestBlockBytes / kAtomBytes> storage;
    static_assert(sizeof storage.bytes >= kLargestBlockBytes, "room for the largest block");

    // At most one ring's worth per block: every record present when the
    // drain starts is taken, but posters that keep refilling the ring
    // cannot keep the audio thread here (nor flood the queue); what they
    // add beyond that waits for the next block, where it is already due.
    uint64_t budget = inputRing.capacityBytes();
    for (uint32_t pending = inputRing.hasData(); pending != 0 && pending + 4u <= budget;
         pending = inputRing.hasData()) {
        budget -= pending + 4u;
        uint32_t size = 0;
        const unsigned char* body = inputRing.read(&size);
        const RecordView view = viewRecord(body, size);
        const bool dropped = skips && view.receiverHash == unreceived;
        if (!dropped && view.wellFormed && view.byteSize <= kLargestBlockBytes
            && unpackRecord(body, view, storage.get()))
            deliverToReceiver(view.receiverHash, storage.get());
        inputRing.consume();
    }
}

void PatchContext::ringSendHook(
    PatchContextInterface* context, void*, uint32_t receiverHash, const Message* message)
{
    // The audio thread is the only writer of the output ring: no lock.
    PatchContext* self = static_cast<PatchContext*>(context);
    const uint32_t bodyBytes = recordBodyBytes(message);
    unsigned char* body = self->outputRing.reserve(bodyBytes);
    if (body == nullptr)
        return; // full: the message is dropped
    packRecord(body, receiverHash, message, message->timestamp);
    self->outputRing.commit(bodyBytes);
}

// ---------------------------------------------------------------- tables

float* PatchContext::tableBuffer(uint32_t tableHash)
{
    Table* table = findTable(tableHash);
    return table != nullptr ? table->buffer : nullptr;
}

int PatchContext::tableLength(uint32_t tableHash)
{
    Table* table = findTable(tableHash);
    if (table == nullptr)
        return 0;
    return table->length > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(table->length);
}

bool PatchContext::resizeTable(uint32_t tableHash, uint32_t length)
{
    Table* table = findTable(tableHash);
    if (table == nullptr)
        return false;
    table->setLength(length);
    return table->size == length; // false only when the reallocation failed
}

// ---------------------------------------------------------------- locks and rings

void PatchContext::acquireInputLock()
{
    while (inputLock.exchange(1, std::memory_order_acquire) == 1) { }
}

bool PatchContext::tryAcquireInputLock()
{
    return inputLock.exchange(1, std::memory_order_acquire) == 0;
}

void PatchContext::releaseInputLock()
{
    inputLock.store(0, std::memory_order_release);
}

bool PatchContext::resizeInputRing(int kb)
{
    return inputRing.create(ringBytesFor(kb)) != 0;
}

bool PatchContext::resizeOutputRing(int kb)
{
    return outputRing.create(ringBytesFor(kb)) != 0;
}

bool PatchContext::takeOutputMessage(uint32_t* hash, Message* buffer, uint32_t capacity)
{
    if (hash == nullptr || buffer == nullptr)
        return false;
    *hash = 0;
    if (sendHookFn != &PatchContext::ringSendHook)
        return false;

    while (outputLock.exchange(1, std::memory_order_acquire) == 1) { }
    bool taken = false;
    if (outputRing.hasData() != 0) {
        uint32_t size = 0;
        const unsigned char* body = outputRing.read(&size);
        const RecordView view = viewRecord(body, size);
        if (!view.wellFormed) {
            outputRing.consume(); // cannot happen with records written by ringSendHook
        } else if (view.byteSize <= capacity && unpackRecord(body, view, buffer)) {
            *hash = view.receiverHash;
            outputRing.consume();
            taken = true;
        }
        // Larger than the caller's buffer: the record stays for a bigger one.
    }
    outputLock.store(0, std::memory_order_release);
    return taken;
}
