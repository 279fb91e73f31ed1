// TypeCast, Expression, ConditionRouter, ListPack, ListSlice, SystemQuery and
// Variable.
#include <cmath>

#include "ObjectTestSupport.h"
#include "objects/ConditionRouter.h"
#include "objects/Expression.h"
#include "objects/ListObjects.h"
#include "objects/SystemQuery.h"
#include "objects/TypeCast.h"
#include "objects/Variable.h"

namespace {

// Feeds hand-built messages straight to the control objects and checks what they send. A call
// names the context, the inlet and the message, and passes recordEmission as the output callback,
// whose records the tests read back through out() in the order they were sent. Calls that must
// stay silent are mixed in with the others, so the final count proves their silence as well.
// Expression, ConditionRouter, ListPack, ListSlice and Variable keep state between messages, so
// the order of calls within a test matters. GoogleTest builds a new fixture, and with it a new
// context, for every test.
class ControlObjects : public ObjectTest {
protected:
    TestContext context;
};

// A message of mixed atoms: f for a float, s for the next text, b for a bang,
// h for the hash of the next text.
struct MixedMessage {
    MessageBuffer<8> storage;
    // Walks the format with separate cursors for floats and texts. "fsbh" with { 1.0f } and {
    // "ab", "q" } gives 1.0, the symbol ab, a bang and the hash of q. The cursors are not checked,
    // so the lists must hold a float for every f and a text for every s or h.
    MixedMessage(uint32_t timestamp, const char* format, std::initializer_list<float> floats,
        std::initializer_list<const char*> texts)
    {
        Message* m = storage.get();
        initMessage(m, static_cast<uint16_t>(std::strlen(format)), timestamp);
        auto f = floats.begin();
        auto t = texts.begin();
        for (int i = 0; format[i] != '\0'; ++i) {
            switch (format[i]) {
            case 'f':
                setFloatAtom(m, i, *f++);
                break;
            case 's':
                setSymbolAtom(m, i, *t++);
                break;
            case 'h':
                setHashAtom(m, i, hashSymbol(*t++));
                break;
            // A bang takes nothing from either list, so the cursors stay where they are.
            default:
                setBangAtom(m, i);
                break;
            }
        }
    }
    // Lets the tests pass a MixedMessage where a message pointer is expected. The pointer leads
    // into this object's storage, so a temporary serves for the call it is written in but not
    // beyond it.
    operator const Message*() { return storage.get(); }
};

// Nine calls give six emissions. Silent are the bang cast to a float, the hash cast to a symbol
// and the unknown target 3.
TEST_F(ControlObjects, TypeCastByTarget)
{
    TestMessage three(5, { 3.0f, 4.0f });
    TypeCast::onMessage(&context, 0, three, recordEmission, kCastToBang);
    TypeCast::onMessage(&context, 0, TestMessage(5, {}), recordEmission, kCastToBang);
    TypeCast::onMessage(&context, 0, three, recordEmission, kCastToFloat);
    TypeCast::onMessage(&context, 0, TestMessage::bang(5), recordEmission, kCastToFloat);
    TypeCast::onMessage(&context, 0, three, recordEmission, kCastToSymbol);
    TypeCast::onMessage(&context, 0, TestMessage::bang(5), recordEmission, kCastToSymbol);
    TestMessage name = TestMessage::symbol(5, "abc");
    TypeCast::onMessage(&context, 0, name, recordEmission, kCastToSymbol);
    TypeCast::onMessage(&context, 0, TestMessage::hash(5, "abc"), recordEmission, kCastToSymbol);
    TypeCast::onMessage(&context, 0, three, recordEmission, 3);

    ASSERT_EQ(out().size(), 6u);
    for (int i : { 0, 1 }) {
        ASSERT_EQ(out()[i].atoms.size(), 1u);
        EXPECT_EQ(out()[i].atoms[0].type, Bang);
    }
    EXPECT_TRUE(out()[2].isSingleFloat(3.0f)); // the rest of the list is dropped
    EXPECT_EQ(out()[3].atoms[0].text, "float");
    // 24 bytes for a message of one atom plus 6 for "float" with its terminator.
    EXPECT_EQ(out()[3].byteSize, 30u);
    EXPECT_EQ(out()[4].atoms[0].text, "bang");
    // Same address as the input, so a symbol cast to a symbol is passed on, not rebuilt.
    EXPECT_EQ(out()[5].message, name.get()); // forwarded as is
    for (const Emission& e : out())
        EXPECT_EQ(e.timestamp, 5u);
}

float productOfFirstTwo(const float* a)
{
    return a[0] * a[1];
}

// Inlet 0 stores the floats it gets and then evaluates, while inlet 1 only stores. The results run
// 2*3, the same again on a bang, 2*4 once inlet 1 has set the second argument, then 5*4 three
// times.
TEST_F(ControlObjects, ExpressionSetsArgumentsFromListsAndEvaluatesOnEveryInletZeroMessage)
{
    Expression e;
    e.init(productOfFirstTwo);
    e.onMessage(&context, 0, TestMessage(1, { 2.0f, 3.0f }), recordEmission);
    e.onMessage(&context, 0, TestMessage::bang(2), recordEmission);
    e.onMessage(&context, 1, TestMessage(3, { 4.0f }), recordEmission); // no output
    e.onMessage(&context, 0, TestMessage::bang(4), recordEmission);
    e.onMessage(&context, 0, MixedMessage(5, "fs", { 5.0f }, { "x" }), recordEmission); // symbol keeps a1
    // An empty list changes no argument but still evaluates, as a bang does.
    e.onMessage(&context, 0, TestMessage(6, {}), recordEmission);
    // Inlets beyond the arguments are ignored (and must not write past them).
    e.onMessage(&context, 100, TestMessage(7, { 9.0f }), recordEmission);
    e.onMessage(&context, 0, TestMessage::bang(8), recordEmission);

    const float expected[] = { 6.0f, 6.0f, 8.0f, 20.0f, 20.0f, 20.0f };
    ASSERT_EQ(out().size(), 6u);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_TRUE(out()[i].isSingleFloat(expected[i])) << i;
    // The result carries the time of the message that set it off, here the "fs" list.
    EXPECT_EQ(out()[3].timestamp, 5u);
}

TEST_F(ControlObjects, ConditionRouterRoutesUnchangedByCondition)
{
    ConditionRouter router;
    router.init(false);
    TestMessage m(2, { 1.0f });
    // Any nonzero value here, negative ones too, selects outlet 1. NaN must go to outlet 0,
    // although C++ converts NaN to true, so a bare conversion to bool would fail this case.
    const float conditions[] = { 1.0f, std::nanf(""), -0.0f, -3.0f };
    const int outlets[] = { 1, 0, 0, 1 };

    // Sent before any condition arrives, so it shows the outlet chosen by init(false).
    router.onMessage(&context, 0, m, recordEmission);
    for (float c : conditions) {
        router.onMessage(&context, 1, TestMessage(0, { c }), recordEmission);
        router.onMessage(&context, 0, m, recordEmission);
    }
    router.onMessage(&context, 1, TestMessage::bang(0), recordEmission); // ignored
    router.onMessage(&context, 0, m, recordEmission);

    ASSERT_EQ(out().size(), 6u);
    EXPECT_EQ(out()[0].outlet, 0);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(out()[i + 1].outlet, outlets[i]) << conditions[i];
    // The bang left the last condition, -3, in force.
    EXPECT_EQ(out()[5].outlet, 1);
    // The router passes on the very message it was given, not a copy.
    for (const Emission& e : out())
        EXPECT_EQ(e.message, m.get());
}

// Inlet 1 stores without sending; inlet 0 stores and then sends the whole list, stamped with its
// own message's time. The 5 stored earlier therefore comes out behind the 7.
TEST_F(ControlObjects, ListPackFillsFromItsInletsAndEmitsTheHeldList)
{
    ListPack pack;
    // init returns the message size in bytes: 8 for the header and 16 for each of two atoms.
    EXPECT_EQ(pack.init({ 20.0, 0.0 }), 40u);
    pack.onMessage(&context, 1, TestMessage(0, { 5.0f }), recordEmission);
    EXPECT_TRUE(out().empty());
    pack.onMessage(&context, 0, TestMessage(11, { 7.0f }), recordEmission);

    ASSERT_EQ(out().size(), 1u);
    const Emission& e = out()[0];
    ASSERT_EQ(e.atoms.size(), 2u);
    EXPECT_EQ(e.floatAt(0), 7.0f);
    EXPECT_EQ(e.floatAt(1), 5.0f);
    EXPECT_EQ(e.timestamp, 11u);
    EXPECT_EQ(e.outlet, 0);
    EXPECT_EQ(e.byteSize, 40u);
    pack.destroy();
}

TEST_F(ControlObjects, ListPackSymbolHandling)
{
    ListPack pack;
    ASSERT_EQ(pack.init({ 1.0, 2.0, 3.0 }), 56u);
    // Inlets keep a symbol as a symbol; byteSize grows on every symbol.
    pack.onMessage(&context, 1, TestMessage::symbol(0, "abc"), recordEmission);
    pack.onMessage(&context, 1, TestMessage::symbol(0, "abc"), recordEmission);
    pack.onMessage(&context, 2, TestMessage::hash(0, "q"), recordEmission);
    pack.onMessage(&context, 2, TestMessage::bang(0), recordEmission); // no change
    pack.onMessage(&context, 3, TestMessage(0, { 9.0f }), recordEmission); // no such inlet
    // A bang on inlet 0 sends the held list unchanged, so the first atom is still the initial 1.
    pack.onMessage(&context, 0, TestMessage::bang(1), recordEmission);
    // Inlet 0 turns symbols into hashes and leaves atoms under a bang alone.
    pack.onMessage(&context, 0, MixedMessage(2, "sb", {}, { "x" }), recordEmission);

    ASSERT_EQ(out().size(), 2u);
    const Emission& first = out()[0];
    // Storing "abc" adds 4 bytes with its terminator, and it was stored twice, so the size is 64
    // although one text is held. The hash adds nothing.
    EXPECT_EQ(first.byteSize, 56u + 4u + 4u);
    EXPECT_EQ(first.floatAt(0), 1.0f);
    EXPECT_EQ(first.atoms[1].type, Symbol);
    EXPECT_EQ(first.atoms[1].text, "abc");
    EXPECT_EQ(first.atoms[2].type, Hash);
    EXPECT_EQ(first.atoms[2].h, hashSymbol("q"));

    const Emission& second = out()[1];
    EXPECT_EQ(second.atoms[0].type, Hash);
    EXPECT_EQ(second.atoms[0].h, hashSymbol("x"));
    EXPECT_EQ(second.atoms[1].type, Symbol);
    EXPECT_EQ(second.atoms[2].type, Hash);
    EXPECT_EQ(second.timestamp, 2u);
    pack.destroy();
}

// A refused init returns 0 and leaves a pack that swallows messages. The null initial values show
// that the count has to be turned down before they are read.
TEST_F(ControlObjects, ListPackWithAnImpossibleSizeIsInert)
{
    ListPack pack;
    EXPECT_EQ(pack.init(-1, nullptr), 0u);
    pack.onMessage(&context, 0, TestMessage(0, { 1.0f }), recordEmission);
    // At 16 bytes an atom plus the 8-byte header, 4096 atoms would take 65544 bytes, more than 16
    // bits can express.
    EXPECT_EQ(pack.init(4096, nullptr), 0u);
    pack.onMessage(&context, 0, TestMessage(0, { 1.0f }), recordEmission);
    EXPECT_TRUE(out().empty());
    // destroy() must also cope with a pack whose init was refused.
    pack.destroy();
}

// One row of the table: the slice settings, the length of the input list and the expected result.
// The slice stays empty where outlet is 1, since a bang is expected there.
struct SliceCase {
    int32_t start, length;
    int count; // of the list (1, 2, 3, ...)
    int outlet; // -1: nothing
    std::vector<float> slice;
};

TEST_F(ControlObjects, ListSliceTable)
{
    // A length of 0 or -1 runs to the end of the list, and one that is too long is cut there. A
    // start at or past the end, as with 3 of 3 or an empty list, sends a bang from outlet 1.
    const SliceCase cases[] = {
        { 1, -1, 3, 0, { 2.0f, 3.0f } }, { 1, 0, 3, 0, { 2.0f, 3.0f } }, { 0, 1, 3, 0, { 1.0f } },
        { 1, 5, 3, 0, { 2.0f, 3.0f } }, { 2, 1, 3, 0, { 3.0f } }, { 3, 1, 3, 1, {} }, { 0, 1, 0, 1, {} },
        { -2, 2, 3, 0, { 1.0f, 2.0f } }, // a negative start counts as 0
    };
    for (const SliceCase& c : cases) {
        // The fixture's record lasts for the whole test, so it is emptied to let every row expect
        // exactly one emission.
        out().clear();
        ListSlice slice;
        slice.init(c.start, c.length);
        MessageBuffer<8> list;
        initMessage(list.get(), static_cast<uint16_t>(c.count), 12);
        for (int i = 0; i < c.count; ++i)
            setFloatAtom(list.get(), i, static_cast<float>(i + 1));
        slice.onMessage(&context, 0, list.get(), recordEmission);

        ASSERT_EQ(out().size(), 1u) << c.start << "," << c.length;
        const Emission& e = out()[0];
        EXPECT_EQ(e.outlet, c.outlet);
        EXPECT_EQ(e.timestamp, 12u);
        if (c.outlet == 1) {
            ASSERT_EQ(e.atoms.size(), 1u);
            EXPECT_EQ(e.atoms[0].type, Bang);
            continue;
        }
        ASSERT_EQ(e.atoms.size(), c.slice.size()) << c.start << "," << c.length;
        for (size_t i = 0; i < c.slice.size(); ++i)
            EXPECT_EQ(e.floatAt(i), c.slice[i]);
        // The size follows the atoms kept, not those of the source list.
        EXPECT_EQ(e.byteSize, messageBytesFor(static_cast<uint32_t>(c.slice.size())));
    }
}

// With start 1 and length 0 the slice drops the float and keeps the symbol, the bang and the hash.
TEST_F(ControlObjects, ListSliceSharesSymbolTextsAndCountsTheirBytes)
{
    ListSlice slice;
    slice.init(1, 0);
    MixedMessage list(3, "fsbh", { 1.0f }, { "ab", "q" });
    const Message* source = list;
    slice.onMessage(&context, 0, source, recordEmission);

    ASSERT_EQ(out().size(), 1u);
    const Emission& e = out()[0];
    ASSERT_EQ(e.atoms.size(), 3u);
    // The slice points at the source's own text, so it is usable only as long as the source
    // message is.
    EXPECT_EQ(e.atoms[0].pointer, source->symbolAt(1));
    EXPECT_EQ(e.atoms[1].type, Bang);
    EXPECT_EQ(e.atoms[2].type, Hash);
    // Header, three atoms of 16 bytes, and "ab" with its terminator; the hash brings no text to
    // count.
    EXPECT_EQ(e.byteSize, 8u + 48u + 3u);
}

// Inlets 1 and 2 only change settings, so three lists give three emissions: { 2 }, then { 2, 3 },
// then { 1, 2 }.
TEST_F(ControlObjects, ListSliceStartAndLengthInlets)
{
    ListSlice slice;
    slice.init(0, 0);
    // The fraction is cut off, not rounded: 1.9 becomes 1. A second float on this inlet sets the
    // length as well.
    slice.onMessage(&context, 1, TestMessage(0, { 1.9f, 1.0f }), recordEmission); // start 1, length 1
    slice.onMessage(&context, 0, TestMessage(0, { 1.0f, 2.0f, 3.0f }), recordEmission);
    slice.onMessage(&context, 2, TestMessage(0, { 2.0f }), recordEmission);
    slice.onMessage(&context, 0, TestMessage(0, { 1.0f, 2.0f, 3.0f }), recordEmission);
    slice.onMessage(&context, 1, TestMessage(0, { 0.0f }), recordEmission); // length stays 2
    slice.onMessage(&context, 0, TestMessage(0, { 1.0f, 2.0f, 3.0f }), recordEmission);

    ASSERT_EQ(out().size(), 3u);
    EXPECT_EQ(out()[0].atoms.size(), 1u);
    EXPECT_EQ(out()[0].floatAt(0), 2.0f);
    ASSERT_EQ(out()[1].atoms.size(), 2u);
    EXPECT_EQ(out()[1].floatAt(1), 3.0f);
    ASSERT_EQ(out()[2].atoms.size(), 2u);
    EXPECT_EQ(out()[2].floatAt(0), 1.0f);
}

TEST_F(ControlObjects, SystemQueryAnswers)
{
    // Gives the head query on table t an answer of its own, 3, apart from that table's length of
    // 4.
    context.table.head = 3;
    struct Query {
        // Held by value, so the message storage lives as long as the array and can be sent again
        // further down.
        MixedMessage message;
        float answer;
    } answered[] = {
        { MixedMessage(441, "s", {}, { "samplerate" }), 48000.0f },
        { MixedMessage(441, "h", {}, { "samplerate" }), 48000.0f },
        { MixedMessage(441, "s", {}, { "numInputChannels" }), 3.0f },
        { MixedMessage(441, "s", {}, { "numOutputChannels" }), 4.0f },
        { MixedMessage(441, "s", {}, { "currentTime" }), 441.0f },
        { MixedMessage(441, "sss", {}, { "table", "t", "length" }), 4.0f },
        { MixedMessage(441, "shs", {}, { "table", "u", "size" }), 8.0f },
        { MixedMessage(441, "sss", {}, { "table", "t", "head" }), 3.0f },
    };
    for (Query& q : answered) {
        out().clear();
        SystemQuery::onMessage(&context, 0, q.message, recordEmission);
        ASSERT_EQ(out().size(), 1u);
        EXPECT_TRUE(out()[0].isSingleFloat(q.answer)) << out()[0].floatAt(0);
        EXPECT_EQ(out()[0].timestamp, 441u);
    }

    out().clear();
    // An unknown table, an unknown property, a missing property, an unknown name and a float in
    // place of a name all go unanswered.
    MixedMessage silent[] = {
        MixedMessage(0, "sss", {}, { "table", "dry", "length" }),
        MixedMessage(0, "sss", {}, { "table", "t", "width" }),
        MixedMessage(0, "ss", {}, { "table", "t" }),
        MixedMessage(0, "s", {}, { "tempo" }),
        MixedMessage(0, "f", { 1.0f }, {}),
    };
    for (MixedMessage& m : silent)
        SystemQuery::onMessage(&context, 0, m, recordEmission);
    // The same query was answered on inlet 0, so only the inlet can be the reason for silence.
    SystemQuery::onMessage(&context, 1, answered[0].message, recordEmission);
    EXPECT_TRUE(out().empty());
}

// Inlet 0 forwards a value and remembers it, inlet 1 only remembers, and a bang on inlet 0 sends
// what is held.
TEST_F(ControlObjects, VariableStoresForwardsAndEmitsOnBang)
{
    Variable v;
    v.init(0.0f);
    v.onMessage(&context, 0, TestMessage::bang(1), recordEmission);
    v.onMessage(&context, 1, TestMessage(0, { 3.0f }), recordEmission); // store only
    v.onMessage(&context, 0, TestMessage::bang(2), recordEmission);
    TestMessage five(3, { 5.0f, 6.0f });
    v.onMessage(&context, 0, five, recordEmission);
    v.onMessage(&context, 0, TestMessage::bang(4), recordEmission);
    TestMessage name = TestMessage::symbol(5, "abc");
    v.onMessage(&context, 0, name, recordEmission);
    v.onMessage(&context, 1, TestMessage::bang(0), recordEmission); // ignored
    v.onMessage(&context, 0, TestMessage::bang(6), recordEmission);

    ASSERT_EQ(out().size(), 6u);
    EXPECT_TRUE(out()[0].isSingleFloat(0.0f));
    EXPECT_EQ(out()[0].timestamp, 1u);
    EXPECT_TRUE(out()[1].isSingleFloat(3.0f));
    EXPECT_EQ(out()[2].message, five.get());
    // The list { 5, 6 } was forwarded whole, but only its first float was remembered.
    EXPECT_TRUE(out()[3].isSingleFloat(5.0f));
    EXPECT_EQ(out()[4].message, name.get());
    ASSERT_EQ(out()[5].atoms.size(), 1u);
    // A symbol is held as its hash, so the later bang sends a hash where the forwarded message had
    // text.
    EXPECT_EQ(out()[5].atoms[0].type, Hash);
    EXPECT_EQ(out()[5].atoms[0].h, hashSymbol("abc"));
    EXPECT_EQ(out()[5].timestamp, 6u);
}

// A name given at the start is held the same way as a symbol received later, so the first bang
// already sends a hash and not a float.
TEST_F(ControlObjects, VariableInitialisedWithANameHoldsItsHash)
{
    Variable v;
    v.initName("floatatom");
    EXPECT_FALSE(v.holdsFloat());
    v.onMessage(&context, 0, TestMessage::bang(0), recordEmission);
    ASSERT_EQ(out().size(), 1u);
    EXPECT_EQ(out()[0].atoms[0].type, Hash);
    EXPECT_EQ(out()[0].atoms[0].h, hashSymbol("floatatom"));
}

} // namespace
