/*
 * Runs the input and output stream adapters against an in-memory host stream that can be told to
 * fail, deliver short or claim more than was asked. Most tests fill or fault the host stream, make
 * one call through an adapter, then compare the error result, the bytes and the reads the host
 * recorded. A call reports failure by returning a CErrorTrace, null meaning success, and
 * consumeError turns that into a bool. HostStream is declared ahead of the adapter in every test,
 * so the host side outlives the adapter that points to it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Audio/VST/CInputStreamVST.h"
#include "Audio/VST/COutputStreamVST.h"
#include "Core/CByteBuffer.h"
#include "HostObjects.h"

namespace qel {
namespace {

using host::CHostMemoryStream;
using Fault = CHostMemoryStream::Fault;

// A stack-held fake: the adapters never count the host stream.
struct HostStream {
    CHostMemoryStream* stream = new CHostMemoryStream();
    // The stream starts with one count, so a release that returns 0 shows that no adapter kept a
    // count of its own.
    ~HostStream() { EXPECT_EQ(stream->release(), 0u); }
};

// 7 is odd, so the bytes (1, 8, 15, ...) run through 256 different values before they repeat, and
// data that lands at a slightly wrong offset shows up in a comparison.
std::vector<uint8_t> ramp(int32_t n) {
    std::vector<uint8_t> v(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + 1);
    return v;
}

// Takes over the trace: the null check comes first because the pointer is dead once freed.
// Successes pass through here too, so errorTraceFree is also called with null.
bool consumeError(CErrorTrace* trace) {
    const bool failed = trace != nullptr;
    errorTraceFree(trace);
    return failed;
}

// read is all or nothing: 64 bytes asked of a host that holds 40 is an error, not a short success.
TEST(VstStream, ReadsDeliverOrFail) {
    struct Case {
        const char* name;
        int32_t held;
        Fault fault;
        // Matters to the Fault::Short case, where 16 stands against 64 asked; the other cases
        // leave it 0.
        int32_t shortLimit;
        int32_t ask;
        bool fails;
    };
    const Case cases[] = {
        {"full read", 64, Fault::None, 0, 64, false},
        {"read of part of what is held", 64, Fault::None, 0, 10, false},
        {"stream ends early", 40, Fault::None, 0, 64, true},
        {"host delivers in part", 64, Fault::Short, 16, 64, true},
        {"host error", 64, Fault::HostError, 0, 16, true},
        {"host error after delivering", 64, Fault::ErrorWithData, 0, 16, true},
        {"host claims more than asked", 64, Fault::ClaimsMore, 0, 16, true},
        {"negative count", 64, Fault::None, 0, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostStream host;
        host.stream->data = ramp(c.held);
        host.stream->readFault = c.fault;
        host.stream->shortLimit = c.shortLimit;
        // Longer than the largest request (64), so the byte after the requested ones exists and
        // still holds 0xEE if nothing ran over. In the case that asks 10 of 64, an overrun would
        // leave 71 at index 10.
        std::vector<uint8_t> buffer(80, 0xEE);
        vst::CInputStreamVST in(host.stream);
        EXPECT_EQ(consumeError(in.read(buffer.data(), c.ask)), c.fails);
        if (!c.fails) {
            EXPECT_EQ(0, std::memcmp(buffer.data(), host.stream->data.data(), static_cast<size_t>(c.ask)));
            EXPECT_EQ(buffer[static_cast<size_t>(c.ask)], 0xEE);
        }
        // A negative count has to be refused before the host sees it.
        if (c.ask < 0) {
            EXPECT_TRUE(host.stream->readCalls.empty());
        }
        // Checked while the adapter is still alive, so a count it took and would give back later
        // is caught as well.
        EXPECT_EQ(host.stream->getRefCount(), 1u);
    }
}

TEST(VstStream, SkipReadsInPiecesOf32768) {
    HostStream host;
    host.stream->data = ramp(70010);
    vst::CInputStreamVST in(host.stream);
    ASSERT_FALSE(consumeError(in.skip(70000)));
    // 2 * 32768 + 4464 = 70000. The byte check below cannot replace this one: the ramp repeats
    // every 256 bytes, so a skip that is off by a whole piece would land on an equal byte.
    EXPECT_EQ(host.stream->readCalls, (std::vector<int32_t>{32768, 32768, 4464}));
    uint8_t next = 0;
    ASSERT_FALSE(consumeError(in.read(&next, 1)));
    EXPECT_EQ(next, host.stream->data[70000]);

    // A skip past the end of the host's data fails.
    HostStream shortHost;
    // The second piece finds only 17232 of its 32768 bytes.
    shortHost.stream->data = ramp(50000);
    vst::CInputStreamVST shortIn(shortHost.stream);
    EXPECT_TRUE(consumeError(shortIn.skip(70000)));
}

// Unlike read, readAvailable treats a short host or a host error as the end of the data and
// succeeds with a smaller count, even 0. A claim above the request is cut to the request; only a
// negative count is an error.
TEST(VstStream, ReadAvailableReportsWhatTheHostGave) {
    struct Case {
        const char* name;
        int32_t held;
        Fault fault;
        int32_t ask;
        int32_t expected;
        bool fails;
    };
    const Case cases[] = {
        {"more asked than held", 40, Fault::None, 100, 40, false},
        {"all asked held", 200, Fault::None, 100, 100, false},
        {"nothing left", 0, Fault::None, 100, 0, false},
        {"host error is the end", 40, Fault::HostError, 100, 0, false},
        {"host claims more than asked", 200, Fault::ClaimsMore, 100, 100, false},
        {"negative count", 40, Fault::None, -3, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostStream host;
        host.stream->data = ramp(c.held);
        host.stream->readFault = c.fault;
        std::vector<uint8_t> buffer(110, 0xEE);
        vst::CInputStreamVST in(host.stream);
        // Goes in as the number of bytes wanted and comes back as the number delivered, 0 on
        // failure.
        int32_t count = c.ask;
        EXPECT_EQ(consumeError(in.readAvailable(buffer.data(), count)), c.fails);
        EXPECT_EQ(count, c.expected);
        // With nothing held, data() may be null, which memcmp must not be given even for a length
        // of 0.
        if (c.expected > 0) {
            EXPECT_EQ(0, std::memcmp(buffer.data(), host.stream->data.data(), static_cast<size_t>(c.expected)));
        }
    }
}

// A write of zero bytes succeeds even on a host set to fail, while a partly taken write counts as
// a failure.
TEST(VstStream, WriteFailuresAreErrors) {
    struct Case {
        const char* name;
        Fault fault;
        int32_t shortLimit;
        int32_t count;
        bool fails;
    };
    const Case cases[] = {
        {"host takes everything", Fault::None, 0, 48, false}, {"nothing to write", Fault::HostError, 0, 0, false},
        {"host error", Fault::HostError, 0, 48, true},        {"host takes part", Fault::Short, 20, 48, true},
        {"negative count", Fault::None, 0, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostStream host;
        host.stream->writeFault = c.fault;
        host.stream->shortLimit = c.shortLimit;
        const std::vector<uint8_t> bytes = ramp(48);
        vst::COutputStreamVST out(host.stream);
        EXPECT_EQ(consumeError(out.write(bytes.data(), c.count)), c.fails);
        if (!c.fails && c.count > 0) {
            EXPECT_EQ(host.stream->data, bytes);
        }
        // Encoded writes fail the same way.
        if (c.fault == Fault::HostError && c.count > 0) {
            EXPECT_TRUE(consumeError(out.writeInt32(12345)));
        }
        // The text has 31 characters, more than the 20 bytes the short host takes. An integer
        // would fit into those, which is why the check above is limited to the failing host.
        if (c.fault != Fault::None && c.count > 0) {
            EXPECT_TRUE(consumeError(out.writeText("a text longer than twenty bytes", true)));
        }
    }
}

TEST(VstStream, ReadBudgetIsEnforced) {
    HostStream host;
    host.stream->data = ramp(200);
    vst::CInputStreamVST in(host.stream, 100);
    std::vector<uint8_t> buffer(200);
    // Leaves 40 of the 100 budgeted bytes, which the calls below run against.
    ASSERT_FALSE(consumeError(in.read(buffer.data(), 60)));
    // Beyond the budget: refused before the host is asked.
    const size_t callsBefore = host.stream->readCalls.size();
    EXPECT_TRUE(consumeError(in.read(buffer.data(), 60)));
    EXPECT_EQ(host.stream->readCalls.size(), callsBefore);
    EXPECT_EQ(host.stream->pos, 60);
    // readAvailable gets only what is left of the budget, then fails while the host has more.
    int32_t count = 100;
    ASSERT_FALSE(consumeError(in.readAvailable(buffer.data(), count)));
    EXPECT_EQ(count, 40);
    count = 100;
    EXPECT_TRUE(consumeError(in.readAvailable(buffer.data(), count)));
    EXPECT_EQ(count, 0);
    // Skipped bytes draw on the same budget as read ones.
    EXPECT_TRUE(consumeError(in.skip(1)));

    // Data that ends exactly at the budget reads to its end.
    HostStream exact;
    exact.stream->data = ramp(100);
    vst::CInputStreamVST exactIn(exact.stream, 100);
    ASSERT_FALSE(consumeError(exactIn.read(buffer.data(), 100)));
    count = 10;
    // The budget is spent here as well, but the host has no more data, so this is a normal end
    // with count 0 and not an error.
    EXPECT_FALSE(consumeError(exactIn.readAvailable(buffer.data(), count)));
    EXPECT_EQ(count, 0);

    // The default budget admits a large state but not an unbounded one.
    HostStream big;
    // One byte more than the budget: the skip uses it up exactly and the single read after it must
    // fail.
    big.stream->data.resize(static_cast<size_t>(vst::CInputStreamVST::kDefaultReadBudget) + 1);
    vst::CInputStreamVST bigIn(big.stream);
    ASSERT_FALSE(consumeError(bigIn.skip(static_cast<int32_t>(vst::CInputStreamVST::kDefaultReadBudget))));
    EXPECT_TRUE(consumeError(bigIn.read(buffer.data(), 1)));
}

TEST(VstStream, CompressedBlockRoundTripThroughHostStream) {
    const uint32_t tag = makeTag("aprs");
    CByteBuffer payload(5000);
    for (int32_t i = 0; i < payload.size(); ++i) payload.data()[i] = static_cast<uint8_t>((i * 31) ^ (i >> 3));

    HostStream host;
    {
        vst::COutputStreamVST out(host.stream);
        ASSERT_FALSE(consumeError(out.writeCompressedData(payload, tag)));
    }
    // The writing moved the host's position to the end of the block; reading has to start at its
    // beginning.
    host.stream->pos = 0;
    vst::CInputStreamVST in(host.stream);
    CByteBuffer back;
    ASSERT_FALSE(consumeError(in.readCompressedData(back, tag)));
    ASSERT_EQ(back.size(), payload.size());
    EXPECT_EQ(0, std::memcmp(back.data(), payload.data(), static_cast<size_t>(payload.size())));

    // The same block cut short by the host is refused.
    HostStream cut;
    // The block must be longer than the 40 bytes removed for this range to be valid.
    cut.stream->data.assign(host.stream->data.begin(), host.stream->data.end() - 40);
    vst::CInputStreamVST cutIn(cut.stream);
    CByteBuffer partial;
    EXPECT_TRUE(consumeError(cutIn.readCompressedData(partial, tag)));
}

}  // namespace
}  // namespace qel
