/*
 * Checks that a secret's buffer is all zeros when it is given up, whether by destruction,
 * replacement or growth, and that edits, copies and self-assignment keep the text right. A
 * released buffer cannot be looked into afterwards, so watched() hangs an observer on the secret,
 * which reports the bytes of each wipe to a WipeLog. The log outlives the secret, so a test can
 * read the records once the secret is gone.
 */
#include "session/secret.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace kelp {
namespace {

// Records every buffer wipe: its size and whether it was all zeros.
struct WipeLog {
    struct Wipe {
        std::size_t capacity;
        bool all_zero;
    };
    std::shared_ptr<std::vector<Wipe>> wipes = std::make_shared<std::vector<Wipe>>();
    Secret::WipeObserver observer() const {
        // The lambda holds its own reference to the list, so it does not depend on the WipeLog
        // staying where it is.
        auto log = wipes;
        return [log](std::span<const unsigned char> storage) {
            log->push_back({storage.size(), std::all_of(storage.begin(), storage.end(), [](unsigned char b) {
                                return b == 0;
                            })});
        };
    }
};

Secret watched(std::string_view text, const WipeLog& log) {
    Secret secret(text);
    secret.observe_wipes(log.observer());
    return secret;
}

TEST(Secret, ReleasedBufferIsWipedWhole) {
    WipeLog log;
    { Secret secret = watched("hunter2", log); }
    ASSERT_EQ(log.wipes->size(), 1u);
    // Seven characters and the terminating NUL take 8 bytes; the buffer may be larger, and the
    // wipe has to cover all of it.
    EXPECT_GE(log.wipes->front().capacity, 8u);
    EXPECT_TRUE(log.wipes->front().all_zero);
}

TEST(Secret, ReplacedBufferIsWiped) {
    WipeLog log;
    Secret secret = watched("old password", log);
    secret = std::string_view("new");
    ASSERT_EQ(log.wipes->size(), 1u);
    EXPECT_TRUE(log.wipes->front().all_zero);
    EXPECT_EQ(secret.view(), "new");

    secret = Secret("newer"); // a move in replaces the buffer too
    ASSERT_EQ(log.wipes->size(), 2u);
    EXPECT_TRUE(log.wipes->back().all_zero);
}

TEST(Secret, GrowingWipesTheSmallerBuffer) {
    WipeLog log;
    Secret secret = watched("a", log);
    // How often the buffer grows is left open: at least one wipe is expected on the way from 1 to
    // 41 characters.
    for (int i = 0; i < 40; ++i) secret.append("b");
    EXPECT_EQ(secret.size(), 41u);
    EXPECT_FALSE(log.wipes->empty());
    for (const auto& wipe : *log.wipes) EXPECT_TRUE(wipe.all_zero);
}

TEST(Secret, ObserverMovesWithTheBuffer) {
    WipeLog log;
    auto moved = std::make_unique<Secret>(watched("pin", log));
    // A move hands the buffer over, so the emptied secrets have nothing to wipe; the single wipe
    // comes with reset().
    EXPECT_TRUE(log.wipes->empty());
    moved.reset();
    EXPECT_EQ(log.wipes->size(), 1u);
}

TEST(Secret, EditingLikeATextField) {
    struct Row {
        std::string text;
        std::string after_pop;
        const char* why;
    };
    const Row rows[] = {
        {"abc", "ab", "one ASCII character goes"},
        {"p\xC3\xA4", "p", "a two-byte character goes whole"},
        {"x\xF0\x9F\x94\x91", "x", "a four-byte character goes whole"},
        {"", "", "nothing to remove"},
    };
    for (const auto& row : rows) {
        Secret secret(row.text);
        secret.pop_back_char();
        EXPECT_EQ(secret.view(), row.after_pop) << row.why;
        EXPECT_STREQ(secret.c_str(), row.after_pop.c_str()) << row.why;
    }
}

TEST(Secret, AppendingItsOwnTextIsSafe) {
    Secret secret("abc");
    // The argument points into the buffer that growing replaces, so its text must be taken over
    // before that buffer is wiped: 3 characters become 6, then 12.
    secret.append(secret.view());
    secret.append(secret.view());
    EXPECT_EQ(secret.view(), "abcabcabcabc");
    secret = secret.view().substr(3, 3);
    EXPECT_EQ(secret.view(), "abc");
}

TEST(Secret, CopiesAreEqualAndIndependent) {
    Secret original("s3cret");
    Secret copy = original;
    EXPECT_TRUE(copy == original);
    copy.append("!");
    EXPECT_FALSE(copy == original);
    EXPECT_EQ(original.view(), "s3cret");
    copy.clear();
    EXPECT_TRUE(copy.empty());
    EXPECT_STREQ(copy.c_str(), "");
}

} // namespace
} // namespace kelp
