/*
 * Checks the channel that carries events from a session's producers to its reader, and then the
 * index and text forms of a session's end. The channel tests make a sink and a receiver with
 * event_channel, send through the sink and read back with try_receive, whose error tells a queue
 * that is empty for now from one that is closed. Sends fail once the receiver is gone, and the
 * reader sees a close once the last sink is gone and the queue is drained, so the tests move one
 * end into an inner scope to destroy it at a chosen point. The backlog tests go through the sender
 * inside the sink, which can hold a producer back until output is taken.
 */
#include "session/session.hpp"
#include "session/test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kelp {
namespace {

using namespace std::chrono_literals;
using testing::RepaintCounter;

// Moving the receiver into a local of an inner scope destroys the receiving end at the closing
// brace. The send then queues nothing and says so, yet the repaint callback runs all the same,
// hence a count of 1.
TEST(EventChannel, SendAfterReceiverGoneReturnsFalseAndStillRepaints) {
    RepaintCounter counter;
    auto [sink, receiver] = event_channel(counter.repaint());
    { auto gone = std::move(receiver); }
    EXPECT_FALSE(sink.send(SessionEvent::Started{}));
    EXPECT_EQ(counter.count(), 1);
}

TEST(EventChannel, SendAfterSessionReleasedReturnsFalseAndStillRepaints) {
    RepaintCounter counter;
    auto [sink, receiver] = event_channel(counter.repaint());
    {
        // The session takes over the receiver, so the end of this scope closes the receiving side.
        // The first send succeeds and the second fails, and both repaint: 2 calls.
        Session session(std::move(receiver), std::make_unique<EndedSessionHandle>());
        EXPECT_TRUE(sink.send(SessionEvent::Output{{'a'}}));
    }
    EXPECT_FALSE(sink.send(SessionEvent::Output{{'b'}}));
    EXPECT_EQ(counter.count(), 2);
}

TEST(EventChannel, EveryQueuedEventRepaintsOnceAndArrivesInOrder) {
    RepaintCounter counter;
    auto [sink, receiver] = event_channel(counter.repaint());
    EXPECT_TRUE(sink.send(SessionEvent::Output{{'1'}}));
    EXPECT_TRUE(sink.send(SessionEvent::Started{}));
    // A bare SessionEnd alternative is accepted here and arrives wrapped as SessionEvent::Ended.
    EXPECT_TRUE(sink.send(SessionEnd::Exited{}));
    EXPECT_EQ(counter.count(), 3);
    EXPECT_TRUE(receiver.try_receive()->is<SessionEvent::Output>());
    EXPECT_TRUE(receiver.try_receive()->is<SessionEvent::Started>());
    EXPECT_TRUE(receiver.try_receive()->is<SessionEvent::Ended>());
    // The sink is still alive, so the drained queue reads as Empty rather than Closed.
    EXPECT_EQ(receiver.try_receive().error(), TryReceiveError::Empty);
}

TEST(EventChannel, EndedSessionYieldsOneEventThenClosed) {
    RepaintCounter counter;
    Session session = ended_session(SessionEnd::NotFound{}, counter.repaint());
    // The end is already queued, and its repaint made, when ended_session returns; no sender
    // outlives the call, which is why the second receive below gives Closed and not Empty.
    EXPECT_EQ(counter.count(), 1);
    auto first = session.events.try_receive();
    ASSERT_TRUE(first.has_value());
    auto* ended = first->get_if<SessionEvent::Ended>();
    ASSERT_NE(ended, nullptr);
    EXPECT_TRUE(ended->end.is<SessionEnd::NotFound>());
    auto second = session.events.try_receive();
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), TryReceiveError::Closed);
    // Input and size changes go nowhere, and nothing else is sent.
    const std::uint8_t byte = 'x';
    session.handle->write(std::span(&byte, 1));
    session.handle->resize(80, 24);
    EXPECT_EQ(session.events.try_receive().error(), TryReceiveError::Closed);
    EXPECT_EQ(counter.count(), 1);
}

TEST(EventChannel, EndedSessionCarriesTheFailureText) {
    Session session = ended_session(SessionEnd::Failed{"no luck"}, nullptr);
    auto event = session.events.try_receive();
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->get_if<SessionEvent::Ended>()->end, SessionEnd(SessionEnd::Failed{"no luck"}));
}

TEST(EventChannel, CopiesKeepTheChannelOpenUntilTheLastGoes) {
    RepaintCounter counter;
    auto [sink, receiver] = event_channel(counter.repaint());
    // Copies live on the heap so that each can be destroyed at a chosen line with reset.
    auto copy = std::make_unique<EventSink>(sink);
    { auto original = std::move(sink); }
    EXPECT_EQ(receiver.try_receive().error(), TryReceiveError::Empty);
    EXPECT_TRUE(copy->send(SessionEvent::Output{{'a'}}));
    // Made before the first copy goes: there must be a live sink at each moment, or the channel
    // would close here for good.
    auto second_copy = std::make_unique<EventSink>(*copy);
    copy.reset();
    EXPECT_TRUE(receiver.try_receive().has_value());
    EXPECT_EQ(receiver.try_receive().error(), TryReceiveError::Empty);
    second_copy.reset();
    EXPECT_EQ(receiver.try_receive().error(), TryReceiveError::Closed);
}

TEST(EventChannel, ManyProducersLoseNothing) {
    RepaintCounter counter;
    auto [sink, receiver] = event_channel(counter.repaint());
    constexpr int producers = 4;
    constexpr int per_producer = 2000;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        // Each thread owns a copy of the sink, which goes away when the thread is done. With the
        // original dropped below, Closed can come only after the last producer has finished and
        // the queue is drained, and that is what ends the reading loop.
        threads.emplace_back([sink = sink, p] {
            for (int i = 0; i < per_producer; ++i) {
                sink.send(SessionEvent::Output{{static_cast<std::uint8_t>(p)}});
            }
        });
    }
    { auto last = std::move(sink); }
    std::vector<int> seen(producers, 0);
    while (true) {
        auto event = receiver.try_receive();
        if (!event) {
            // Empty only means that the producers are slower than this loop, so it yields and
            // tries again.
            if (event.error() == TryReceiveError::Closed) break;
            std::this_thread::yield();
            continue;
        }
        // The single byte of each event is its producer's number, 0 to 3, and so picks the
        // counter.
        ++seen[event->get_if<SessionEvent::Output>()->bytes.at(0)];
    }
    for (auto& thread : threads) thread.join();
    for (int p = 0; p < producers; ++p) EXPECT_EQ(seen[p], per_producer);
    // Read after the joins, when no send is still running: 4 producers times 2000 sends make 8000
    // repaints.
    EXPECT_EQ(counter.count(), producers * per_producer);
}

TEST(EventChannel, ABacklogOfOutputHoldsProducersBackUntilTaken) {
    auto [sink, receiver] = event_channel(nullptr);
    int wakes = 0;
    sink.sender.set_room_waker([&] { ++wakes; });
    // Two halves together reach the limit without passing it, so the single byte sent after them
    // is what tips the channel into a backlog. The Started event between them adds no output
    // bytes.
    const std::size_t half = OUTPUT_BACKLOG_LIMIT / 2;
    EXPECT_TRUE(sink.send(SessionEvent::Output{std::vector<std::uint8_t>(half, 'a')}));
    EXPECT_TRUE(sink.send(SessionEvent::Started{}));
    EXPECT_TRUE(sink.send(SessionEvent::Output{std::vector<std::uint8_t>(half, 'b')}));
    EXPECT_FALSE(sink.sender.backlogged()) << "exactly the limit is no backlog";
    EXPECT_TRUE(sink.send(SessionEvent::Output{{'c'}})) << "sending never refuses or blocks";
    EXPECT_TRUE(sink.sender.backlogged());

    // Written by the producer thread and read by this one, hence atomic.
    std::atomic<bool> resumed = false;
    std::thread producer([&, sender = sink.sender] {
        sender.wait_for_room();
        resumed = true;
    });
    // Gives the producer time to slip through, should wait_for_room fail to hold it.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(resumed);
    // Taking the first half leaves the other half and one byte queued, which is below the limit
    // again. That releases the producer and calls the room waker once; without it the join would
    // hang.
    EXPECT_TRUE(receiver.try_receive()->is<SessionEvent::Output>());
    producer.join();
    EXPECT_TRUE(resumed);
    EXPECT_EQ(wakes, 1);
    // Order is kept, whatever was held back.
    EXPECT_TRUE(receiver.try_receive()->is<SessionEvent::Started>());
    EXPECT_EQ(receiver.try_receive()->get_if<SessionEvent::Output>()->bytes.size(), half);
}

TEST(EventChannel, AProducerHeldBackGoesOnWhenTheReceiverGoes) {
    auto [sink, receiver] = event_channel(nullptr);
    int wakes = 0;
    sink.sender.set_room_waker([&] { ++wakes; });
    // One piece may be larger than the limit by itself; it is queued whole and only then counts as
    // a backlog.
    sink.send(SessionEvent::Output{std::vector<std::uint8_t>(OUTPUT_BACKLOG_LIMIT + 1, 'a')});
    std::thread producer([sender = sink.sender] { sender.wait_for_room(); });
    { auto gone = std::move(receiver); }
    // Returns only because losing the receiver also releases waiting producers. The same step
    // clears the backlog and calls the waker, so nobody stays held back for a reader that can't
    // come.
    producer.join();
    EXPECT_FALSE(sink.sender.backlogged());
    EXPECT_EQ(wakes, 1);
    EXPECT_FALSE(sink.send(SessionEvent::Output{{'b'}}));
}

TEST(EventChannel, AReceiverWaitsForABatchOfOutputOrAnyOtherEventUntilItsDeadline) {
    using Clock = std::chrono::steady_clock;
    // With a batch of 100 bytes, 60 and 40 make it whole and return early, while 99 run into the
    // deadline and still give true, since something is there to take.
    struct Case {
        std::vector<std::size_t> outputs; // byte counts of the output queued
        bool other;                       // and another event after it
        bool at_once;                     // returns before its deadline
        bool anything;                    // and says that something waits
        const char* why;
    };
    const Case cases[] = {
        {{}, false, false, false, "nothing comes"},
        {{99}, false, false, true, "less than the batch waits for the rest, then is taken as it is"},
        {{60, 40}, false, true, true, "a whole batch"},
        {{}, true, true, true, "any other event"},
    };
    for (const auto& c : cases) {
        auto [sink, receiver] = event_channel(nullptr);
        for (std::size_t n : c.outputs) sink.send(SessionEvent::Output{std::vector<std::uint8_t>(n, 'a')});
        if (c.other) sink.send(SessionEvent::Started{});
        const auto start = Clock::now();
        EXPECT_EQ(receiver.wait_for_output(100, start + 300ms), c.anything) << c.why;
        const auto waited = Clock::now() - start;
        if (c.at_once) {
            // The bound lies below the 300ms deadline, so a wait that ran to its end can't pass
            // for an early return.
            EXPECT_LT(waited, 250ms) << c.why;
        } else {
            EXPECT_GE(waited, 300ms) << c.why;
        }
    }
}

TEST(EventChannel, AWaitingReceiverWakesForTheWholeBatchAndWhenTheLastSenderGoes) {
    using Clock = std::chrono::steady_clock;
    auto [sink, receiver] = event_channel(nullptr);
    std::thread producer([sender = sink.sender] {
        for (int i = 0; i < 10; ++i) {
            std::this_thread::sleep_for(5ms);
            sender.send(SessionEvent::Output{std::vector<std::uint8_t>(10, 'a')});
        }
    });
    const auto start = Clock::now();
    // Ten pieces of 10 bytes make the batch of 100, so only the last one should end the wait; the
    // 60s deadline is far enough off not to end it instead.
    EXPECT_TRUE(receiver.wait_for_output(100, start + 60s));
    EXPECT_GE(Clock::now() - start, 50ms) << "not woken before the tenth piece";
    producer.join();
    int pieces = 0;
    while (receiver.try_receive()) ++pieces;
    // The pieces stay separate events; waiting for a batch neither takes nor joins them.
    EXPECT_EQ(pieces, 10);

    // The lambda is mutable so that the captured sink can be moved out and destroyed while the
    // other thread waits. The earlier producer's copy went with its thread, so this is the last
    // sender.
    std::thread last([sink = std::move(sink)]() mutable {
        std::this_thread::sleep_for(20ms);
        auto gone = std::move(sink);
    });
    const auto closing = Clock::now();
    EXPECT_FALSE(receiver.wait_for_output(100, closing + 60s));
    EXPECT_LT(Clock::now() - closing, 30s) << "no sender is left to wait for";
    last.join();
}

// The prompt carries the answering end of the oneshot. Releasing the session discards the queued
// prompt and that end with it, so whoever waits for the answer is not left waiting.
TEST(EventChannel, AQuestionDiscardedWithTheSessionIsAnsweredNo) {
    auto [answer, waiting] = oneshot_channel<bool>();
    auto [sink, receiver] = event_channel(nullptr);
    {
        Session session(std::move(receiver), std::make_unique<EndedSessionHandle>());
        EXPECT_TRUE(sink.send(HostKeyPrompt{"SHA256:abc", std::move(answer)}));
    }
    auto result = waiting.poll();
    // Two layers: the outer value says that the wait is over, the missing inner one that no answer
    // was given.
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->has_value());
}

// A handle that reports into its own session's channel while it is released.
class ReportingHandle final : public SessionHandle {
public:
    ReportingHandle(EventSink sink, bool& queued) : sink_(std::move(sink)), queued_(queued) {}
    // The result of the send shows the order of release: false when the receiver went first, true
    // when the channel still took the event.
    ~ReportingHandle() override { queued_ = sink_.send(SessionEvent::Output{{'z'}}); }
    void write(std::span<const std::uint8_t>) const override {}
    void resize(std::uint16_t, std::uint16_t) const override {}

private:
    EventSink sink_;
    // Refers to the test's own flag, which must outlive the handle because the destructor writes
    // to it.
    bool& queued_;
};

TEST(EventChannel, ReleasingASessionDropsTheReceiverBeforeTheHandle) {
    // Starts as true, so a destructor that never ran fails the test as well.
    bool queued = true;
    {
        auto [sink, receiver] = event_channel(nullptr);
        Session session(std::move(receiver), std::make_unique<ReportingHandle>(std::move(sink), queued));
    }
    EXPECT_FALSE(queued);

    queued = true;
    auto [sink, receiver] = event_channel(nullptr);
    Session session(std::move(receiver), std::make_unique<ReportingHandle>(std::move(sink), queued));
    // Checked apart from destruction because the language orders the two differently: members are
    // destroyed in reverse order of declaration, but a member-wise assignment replaces them in
    // that order.
    session = ended_session(SessionEnd::Exited{}, nullptr); // replacing releases the old one
    EXPECT_FALSE(queued);
}

// Putting a new alternative anywhere but at the end, or swapping two, shifts the indices after it
// and fails here.
TEST(SessionEnd, VariantIndexFollowsTheDeclaredOrder) {
    EXPECT_EQ(SessionEnd(SessionEnd::Exited{}).value.index(), 0u);
    EXPECT_EQ(SessionEnd(SessionEnd::Lost{}).value.index(), 1u);
    EXPECT_EQ(SessionEnd(SessionEnd::Unreachable{"x"}).value.index(), 2u);
    EXPECT_EQ(SessionEnd(SessionEnd::AuthFailed{}).value.index(), 3u);
    EXPECT_EQ(SessionEnd(SessionEnd::HostKeyDeclined{}).value.index(), 4u);
    EXPECT_EQ(SessionEnd(SessionEnd::HostKeyChanged{}).value.index(), 5u);
    EXPECT_EQ(SessionEnd(SessionEnd::HostKeyMismatch{"y"}).value.index(), 6u);
    EXPECT_EQ(SessionEnd(SessionEnd::NotFound{}).value.index(), 7u);
    EXPECT_EQ(SessionEnd(SessionEnd::Failed{"z"}).value.index(), 8u);
}

TEST(SessionEnd, DiagnosticTexts) {
    // An end without data prints its bare name, one with a text puts it in quotes, and quotes
    // inside that text get a backslash: say "no" becomes Failed("say \"no\"").
    struct Row {
        SessionEnd end;
        std::string text;
    };
    const KeyChange change{"/k/known_hosts", 3, "?", "SHA256:new", "ssh-ed25519 AAAA"};
    const Row rows[] = {
        {SessionEnd::Exited{}, "Exited"},
        {SessionEnd::Unreachable{"refused"}, "Unreachable(\"refused\")"},
        {SessionEnd::HostKeyMismatch{"SHA256:x"}, "HostKeyMismatch { new: \"SHA256:x\" }"},
        {SessionEnd::Failed{"say \"no\""}, "Failed(\"say \\\"no\\\"\")"},
        {SessionEnd::HostKeyChanged{change},
         "HostKeyChanged(KeyChange { file: \"/k/known_hosts\", line: 3, old: \"?\", new: \"SHA256:new\", "
         "new_key: \"ssh-ed25519 AAAA\" })"},
    };
    for (const auto& row : rows) EXPECT_EQ(describe_session_end(row.end), row.text);
    // A host key error wraps the text of the end it holds, and the variant that takes a pointer
    // gives the same text.
    const HandlerError error = HandlerError::HostKey{SessionEnd::HostKeyDeclined{}};
    EXPECT_EQ(describe_handler_error(error), "HostKey(HostKeyDeclined)");
    EXPECT_EQ(describe_handler_error_ref(&error), "HostKey(HostKeyDeclined)");
    // The numeric code, -1 here, does not appear in the text.
    EXPECT_EQ(describe_handler_error(HandlerError::Transport{-1, "timeout"}), "Transport(\"timeout\")");
}

} // namespace
} // namespace kelp
