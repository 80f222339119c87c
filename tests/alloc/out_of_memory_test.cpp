// Running out of memory on the way of a device read: every allocation on the path is made to fail in
// turn, and each time the page still gets exactly one answer, the right one or a message saying what
// could not be done.
#include "allocation_failure.hpp"

#include "device/device_proxy.hpp"
#include "device/device_snapshot.hpp"
#include "platform/channel.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <climits>
#include <new>
#include <string>
#include <vector>

namespace {

using testing_support::AllocationsSucceed;
using testing_support::FailAllocation;
using testing_support::FailAllocationsFrom;

// A small store in a device's shape: the hardware summary, every kept list with escaped texts and
// repeated keys, and presets the snapshot drops making up most of its bytes, as on a device.
std::string device_store() {
    std::string store =
        R"({"device":{"system":{"deviceList":{"items":{"0":{"pp":{"dev":"NLC_DBG"}},"1":{"pp":{"dev":"AQL RS4",)"
        R"("label":"Main \u00e9"},"hardware":{"cardList":{"items":{"PROC_1":{"pp":{"type":"PROC","isAvailable":true,)"
        R"("isPlugged":true,"isEnabled":true}},"IN_1":{"pp":{"type":"IN","isAvailable":true,"isPlugged":true,)"
        R"("isEnabled":true}}}}}}}}},)"
        R"("inputList":{"itemKeys":["IN_2","IN_1"],"items":{"IN_2":{"control":{"pp":{"label":"Cam\u00e9ra \"2\"",)"
        R"("w":1920}},"status":{"x":1,"pp":{"signal":true},"pp":{"signal":false}},"preset":{"pp":1}},)"
        R"("IN_1":{"control":{"pp":{"label":"A\nB"}}}}},)"
        R"("outputList":{"items":{"OUT_1":{"mapping":{"pp":{"x":0}},"canvas":{"status":{"pp":{"w":3840}},"control":{}}}}},)"
        R"("screenList":{"itemKeys":["S1"],"items":{"S1":{"control":{"pp":{"enable":true}},"layerList":{)"
        R"("itemKeys":["L2","L1"],"items":{"L2":{"status":{"pp":{"on":0}}},"L1":{"status":{"pp":{"on":1.5e3}}}}}}}},)"
        R"("auxiliaryList":{"items":{"A":{"status":{"pp":{"on":true}}}}},"presetList":{"items":{)";
    for (int i = 1; i <= 40; ++i)
        store += (i > 1 ? "," : "") + std::string(R"("P)") + std::to_string(i) +
                 R"(":{"control":{"pp":{"name":"Preset \u0031","layers":[1,2,3],"fade":0.25}},"status":{"pp":{}}})";
    return store + "}}}}";
}

// How many allocations the calling thread makes in work().
template <typename Work>
long allocations_of(Work work) {
    FailAllocation none(LONG_MAX);
    work();
    return none.count();
}

TEST(OutOfMemory, TheSnapshotIsWrittenOrItsFailureSaidWhicheverAllocationFails) {
    const std::string store = device_store();
    const auto expected = quennet::reduce_device_store(store);
    ASSERT_TRUE(expected && *expected);
    long total = allocations_of([&] { (void)quennet::reduce_device_store(store); });
    ASSERT_GT(total, 0);
    long said = 0;
    for (long n = 0; n < total; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total));
        std::expected<std::optional<std::string>, std::string> result;
        {
            FailAllocation fail(n);
            result = quennet::reduce_device_store(store);
            EXPECT_TRUE(fail.failed());
        }
        if (result) {
            EXPECT_EQ(*result, *expected);
        } else {
            EXPECT_EQ(result.error(), quennet::snapshot_not_written);
            ++said;
        }
    }
    EXPECT_GT(said, 0);
}

TEST(OutOfMemory, AStoreTooLargeToReserveRoomForIsStillReduced) {
    // Without overcommit, room for the whole body may not be there while the smaller snapshot fits.
    const std::string store = device_store();
    const auto expected = quennet::reduce_device_store(store);
    ASSERT_TRUE(expected && *expected);
    ASSERT_LT((*expected)->size() * 2, store.size());
    std::expected<std::optional<std::string>, std::string> result;
    {
        FailAllocationsFrom fail(store.size());
        result = quennet::reduce_device_store(store);
    }
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, *expected);
}

// Answers at once with the store, as a client's thread would hand it over: what the callback throws
// is dropped, as the real client drops it.
class StoreClient : public network::HttpClient {
public:
    std::string store;
    void send(network::HttpRequest, network::HttpDone done) override {
        network::HttpResult answer;
        {
            AllocationsSucceed unlimited;
            answer = network::HttpResponse{200, {}, store};
        }
        try {
            done(std::move(answer));
        } catch (...) {
        }
    }
};

TEST(OutOfMemory, AReadIsAnsweredOnceWhicheverAllocationOnItsPathFails) {
    auto client = std::make_shared<StoreClient>();
    client->store = device_store();
    const quennet::LivePremierSession session{client, nullptr};
    const quennet::LivePremierRequest request{"http://127.0.0.1:3000/api/stores/device", "GET"};
    const std::string snapshot = quennet::reduce_device_store(client->store).value().value();
    const std::vector<std::string> messages = {"The application ran out of memory while reading the LivePremier answer.",
                                               std::string(quennet::snapshot_not_written)};

    // One read: whether live_premier_request threw (the task's guard then answers) and what done got.
    struct Read {
        bool threw = false;
        std::vector<quennet::LivePremierResult> answers;
    };
    auto read = [&](long fail_at, long* total) {
        Read out;
        out.answers.reserve(2);
        boost::asio::io_context shaping;
        auto done = [&out](quennet::LivePremierResult r) {
            AllocationsSucceed unlimited;
            out.answers.push_back(std::move(r));
        };
        FailAllocation fail(fail_at);
        try {
            quennet::live_premier_request(request, session, shaping.get_executor(), done);
        } catch (const std::bad_alloc&) {
            out.threw = true;
        }
        shaping.run();  // whatever the shaping meets must not escape it
        if (total) *total = fail.count();
        return out;
    };
    long total = 0;
    Read whole = read(LONG_MAX, &total);
    ASSERT_EQ(whole.answers.size(), 1u);
    ASSERT_TRUE(whole.answers[0]);
    ASSERT_EQ(whole.answers[0]->body, snapshot);

    for (long n = 0; n < total; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total));
        Read r = read(n, nullptr);
        ASSERT_EQ(r.answers.size() + (r.threw ? 1 : 0), 1u);
        if (r.threw) continue;
        const auto& answer = r.answers[0];
        if (answer) {
            EXPECT_EQ(answer->status, 200);
            EXPECT_EQ(answer->body, snapshot);
        } else {
            EXPECT_NE(std::find(messages.begin(), messages.end(), answer.error()), messages.end()) << answer.error();
        }
    }
}

TEST(OutOfMemory, TheReplyEnvelopeIsWrittenOrSaysMemoryRanOut) {
    platform::Reply reply{true, quennet::response_json({200, device_store()})};
    const std::string whole = platform::reply_envelope(reply);
    const std::string out_of_memory = R"({"ok":false,"error":"Ondrel ran out of memory while answering the page."})";
    long total = allocations_of([&] { (void)platform::reply_envelope(reply); });
    ASSERT_GT(total, 0);
    for (long n = 0; n < total; ++n) {
        std::string text;
        {
            FailAllocation fail(n);
            text = platform::reply_envelope(reply);
        }
        EXPECT_TRUE(text == whole || text == out_of_memory) << "allocation " << n << ": " << text.substr(0, 80);
    }
}

}  // namespace
