/*
 * Tests the known_hosts code from the bottom up: decoding and fingerprinting a key, matching a
 * host against an entry, finding entries in a text, then reading, appending to and rewriting a
 * real file, and at last the decision about a server's key. Most tests are tables whose rows carry
 * a reason that is printed on failure. The file tests share a fixture with a path in a fresh
 * temporary folder and a policy that asks about unknown keys. Expected results are mostly line
 * numbers, which follow one rule throughout: comment lines are not counted, blank lines are. Where
 * the format has to agree with OpenSSH, ssh-keygen makes or reads the data.
 */
#include "files/regular_file.hpp"
#include "session/ssh/host_key_policy.hpp"
#include "session/ssh/known_hosts.hpp"

#include "sshd_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kelp::test {
namespace {

// The keys are bare Base64 without the type name, so that tests can build whole lines or damaged
// ones around them. key_a and key_b share an algorithm, which makes one a changed version of the
// other; the ECDSA and RSA keys stand for a host's keys of other algorithms.
constexpr std::string_view key_a = "AAAAC3NzaC1lZDI1NTE5AAAAILKqtZEMchobUVPuW3FxIT0U5y9ew314Pv6CmD0bPX1A";
constexpr std::string_view key_b = "AAAAC3NzaC1lZDI1NTE5AAAAIFDblCjIwmKDOD/g4exHgqGvrM6adJtmVaaORKqAVljx";
constexpr std::string_view key_ecdsa =
    "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBM0W0xv92mjRfXfbCHDKkRkM7lpMtBFyNrU6Zd6y4AVSheTd0goK4ECzXId1YkphWj4ePRkjwabbrXrPEMzBvns=";
constexpr std::string_view key_rsa =
    "AAAAB3NzaC1yc2EAAAADAQABAAAAgQC43qHPj7lB9ODG3K4xBmBLeSd57cJOlH55iYtxh1IIofvG4t2EiikbJnLoM613HJ4ouTyPs7BCl7SZQ+19I5"
    "FEKrDFeloSI8OizhbDfM5KjpTqOOToylMcgthqe+rwHMuHSRYsIgaEuQJMpEcTaXENKC2EK1iqZz1gZPRJRlnjGw==";
// `ssh-keygen -H` of "example.org" with key_a.
constexpr std::string_view hashed_example = "|1|DMAb5N3oreVPuAurAeJrdEXk/gs=|GmSq0D8Pu9FdEDr1KyFANL2OPNM=";

// The text must be valid Base64, since the decoded blob is used unchecked. The key's type is read
// from the blob itself, so no type name is passed in.
PublicKey key(std::string_view base64) {
    auto parsed = parse_public_key(*decode_key_blob(base64));
    EXPECT_TRUE(parsed.has_value());
    return *parsed;
}

TEST(HostKey, FingerprintIsSha256AndUnpaddedBase64) {
    // Same text as `ssh-keygen -l` prints for this key.
    EXPECT_EQ(fingerprint(key(key_a).blob), "SHA256:FnurvWTyXlQj09/HANW8F0tymn0iyIKJ0PtBHeHTJDU");
    // 7 characters of "SHA256:" and 43 of Base64: a 32-byte digest encodes to 44 characters, the
    // last of which is the padding that is left off.
    EXPECT_EQ(fingerprint(key(key_a).blob).size(), 50u);
    EXPECT_EQ(key(key_a).type, "ssh-ed25519");
    EXPECT_EQ(openssh_line(key(key_a)), "ssh-ed25519 " + std::string(key_a));
}

TEST(HostKey, Base64IsStrict) {
    struct Row { std::string_view text; bool valid; const char* why; };
    const Row rows[] = {
        {"", true, "empty is empty"},
        {"Zm9v", true, "plain"},
        {"Zm8=", true, "one pad"},
        {"Zg==", true, "two pads"},
        {"Zm9", false, "length not a multiple of four"},
        {"Zm 9v", false, "a blank inside"},
        {"Z=9v", false, "padding inside"},
        {"Z===", false, "three pads"},
        {"Zm9v\n", false, "trailing line feed"},
        {"Zm-v", false, "URL alphabet"},
    };
    for (const Row& row : rows) {
        // Only whether the text decodes is compared here. An empty text is a success with no
        // bytes, so a caller cannot take success to mean that there is a key.
        EXPECT_EQ(decode_key_blob(row.text).has_value(), row.valid) << row.why;
    }
    // Four characters stand for three bytes, and each pad takes one away: 3 - 2 = 1.
    EXPECT_EQ(decode_key_blob("Zg==")->size(), 1u);
}

TEST(KnownHosts, PatternAndEntryMatching) {
    // Port 22 gives the bare name and any other port the bracketed form, so one host on two ports
    // has two separate identities in the file.
    EXPECT_EQ(host_pattern("example.org", 22), "example.org");
    EXPECT_EQ(host_pattern("example.org", 2222), "[example.org]:2222");
    struct Row { std::string_view entry; std::string_view pattern; bool matches; const char* why; };
    // Each entry is a single name out of a line's host list, not the whole list. A hashed name
    // cannot be turned back into text: the pattern is hashed with the entry's salt and the results
    // are compared. A malformed hashed entry simply does not match; it is no error.
    const Row rows[] = {
        {"example.org", "example.org", true, "exact"},
        {"Example.org", "example.org", false, "case matters"},
        {"*.org", "example.org", false, "no wildcards"},
        {"!example.org", "example.org", false, "no negation"},
        {hashed_example, "example.org", true, "hashed name"},
        {hashed_example, "example.com", false, "hashed, other name"},
        {"|1|DMAb5N3oreVPuAurAeJrdEXk/gs|GmSq0D8Pu9FdEDr1KyFANL2OPNM=", "example.org", false, "salt not Base64"},
        {"|1|DMAb5N3oreVPuAurAeJrdEXk/gs=", "example.org", false, "no hash"},
        {"[example.org]:2222", "[example.org]:2222", true, "port pattern"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(host_entry_matches(row.entry, row.pattern), row.matches) << row.why;
    }
}

TEST(KnownHosts, LookupNumbersLinesWithoutComments) {
    const std::string a(key_a), b(key_b), e(key_ecdsa);
    struct Row {
        std::string text;
        std::string pattern;
        std::vector<std::size_t> lines;
        const char* why;
    };
    const Row rows[] = {
        {"example.org ssh-ed25519 " + a + "\n", "example.org", {1}, "one entry"},
        {"# comment\nexample.org ssh-ed25519 " + a + "\n", "example.org", {1}, "comment not counted"},
        {"\nexample.org ssh-ed25519 " + a + "\n", "example.org", {2}, "blank line counted"},
        {"other ssh-ed25519 " + b + "\nx,example.org ssh-ed25519 " + a + " comment\n", "example.org", {2},
         "host list with comma, trailing comment"},
        {"example.org ssh-ed25519\n", "example.org", {}, "too few fields"},
        {"[example.org]:2222 ssh-ed25519 " + a + "\n", "example.org", {}, "port entry does not serve port 22"},
        {"[example.org]:2222 ssh-ed25519 " + a + "\n", "[example.org]:2222", {1}, "port entry"},
        {"example.org ecdsa-sha2-nistp256 " + e + "\nexample.org ssh-ed25519 " + a + "\n", "example.org", {1, 2},
         "every matching line in order"},
        {"other ssh-ed25519 not-base64\nexample.org ssh-ed25519 " + a, "example.org", {2},
         "bad key of another host is never decoded; no final line feed"},
        {std::string(hashed_example) + " ssh-ed25519 " + a + "\n", "example.org", {1}, "hashed"},
    };
    for (const Row& row : rows) {
        const auto found = find_known_hosts(row.text, row.pattern);
        ASSERT_TRUE(found.has_value()) << row.why << ": " << found.error();
        // Only the line numbers are compared, in the order found, which also shows that no
        // matching line is missing or reported twice.
        std::vector<std::size_t> lines;
        for (const auto& entry : *found) lines.push_back(entry.line);
        EXPECT_EQ(lines, row.lines) << row.why;
    }
}

TEST(KnownHosts, LookupFailures) {
    struct Row { std::string text; const char* why; };
    // One bad line that names the host fails the whole lookup instead of being skipped, as a
    // skipped entry would look like an unknown host. Text that is not UTF-8 fails it even on
    // another host's line. Fields are split at single spaces, so a double space leaves the second
    // field empty and moves "ssh-ed25519" to where the key is expected.
    const Row rows[] = {
        {"example.org ssh-ed25519 not-base64\n", "matching key not Base64"},
        {"example.org ssh-ed25519 Zm9vYmFy\n", "matching key not a key"},
        {"other ssh-ed25519 \xff\xfe\n", "not UTF-8"},
        {"example.org  ssh-ed25519 " + std::string(key_a) + "\n", "double space: the key field is the type"},
    };
    for (const Row& row : rows) {
        EXPECT_FALSE(find_known_hosts(row.text, "example.org").has_value()) << row.why;
    }
}

class KnownHostsFile : public ::testing::Test {
protected:
    // The two folders above the file do not exist at first: a test either creates them or relies
    // on the writer to do so.
    fs::path file() const { return dir_.path() / "data" / "sub" / "known_hosts"; }
    // The plain case that tests vary: no pinned keys, a known_hosts file, and new keys not
    // accepted without asking.
    HostKeyPolicy policy() const { return HostKeyPolicy{"example.org", 22, {}, file(), false}; }
    TempDir dir_;
};

// The lines that a lookup of the file gives.
std::vector<std::size_t> lines_in_file(const fs::path& file, std::string_view host) {
    std::vector<std::size_t> lines;
    // The lookup hands over each entry through the callback as it reads the file, and its own
    // result tells only whether the reading succeeded. It takes host and port, where
    // find_known_hosts takes a ready pattern.
    const auto looked_up = lookup_known_hosts(file, host, 22, [&](KnownHost&& entry) { lines.push_back(entry.line); });
    EXPECT_TRUE(looked_up.has_value()) << looked_up.error();
    return lines;
}

TEST_F(KnownHostsFile, ReadInPiecesTheFileIsLookedUpAsAWhole) {
    fs::create_directories(file().parent_path());
    // A comment with a two-byte character, the host's line, another host's,
    // and the host in a list with a comment after its key; the comment in
    // front moves each place of these lines onto the edge of the reader's
    // first piece in turn.
    const std::string lines = "# caf\xC3\xA9\nexample.org ssh-ed25519 " + std::string(key_a) + "\nx ssh-ed25519 " +
                              std::string(key_b) + "\nalias,example.org ssh-ed25519 " + std::string(key_b) + " c\r\n";
    // The padding line is read_piece_size - shift bytes long: the "#", the x's and the line feed.
    // The first piece therefore ends exactly `shift` bytes into `lines`. At shift 0 the lines
    // begin with the second piece; at the last shift they end with the first.
    for (std::size_t shift = 0; shift <= lines.size(); ++shift) {
        write_file(file(), "#" + std::string(read_piece_size - 2 - shift, 'x') + "\n" + lines);
        // Neither comment is counted, so the host's own line is 1, the line of "x" is 2 and the
        // list with the alias is 3, wherever the edge falls.
        EXPECT_EQ(lines_in_file(file(), "example.org"), (std::vector<std::size_t>{1, 3})) << "shift " << shift;
    }
}

TEST_F(KnownHostsFile, RewrittenInPiecesTheFileKeepsItsLinesWhole) {
    fs::create_directories(file().parent_path());
    // CR LF line ends, a CR inside a line and the server's line to drop (a
    // comment after its key, where the CR is no part of the key), with the
    // edge of the reader's first piece before, at and after each CR and LF
    // in turn.
    const std::string lines = "a ssh-ed25519 " + std::string(key_a) + "\r\nsrv ssh-ed25519 " + std::string(key_a) +
                              " c\r\n# x\ry\r\r\n";
    // Only the one CR right before a line feed belongs to the line end. So "# x\ry\r\r\n" keeps
    // its inner CR and the first of the two at the end, and becomes "# x\ry\r\n".
    const std::string kept = "a ssh-ed25519 " + std::string(key_a) + "\n# x\ry\r\n";
    for (std::size_t shift = 1; shift + 1 < lines.size(); ++shift) {
        // Skips an edge with no CR or LF within one byte of it. The search starts at shift - 1,
        // and a hit beyond shift + 1, or none at all, means that this edge cuts through ordinary
        // text.
        if (lines.find_first_of("\r\n", shift - 1) > shift + 1) continue;
        const std::string padding = "#" + std::string(read_piece_size - 2 - shift, 'x') + "\n";
        write_file(file(), padding + lines);
        ASSERT_TRUE(rewrite_known_hosts(file(), "srv", 22, key(key_b)));
        // The host's old line is gone and its new one stands last, while the padding line in
        // front, itself longer than most of a piece, comes through unchanged.
        EXPECT_EQ(read_file(file()), padding + kept + "srv ssh-ed25519 " + std::string(key_b) + "\n")
            << "shift " << shift;
    }
}

TEST_F(KnownHostsFile, LongLinesAreLookedUpWithoutBeingKept) {
    fs::create_directories(file().parent_path());
    // 1 << 20 is 1,048,576 characters, put into each field in turn: comment, host name, key and
    // trailing comment.
    const std::string mib(1 << 20, 'h');
    const std::string a(key_a);
    struct Row {
        std::string text;
        std::vector<std::size_t> lines;
        const char* why;
    };
    const Row rows[] = {
        {"#" + mib + "\nexample.org ssh-ed25519 " + a + "\n", {1}, "a comment of a mebibyte"},
        {mib + " ssh-ed25519 " + a + "\nexample.org ssh-ed25519 " + a + "\n", {2}, "another host's long name"},
        {"other ssh-ed25519 " + mib + "\nexample.org ssh-ed25519 " + a + "\n", {2}, "another host's long key"},
        {"example.org ssh-ed25519 " + a + " " + mib + "\n", {1}, "a long comment after the key"},
        {"h," + mib + ",example.org ssh-ed25519 " + a + "\n", {1}, "the host at the end of a long list"},
        {"example.org" + mib + " ssh-ed25519 " + a + "\n", {}, "a long name that begins with the host's"},
    };
    for (const Row& row : rows) {
        write_file(file(), row.text);
        EXPECT_EQ(lines_in_file(file(), "example.org"), row.lines) << row.why;
    }
    // 204,800 characters, a multiple of four from the Base64 alphabet, so it is the length that is
    // refused. The limit concerns the wanted host alone: the mebibyte key of another host above
    // was passed over.
    write_file(file(), "example.org ssh-ed25519 " + std::string(200 * 1024, 'A') + "\n");
    const auto looked_up = lookup_known_hosts(file(), "example.org", 22, [](KnownHost&&) {});
    ASSERT_FALSE(looked_up.has_value()) << "the host's key is far longer than any key";
    EXPECT_EQ(looked_up.error(), "line 1: key too long");
}

TEST_F(KnownHostsFile, AppendCreatesFoldersAndStartsWithLineFeed) {
    // The mode of a created file depends on the process's mask, so it is fixed for the check
    // below: with a mask of 077 the read bits of group and others would be missing. The old mask
    // is put back because it applies to the whole process.
    const mode_t old_mask = ::umask(022);
    ASSERT_TRUE(append_known_host(file(), "example.org", 22, key(key_a)));
    ASSERT_TRUE(append_known_host(file(), "example.org", 2222, key(key_b)));
    ::umask(old_mask);
    EXPECT_EQ(read_file(file()), "\nexample.org ssh-ed25519 " + std::string(key_a) +
                                     "\n[example.org]:2222 ssh-ed25519 " + std::string(key_b) + "\n");
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    // OpenSSH reads what we wrote.
    EXPECT_EQ(run("ssh-keygen -F example.org -f " + file().string() + " >/dev/null"), 0);
    EXPECT_EQ(run("ssh-keygen -F '[example.org]:2222' -f " + file().string() + " >/dev/null"), 0);
}

TEST_F(KnownHostsFile, AppendAddsMissingFinalLineFeed) {
    fs::create_directories(file().parent_path());
    write_file(file(), "# no final line feed");
    // Without the added line feed the entry would run on from the comment and be part of it, and
    // the host would stay unknown.
    ASSERT_TRUE(append_known_host(file(), "example.org", 22, key(key_a)));
    EXPECT_EQ(read_file(file()), "# no final line feed\nexample.org ssh-ed25519 " + std::string(key_a) + "\n");
}

// Accepting a changed ed25519 key of a host that has an RSA key stored too:
// only the host's keys of the new key's algorithm go; its RSA line and the
// other hosts' lines stay, in their order, and the new key comes last.
TEST_F(KnownHostsFile, ARewriteDropsOnlyTheHostsKeysOfTheNewKeysAlgorithm) {
    fs::create_directories(file().parent_path());
    const std::string a(key_a), b(key_b), e(key_ecdsa), r(key_rsa);
    // Two ed25519 keys of the host, both dropped: a stale second one would
    // stay trusted.
    write_file(file(), "x ssh-ed25519 " + a + "\nsrv ssh-ed25519 " + a + "\nsrv ssh-rsa " + r + "\ny ssh-rsa " + r +
                           "\nalias,srv ssh-ed25519 " + b + "\nsrv,alias ecdsa-sha2-nistp256 " + e + "\nz ssh-ed25519 " +
                           a + "\n");
    ASSERT_TRUE(rewrite_known_hosts(file(), "srv", 22, key(key_b)));
    EXPECT_EQ(read_file(file()), "x ssh-ed25519 " + a + "\nsrv ssh-rsa " + r + "\ny ssh-rsa " + r +
                                     "\nsrv,alias ecdsa-sha2-nistp256 " + e + "\nz ssh-ed25519 " + a +
                                     "\nsrv ssh-ed25519 " + b + "\n");
}

TEST_F(KnownHostsFile, JudgeDecisions) {
    const std::string a(key_a), b(key_b), e(key_ecdsa);
    using D = HostKeyDecision;
    // The server shows key_a in every row, so a row is described by what is stored for the host.
    // changed_line matters for decision 3 alone and is 0 elsewhere.
    struct Row { std::string text; int decision; std::size_t changed_line; const char* why; };
    // decision: 0 trust, 1 learn, 2 ask, 3 changed, 4 failed
    const Row rows[] = {
        {"example.org ssh-ed25519 " + a + "\n", 0, 0, "stored key matches"},
        {"", 2, 0, "no entry: ask"},
        {"example.org ecdsa-sha2-nistp256 " + e + "\n", 2, 0, "other key type only: ask"},
        {"# c\nexample.org ssh-ed25519 " + b + "\n", 3, 1, "changed, comment above not counted"},
        {"x y z\nexample.org ssh-ed25519 " + b + "\nexample.org ssh-ed25519 " + a + "\n", 3, 2,
         "first entry of the type decides"},
        {"example.org ssh-ed25519 ???\n", 4, 0, "bad entry: cant read"},
    };
    for (const Row& row : rows) {
        fs::create_directories(file().parent_path());
        write_file(file(), row.text);
        const D decision = judge_host_key(policy(), key(key_a));
        switch (row.decision) {
        case 0: EXPECT_TRUE(std::holds_alternative<D::Trust>(decision.value)) << row.why; break;
        case 1: EXPECT_TRUE(std::holds_alternative<D::Learn>(decision.value)) << row.why; break;
        case 2: EXPECT_TRUE(std::holds_alternative<D::Ask>(decision.value)) << row.why; break;
        case 3: {
            // A changed key and an unreadable file both arrive as Refuse; what sets them apart is
            // the session end inside, so the alternative alone would not tell the two cases apart.
            const auto* refuse = std::get_if<D::Refuse>(&decision.value);
            ASSERT_NE(refuse, nullptr) << row.why;
            const auto* changed = refuse->end.get_if<SessionEnd::HostKeyChanged>();
            ASSERT_NE(changed, nullptr) << row.why;
            EXPECT_EQ(changed->change.line, row.changed_line) << row.why;
            EXPECT_EQ(changed->change.old, fingerprint(key(key_b).blob)) << row.why;
            EXPECT_EQ(changed->change.new_, fingerprint(key(key_a).blob)) << row.why;
            // The whole key in the form of openssh_line, not its fingerprint: this is the text
            // that replace_known_host_key is given when the user accepts the change.
            EXPECT_EQ(changed->change.new_key, "ssh-ed25519 " + a) << row.why;
            EXPECT_EQ(changed->change.file, file()) << row.why;
            break;
        }
        case 4: {
            const auto* refuse = std::get_if<D::Refuse>(&decision.value);
            ASSERT_NE(refuse, nullptr) << row.why;
            const auto* failed = refuse->end.get_if<SessionEnd::Failed>();
            ASSERT_NE(failed, nullptr) << row.why;
            // Only the beginning is fixed; the cause after the colon comes from the failed lookup.
            EXPECT_TRUE(failed->text.starts_with("cant read " + file().string() + ": ")) << failed->text;
            break;
        }
        }
    }
}

TEST_F(KnownHostsFile, PinnedKeysAloneDecide) {
    fs::create_directories(file().parent_path());
    // By this file alone key_a would be a changed key. Being trusted all the same shows that the
    // pins replace the file and do not add to it.
    write_file(file(), "example.org ssh-ed25519 " + std::string(key_b) + "\n");
    HostKeyPolicy pinned = policy();
    const std::string print = fingerprint(key(key_a).blob);
    // One matching pin is enough, and it need not be the first.
    pinned.host_keys = {"SHA256:other", print};
    EXPECT_TRUE(std::holds_alternative<HostKeyDecision::Trust>(judge_host_key(pinned, key(key_a)).value));
    std::string off_by_one = print;
    // Changes the last character whatever it is: an 'A' becomes 'B', anything else becomes 'A'. A
    // comparison that stopped short of the end would still accept this pin.
    off_by_one.back() = off_by_one.back() == 'A' ? 'B' : 'A';
    pinned.host_keys = {off_by_one};
    const auto decision = judge_host_key(pinned, key(key_a));
    const auto* refuse = std::get_if<HostKeyDecision::Refuse>(&decision.value);
    ASSERT_NE(refuse, nullptr);
    // The mismatch reports the fingerprint of the key the server showed, not the pinned one.
    EXPECT_EQ(refuse->end, SessionEnd(SessionEnd::HostKeyMismatch{print}));
}

TEST_F(KnownHostsFile, CertificatesAreRefused) {
    const fs::path ca = dir_.path() / "ca";
    const fs::path host = dir_.path() / "host";
    ASSERT_EQ(run("ssh-keygen -q -t ed25519 -N '' -f " + ca.string()), 0);
    ASSERT_EQ(run("ssh-keygen -q -t ed25519 -N '' -f " + host.string()), 0);
    // -s signs the host's key with the CA key and -h makes it a host certificate, which ssh-keygen
    // writes beside the key as host-cert.pub.
    ASSERT_EQ(run("ssh-keygen -q -s " + ca.string() + " -I host -h -n example.org " + host.string() + ".pub"), 0);
    const std::string line = read_file(host.string() + "-cert.pub");
    // Takes the second field, between the first and the second space. In "type AAAA c" the spaces
    // are at 4 and 9, so it starts at 5 and is 9 - 4 - 1 = 4 characters long.
    const std::string base64 = line.substr(line.find(' ') + 1, line.find(' ', line.find(' ') + 1) - line.find(' ') - 1);
    const auto certificate = parse_public_key(*decode_key_blob(base64));
    ASSERT_TRUE(certificate.has_value()) << certificate.error();
    EXPECT_TRUE(is_certificate(*certificate));
    HostKeyPolicy pinned = policy();
    pinned.host_keys = {fingerprint(certificate->blob)}; // refused before the pins are looked at
    const auto decision = judge_host_key(pinned, *certificate);
    const auto* refuse = std::get_if<HostKeyDecision::Refuse>(&decision.value);
    ASSERT_NE(refuse, nullptr);
    EXPECT_EQ(refuse->end, SessionEnd(SessionEnd::Failed{"host certificates arent supported"}));
}

TEST_F(KnownHostsFile, NoFileMeansAskOrLearn) {
    HostKeyPolicy learn = policy();
    learn.accept_new_host_keys = true;
    // A file that does not exist counts as one without entries, not as a failed read, which would
    // have refused the connection.
    EXPECT_TRUE(std::holds_alternative<HostKeyDecision::Learn>(judge_host_key(learn, key(key_a)).value));
    HostKeyPolicy none = policy();
    none.known_hosts.reset();
    const auto decision = judge_host_key(none, key(key_a));
    ASSERT_TRUE(std::holds_alternative<HostKeyDecision::Ask>(decision.value));
    // Without a known_hosts path there is nowhere to store the key, so the question comes with
    // `learn` off.
    EXPECT_FALSE(std::get<HostKeyDecision::Ask>(decision.value).learn);
}

TEST_F(KnownHostsFile, ChangeReportFallsBackToQuestionMark) {
    const auto old_at = [&](std::size_t line) {
        // The line number is the one from a change report, so it leaves out comments. Each way of
        // not getting a key at that line ends in "?", so a report can be shown even when the file
        // has changed since.
        return fingerprint_or_question_mark(stored_key_fingerprint(known_host_key_at_line(file(), "example.org", 22, line)));
    };
    EXPECT_EQ(old_at(1), "?") << "no file";
    fs::create_directories(file().parent_path());
    write_file(file(), "example.org ssh-ed25519 " + std::string(key_a) + "\n");
    EXPECT_EQ(old_at(1), fingerprint(key(key_a).blob));
    EXPECT_EQ(old_at(3), "?") << "no entry at the line";
    write_file(file(), "example.org ssh-ed25519 " + std::string(key_a) + "\nexample.org ssh-ed25519 AAAA\n");
    EXPECT_EQ(old_at(1), "?") << "the lookup failed";
}

} // namespace
} // namespace kelp::test
