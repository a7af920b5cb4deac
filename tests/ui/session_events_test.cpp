#include "harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

namespace kelp {
namespace {

using namespace std::chrono_literals;
using testing::Harness;
using testing::local_config;

// The clock of a frame's share of output, moved only by the test, by the
// frame's looks at it (each `tick` long: the work between two looks) and
// by its waits for more output: a wait runs out at its deadline unless what
// it waits for is there by then. `while_waiting` plays the session at the
// start of each wait; it may move the clock to the moment it sends. A busy
// machine changes nothing of it.
struct FakeOutputClock {
    OutputClock::TimePoint time{std::chrono::seconds(1000)};
    std::chrono::microseconds tick{0};
    std::function<void()> while_waiting;
    int waits = 0;

    OutputClock output_clock() {
        return {.now =
                    [this] {
                        time += tick;
                        return time;
                    },
                .wait_for_output = [this](EventReceiver& events, std::size_t bytes, OutputClock::TimePoint deadline) {
                    ++waits;
                    if (while_waiting) while_waiting();
                    if (events.queued_output() < bytes) time = std::max(time, deadline);
                    // Its deadline long past, the channel's own wait only
                    // tells whether anything is there.
                    return events.wait_for_output(bytes, OutputClock::TimePoint{});
                }};
    }
};

TEST(PumpSessionEvents, OutputContinuesAcrossEvents) {
    Harness h(local_config());
    FakeOutputClock clock;
    h.app->output_clock = clock.output_clock();
    h.output("\x1b[31");
    h.output("mA\xc3");
    h.output("\xa9");
    h.frame();
    EXPECT_EQ(h.app->term.grid[0][0].ch, U'A');
    EXPECT_EQ(h.app->term.grid[0][0].fg, CellColor(CellColor::Indexed{1}));
    EXPECT_EQ(h.app->term.grid[0][1].ch, U'\u00e9');
}

TEST(PumpSessionEvents, StartedGivesAFreshTerminal) {
    Harness h(local_config());
    FakeOutputClock clock;
    h.app->output_clock = clock.output_clock();
    h.output("xyz\x1b[");
    h.frame();
    h.app->mouse.held = true;
    h.app->screen = Screen::Reconnecting{};
    h.started[0].sink.send(SessionEvent::Started{});
    h.output("q");
    h.frame();
    EXPECT_TRUE(h.app->screen.is<Screen::Running>());
    EXPECT_EQ(h.app->term.grid[0][0].ch, U'q') << "the parser was reset too";
    EXPECT_FALSE(h.app->mouse.held);
}

TEST(PumpSessionEvents, AFloodIsFedOverSeveralFramesInOrder) {
    Harness h(local_config());
    // Every clear follows a printed letter, so each one has a whole
    // screen to blank.
    std::string clears;
    while (clears.size() < (1u << 20)) clears += "x\x1b[2J";
    for (int i = 0; i < 2; ++i) h.output(clears);
    h.output("\x1b[HZ");
    h.started[0].sink.send(SessionEnd::Exited{});
    h.frame();
    // Far more than a frame may take: the rest waits, and the next frame
    // is asked for at once.
    EXPECT_FALSE(h.app->exit_requested);
    EXPECT_NE(h.app->term.grid[0][0].ch, U'Z');
    EXPECT_GE(h.frame_context.repaints, 1);
    int frames = 1;
    while (!h.app->exit_requested && frames < 100000) {
        h.frame();
        ++frames;
    }
    EXPECT_GT(frames, 2);
    EXPECT_EQ(h.app->term.grid[0][0].ch, U'Z') << "all output came before the end";
    EXPECT_TRUE(h.frame_context.closed);
}

// Lines of plain text, `bytes` long in all.
std::string plain_text(std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += std::string(78, 'a') + "\r\n";
    return text;
}

TEST(PumpSessionEvents, AFrameFeedsOutputForNineTimesItsDrawingNotForTheIdleTimeBeforeIt) {
    Harness h(local_config());
    h.frame_context.drawing = 1ms;
    FakeOutputClock clock;
    clock.tick = 100us;
    h.app->output_clock = clock.output_clock();
    h.frame();
    // Idle until the output comes.
    clock.time += 200ms;
    h.frame_context.clock += 200ms;
    h.output(plain_text(1u << 20));
    const auto start = clock.time;
    h.app->pump_session_events(h.frame_context);
    EXPECT_GE(h.frame_context.repaints, 1) << "the rest waits for the next frame, which is asked for";
    // Nine milliseconds, up to the look that found them over; the idle
    // pause would have given the fifty of the cap.
    EXPECT_GE(clock.time - start, 9ms);
    EXPECT_LE(clock.time - start, 9ms + clock.tick);
}

TEST(PumpSessionEvents, AFrameWaitsForAFloodThatKeepsComingAndDrawsWhenItPauses) {
    Harness h(local_config());
    h.frame_context.drawing = 5ms; // a budget of 45 ms
    FakeOutputClock clock;
    h.app->output_clock = clock.output_clock();
    h.output(plain_text(64u << 10));
    // The flood goes on a millisecond into the frame's first wait, then pauses.
    clock.while_waiting = [&] {
        if (clock.waits > 1) return;
        clock.time += 1ms;
        h.output(plain_text(8u << 10) + "\x1b[HZ");
    };
    const auto start = clock.time;
    h.app->pump_session_events(h.frame_context);
    EXPECT_EQ(h.app->term.grid[0][0].ch, U'Z') << "the frame drew before the flood's next piece";
    EXPECT_LT(clock.time - start, 40ms) << "once the flood paused, the frame drew without waiting out its budget";
    EXPECT_EQ(h.frame_context.repaints, 0) << "the frame left output for the next one";
}

TEST(PumpSessionEvents, ABurstIsDrawnAtOnce) {
    Harness h(local_config());
    h.frame_context.drawing = 5ms;
    FakeOutputClock clock;
    h.app->output_clock = clock.output_clock();
    h.output(plain_text(4u << 10));
    // More comes as soon as the frame waits for it.
    clock.while_waiting = [&] { h.output("\x1b[HZ"); };
    h.app->pump_session_events(h.frame_context);
    EXPECT_EQ(clock.waits, 0) << "the frame waited for more than a burst";
    EXPECT_NE(h.app->term.grid[0][0].ch, U'Z');
}

TEST(PumpSessionEvents, SecondHostKeyQuestionReleasesTheFirst) {
    Harness h(local_config());
    auto [first, first_answer] = oneshot_channel<bool>();
    auto [second, second_answer] = oneshot_channel<bool>();
    h.started[0].sink.send(HostKeyPrompt{"SHA256:a", std::move(first)});
    h.started[0].sink.send(HostKeyPrompt{"SHA256:b", std::move(second)});
    h.app->pump_session_events(h.frame_context);
    ASSERT_TRUE(h.app->host_key_prompt.has_value());
    EXPECT_EQ(h.app->host_key_prompt->fingerprint, "SHA256:b");
    const auto got = first_answer.poll();
    ASSERT_TRUE(got.has_value());
    EXPECT_FALSE(got->has_value()) << "dropped without an answer counts as no";
    EXPECT_FALSE(second_answer.poll().has_value());
}

TEST(HandleSessionEnd, LocalEnds) {
    struct Case {
        SessionEnd end;
        LocalOnExit on_exit;
        std::optional<std::string> failed;
        std::size_t starts;
        bool exit;
        const char* why;
    };
    const Case cases[] = {
        {SessionEnd::NotFound{}, LocalOnExit::Restart,
         "Couldn't find /no/such.\nIt has to be installed for this app to work.", 1, false, "missing program"},
        {SessionEnd::Failed{"boom"}, LocalOnExit::Restart, "Couldn't start /no/such: boom", 1, false,
         "start failure"},
        {SessionEnd::Exited{}, LocalOnExit::Restart, std::nullopt, 2, false, "restart"},
        {SessionEnd::Exited{}, LocalOnExit::Close, std::nullopt, 1, true, "close"},
    };
    for (const auto& c : cases) {
        Config config = local_config("/no/such");
        config.local->on_exit = c.on_exit;
        Harness h(config);
        h.started[0].sink.send(c.end);
        h.frame();
        EXPECT_EQ(h.started.size(), c.starts) << c.why;
        EXPECT_EQ(h.app->exit_requested, c.exit) << c.why;
        EXPECT_EQ(h.frame_context.closed, c.exit) << c.why << ": the window closes in the same frame";
        if (c.failed) {
            const auto* failed = h.app->screen.get_if<Screen::Failed>();
            ASSERT_NE(failed, nullptr) << c.why;
            EXPECT_EQ(failed->message, *c.failed) << c.why;
            EXPECT_FALSE(h.app->session.has_value()) << c.why;
        } else {
            EXPECT_TRUE(h.app->screen.is<Screen::Running>()) << c.why;
        }
    }
}

// The button row, [text] retry then [text] exit, is centred at the bottom
// of the card, inside its 24-point margin.
Point card_button(bool exit) {
    ImGuiWindow* card = Harness::window("kelp_status");
    const float centre = card->Pos.x + card->Size.x / 2;
    return Point{exit ? centre + 20 : centre - 20, card->Pos.y + card->Size.y - 24 - 8};
}

TEST(FailedCard, ExitCloses) {
    Harness h(local_config("/no/such"));
    h.started[0].sink.send(SessionEnd::NotFound{});
    h.frame();
    h.frame();
    ImGuiWindow* card = Harness::window("kelp_status");
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(card->Active);
    h.click(card_button(true));
    EXPECT_TRUE(h.app->exit_requested);
}

TEST(FailedCard, RetryStartsAgain) {
    Harness again(local_config("/no/such"));
    again.started[0].sink.send(SessionEnd::NotFound{});
    again.frame();
    again.frame();
    again.click(card_button(false));
    EXPECT_EQ(again.started.size(), 2u);
    EXPECT_TRUE(again.app->screen.is<Screen::Running>());
}

TEST(Deadlines, RepaintAfterTheSmallerOfRestAndAQuarterSecond) {
    struct Case {
        std::chrono::milliseconds rest;
        std::chrono::milliseconds repaint;
    };
    const Case cases[] = {{std::chrono::milliseconds(3700), std::chrono::milliseconds(250)},
                          {std::chrono::milliseconds(120), std::chrono::milliseconds(120)}};
    for (const auto& c : cases) {
        Config config = local_config();
        config.local.reset();
        config.ssh = Ssh{};
        Harness h(config);
        h.app->window.reset();
        h.app->screen = Screen::Lost{h.frame_context.clock + c.rest};
        h.app->pump_session_events(h.frame_context);
        EXPECT_EQ(h.frame_context.repaint_after, std::vector<std::chrono::milliseconds>{c.repaint});
    }
}

} // namespace
} // namespace kelp
