/*
 * Drives both ends of a one-answer channel through sending, dropping, replacing and a second
 * thread. poll() answers in two layers: an empty outer optional means nothing has happened yet, an
 * empty inner one that the sender went away without an answer. The on_ready callback runs in both
 * of the settled cases.
 */
#include "session/oneshot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kelp {
namespace {

TEST(OneShot, NothingBeforeTheAnswer) {
    auto [sender, receiver] = oneshot_channel<bool>();
    EXPECT_FALSE(receiver.poll().has_value());
}

TEST(OneShot, AnswerArrivesAndWakesTheReceiver) {
    struct Row {
        bool answer;
    };
    // A sent false must not look like a missing answer: both optionals are filled, and only the
    // innermost value is false.
    for (const Row row : {Row{true}, Row{false}}) {
        auto [sender, receiver] = oneshot_channel<bool>();
        int woken = 0;
        receiver.on_ready([&] { ++woken; });
        EXPECT_TRUE(sender.send(row.answer));
        EXPECT_EQ(woken, 1);
        auto result = receiver.poll();
        ASSERT_TRUE(result.has_value());
        ASSERT_TRUE(result->has_value());
        EXPECT_EQ(**result, row.answer);
    }
}

TEST(OneShot, DroppedSenderCountsAsNo) {
    auto [sender, receiver] = oneshot_channel<bool>();
    bool woken = false;
    receiver.on_ready([&] { woken = true; });
    { auto gone = std::move(sender); }
    // The sender died at the end of the inner block, and that alone has to wake the receiver.
    EXPECT_TRUE(woken);
    auto answer = receiver.poll();
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->has_value());
    EXPECT_FALSE(answer->value_or(false));
}

TEST(OneShot, WakerSetAfterTheAnswerRunsAtOnce) {
    auto [sender, receiver] = oneshot_channel<bool>();
    sender.send(true);
    bool woken = false;
    receiver.on_ready([&] { woken = true; });
    EXPECT_TRUE(woken);
}

TEST(OneShot, SendToAGoneReceiverReportsFalse) {
    auto [sender, receiver] = oneshot_channel<bool>();
    { auto gone = std::move(receiver); }
    EXPECT_FALSE(sender.send(true));
}

TEST(OneShot, ReplacingAReceiverLetsGoOfItsChannel) {
    auto [first_sender, receiver] = oneshot_channel<bool>();
    auto [second_sender, second_receiver] = oneshot_channel<bool>();
    // The assignment has to give up the first channel at once, so its sender sees a gone receiver.
    receiver = std::move(second_receiver);
    EXPECT_FALSE(first_sender.send(true));
    EXPECT_TRUE(second_sender.send(true));
    EXPECT_EQ(receiver.poll(), std::optional<std::optional<bool>>(true));
}

TEST(OneShot, AnswerFromAnotherThread) {
    auto [sender, receiver] = oneshot_channel<bool>();
    // Atomic because the callback runs inside send(), on the answering thread.
    std::atomic<bool> woken = false;
    receiver.on_ready([&] { woken = true; });
    std::thread answering([s = std::move(sender)]() mutable { s.send(true); });
    answering.join();
    EXPECT_TRUE(woken);
    EXPECT_EQ(receiver.poll(), std::optional<std::optional<bool>>(true));
}

} // namespace
} // namespace kelp
