// Message records, their copies and the symbol hash.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/Message.h"

namespace {

// Checks the message record as one packed block: an 8-byte header, 16 bytes for each atom, then
// the symbol texts with their terminators. The tests build a message in a MessageBuffer through
// the init and set calls, then copy or query it. copyMessageTo brings the texts into the
// destination block, so the copy no longer depends on the source strings. The table of expected
// values pins hashSymbol, whose results also serve as atom keys when a selector is matched.
struct NamedHash {
    const char* name;
    uint32_t hash;
};

// The names the patch and the plug-in layer address things by.
const NamedHash kKnownHashes[] = {
    { "dry", 0xba8ced4e }, { "echo", 0x63e722c0 }, { "fdbck_mode", 0xbb6123fd }, { "feedback", 0xf1e7cd16 },
    { "tapehead_mode", 0xc8d93a6d }, { "varispeed", 0xb25d05eb }, { "varispeed_enable", 0x8adb5b6b },
    { "head1", 0x5667a4da }, { "head2", 0xad6b31a5 }, { "head3", 0x8a2bd450 }, { "head4", 0xcf5c829a },
    { "head5", 0xee70dfbc }, { "head6", 0x8e4b9939 }, { "h1", 0xc7af3f72 }, { "h2", 0x9bebb079 },
    { "h3", 0xab1137fd }, { "h4", 0x2b4c6de1 }, { "h5", 0x2541e77d }, { "h6", 0xe7f6d341 },
    { "f1", 0x8fa433b0 }, { "f2", 0xee0eb120 }, { "f3", 0x4ffcf19f }, { "f4", 0x2af9f5eb },
    { "f5", 0xc6f6ebb2 }, { "f6", 0x775d6e5e }, { "hp1", 0x07e24361 }, { "hp2", 0x674d12f6 },
    { "hp3", 0x6a20c3f5 }, { "lp1", 0x123e8795 }, { "lp2", 0x04588bd1 }, { "lp3", 0xb7298d49 },
    { "mf", 0x64bd0f15 }, { "mq", 0x2c9c49a7 }, { "mg", 0x5a12f82e }, { "wnf", 0x7bb47b7b },
    { "chrs", 0xe68ab11b }, { "del-1001-delayA", 0xc7c6279c }, { "del-1001-delayC", 0xa74180a2 },
    { "del-1001-delayD", 0x6f28b8eb }, { "", 0 },
    { "\xE9", 0x8be15fb8 }, // sign-extended tail byte; the unsigned form gives 0x58c87f68
};

TEST(HashSymbol, ReproducesKnownHashes)
{
    for (const NamedHash& known : kKnownHashes)
        EXPECT_EQ(hashSymbol(known.name), known.hash) << "\"" << known.name << "\"";
    // A null name gives 0, the same value as the empty name in the table, so the hash cannot tell
    // the two apart.
    EXPECT_EQ(hashSymbol(nullptr), 0u);
    static_assert(hashSymbol("dry") == 0xba8ced4e, "usable at compile time");
}

TEST(Message, SymbolCopyIsSelfContainedAndExact)
{
    MessageBuffer<1> source;
    initSymbolMessage(source.get(), 7, "float");
    // 8 for the header, 16 for the atom and 6 for "float" with its terminator make 30.
    EXPECT_EQ(source->byteSize, 30);

    alignas(8) unsigned char block[64];
    // The non-zero fill exposes a missing terminator: the text would run on into 0xAA bytes and
    // fail the string comparison.
    std::memset(block, 0xAA, sizeof block);
    Message* copy = copyMessageTo(source.get(), block);
    EXPECT_EQ(copy->byteSize, 30);
    EXPECT_EQ(copy->timestamp, 7u);
    // Comparing addresses, not just text, shows that the copied atom points into its own block, at
    // 8 + 16 = 24.
    EXPECT_EQ(copy->symbolAt(0), reinterpret_cast<const char*>(block) + 24);
    EXPECT_STREQ(copy->symbolAt(0), "float");
}

TEST(Message, CopyPacksTextsInAtomOrderAndOwnsThem)
{
    // Writable arrays, because the test alters them after the copy to prove that the copy kept its
    // own texts.
    char first[] = "a";
    char second[] = "bc";
    MessageBuffer<3> source;
    initMessage(source.get(), 3, 0);
    setSymbolAtom(source.get(), 0, first);
    setFloatAtom(source.get(), 1, 2.5f);
    setSymbolAtom(source.get(), 2, second);
    EXPECT_EQ(source->byteSize, 8 + 48 + 2 + 3);

    alignas(8) unsigned char block[128];
    Message* copy = copyMessageTo(source.get(), block);
    first[0] = 'x';
    second[0] = 'y';
    // Texts start after the header and three atoms, 8 + 3 * 16 = 56. "a" fills two bytes, so "bc"
    // follows at 58; the Float between them takes no text space.
    const char* texts = reinterpret_cast<const char*>(block) + 56;
    EXPECT_EQ(copy->byteSize, 61);
    EXPECT_EQ(copy->symbolAt(0), texts);
    EXPECT_EQ(copy->symbolAt(2), texts + 2);
    EXPECT_STREQ(copy->symbolAt(0), "a");
    EXPECT_STREQ(copy->symbolAt(2), "bc");
    EXPECT_EQ(copy->floatAt(1), 2.5f);
}

TEST(Message, AtomKeysAndSelectorMatching)
{
    MessageBuffer<6> m; // one atom of room beyond the count
    initMessage(m.get(), 5, 0);
    setBangAtom(m.get(), 0);
    setFloatAtom(m.get(), 1, 1.0f);
    setSymbolAtom(m.get(), 2, "dry");
    setHashAtom(m.get(), 3, 0xba8ced4e);
    setFloatAtom(m.get(), 4, 0.0f);

    EXPECT_EQ(atomHash(m.get(), 0), 0xFFFFFFFFu);
    // A Float's key is its bit pattern, and 1.0f is 0x3f800000 in IEEE single precision.
    EXPECT_EQ(atomHash(m.get(), 1), 0x3f800000u);
    EXPECT_EQ(atomHash(m.get(), 2), 0xba8ced4eu);
    EXPECT_EQ(atomHash(m.get(), 3), 0xba8ced4eu);

    EXPECT_FALSE(atomIsSymbol(m.get(), 0, "dry"));
    EXPECT_FALSE(atomIsSymbol(m.get(), 1, "dry"));
    EXPECT_TRUE(atomIsSymbol(m.get(), 2, "dry"));
    EXPECT_FALSE(atomIsSymbol(m.get(), 2, "dr"));
    EXPECT_TRUE(atomIsSymbol(m.get(), 3, "dry"));
    EXPECT_FALSE(atomIsSymbol(m.get(), 5, "dry")); // beyond the count

    EXPECT_TRUE(m->isFloat(4));
    EXPECT_FALSE(m->isFloat(5)); // the count test guards the type test
}

TEST(Message, CopyAtomSharesTextAndCountsIt)
{
    MessageBuffer<1> src;
    initSymbolMessage(src.get(), 0, "stop");
    MessageBuffer<2> dst;
    initMessage(dst.get(), 2, 0);
    setFloatAtom(dst.get(), 0, 1.0f);
    copyAtom(dst.get(), 1, src.get(), 0);
    // Equal pointers mean the text was not duplicated, so the source's string has to outlive dst.
    EXPECT_EQ(dst->symbolAt(1), src->symbolAt(0));
    EXPECT_EQ(dst->byteSize, 8 + 32 + 5);
    EXPECT_EQ(exactByteSize(dst.get()), 45u);
}

} // namespace
