#include "session/session.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace kelp {
namespace {

struct Counter {
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    SharedRepaint repaint() const {
        auto c = calls;
        return std::make_shared<const RepaintCallback>([c] { ++*c; });
    }
};

TEST(EventChannel, SendAfterReceiverGoneReturnsFalseAndStillRepaints) {
    Counter counter;
    auto [sink, receiver] = event_channel(counter.repaint());
    { auto gone = std::move(receiver); }
    EXPECT_FALSE(sink.send(SessionEvent::Started{}));
    EXPECT_EQ(*counter.calls, 1);
}

TEST(EventChannel, EndedSessionYieldsOneEventThenClosed) {
    Counter counter;
    Session session = ended_session(SessionEnd::NotFound{}, counter.repaint());
    EXPECT_EQ(*counter.calls, 1);
    auto first = session.events.try_receive();
    ASSERT_TRUE(first.has_value());
    auto* ended = first->get_if<SessionEvent::Ended>();
    ASSERT_NE(ended, nullptr);
    EXPECT_TRUE(ended->end.is<SessionEnd::NotFound>());
    auto second = session.events.try_receive();
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), TryReceiveError::Closed);
    const std::uint8_t byte = 'x';
    session.handle->write(std::span(&byte, 1));
    session.handle->resize(80, 24);
}

TEST(EventChannel, CopiesKeepTheChannelOpenUntilTheLastGoes) {
    Counter counter;
    auto [sink, receiver] = event_channel(counter.repaint());
    auto copy = std::make_unique<EventSink>(sink);
    { auto original = std::move(sink); }
    EXPECT_EQ(receiver.try_receive().error(), TryReceiveError::Empty);
    EXPECT_TRUE(copy->send(SessionEvent::Output{{'a'}}));
    copy.reset();
    EXPECT_TRUE(receiver.try_receive().has_value());
    EXPECT_EQ(receiver.try_receive().error(), TryReceiveError::Closed);
}

TEST(EventChannel, DroppedHostKeyAnswerCountsAsNo) {
    auto [sender, receiver] = oneshot_channel<bool>();
    EXPECT_FALSE(receiver.poll().has_value());
    bool woken = false;
    receiver.on_ready([&] { woken = true; });
    { auto gone = std::move(sender); }
    EXPECT_TRUE(woken);
    auto answer = receiver.poll();
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->value_or(false));
}

} // namespace
} // namespace kelp
