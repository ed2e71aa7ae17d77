/*
 * Tests the process-wide link settings, the pluggable UI services and the in-memory stream.
 * Settings are validated as a whole, and SetLinkSettings refuses a bad set while keeping the
 * current one. The settings must also stay readable from exit handlers. The UI tests cover the
 * console default's fixed answers, its queue of posted tasks, and a scoped install that restores
 * the previous UI.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "link/core/LinkSettings.h"
#include "link/core/MemoryStream.h"
#include "link/core/UiServices.h"

namespace marlox {
namespace {

TEST(LinkSettings, BuiltInValuesAndTheirChecks)
{
    // ValidateLinkSettings returns a message for a bad set and nothing for a good one, so the
    // defaults must give nothing.
    const LinkSettings defaults;
    EXPECT_FALSE(ValidateLinkSettings(defaults));
    EXPECT_EQ(defaults.transferKey.size(), 22u);
    EXPECT_EQ(defaults.scramblerFallbackKey.size(), 7u);
    EXPECT_EQ(defaults.passwordKey.size(), 10u);

    // Builds default settings, applies one change, and reports whether validation found a problem.
    auto with = [&](auto change) {
        LinkSettings s;
        change(s);
        return ValidateLinkSettings(s).has_value();
    };
    // The text alphabet is refused if it contains '=', repeats a character or is shortened.
    EXPECT_TRUE(with([](LinkSettings& s) { s.textAlphabet[3] = '='; }));
    EXPECT_TRUE(with([](LinkSettings& s) { s.textAlphabet[3] = s.textAlphabet[4]; }));
    EXPECT_TRUE(with([](LinkSettings& s) { s.textAlphabet.pop_back(); }));
    // A transfer key of 57 bytes or an empty one is refused, while 56 is accepted; an empty
    // fallback key is refused too.
    EXPECT_TRUE(with([](LinkSettings& s) { s.transferKey = std::string(57, 'k'); }));
    EXPECT_TRUE(with([](LinkSettings& s) { s.transferKey.clear(); }));
    EXPECT_TRUE(with([](LinkSettings& s) { s.scramblerFallbackKey.clear(); }));
    EXPECT_FALSE(with([](LinkSettings& s) { s.transferKey = std::string(56, 'k'); }));

    LinkSettings bad;
    bad.transferKey.clear();
    std::string why;
    // A refused set fills the reason and leaves the current settings at the built-in transfer key.
    EXPECT_FALSE(SetLinkSettings(bad, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(CurrentLinkSettings()->transferKey, kDefaultTransferKey);
}

// A thread of a server may still read the settings while the process ends. An exit handler
// registered before the settings' first use runs after every static made later is gone, as such a
// thread would: the read must find live settings (the sanitizers report a destroyed slot).
TEST(LinkSettings, AreStillReadableWhileTheProcessEnds)
{
    // The threadsafe style re-runs the test binary, so the child starts with settings that have
    // not been used.
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, the settings unused
    EXPECT_EXIT(
        {
            std::atexit([] {
                if (CurrentLinkSettings()->transferKey != kDefaultTransferKey)
                    std::_Exit(3);
            });
            (void)CurrentLinkSettings();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(UiServices, DefaultNeverBlocksAndRunsPostedTasksWhenPumped)
{
    auto console = std::make_shared<ConsoleUiServices>();
    // Without a user, the console answers with the cancelling choice: Cancel, No, or Ok when only
    // Ok is offered.
    EXPECT_EQ(console->ShowMessage("t", "c", MessageIcon::Question, MessageButtons::OkCancel),
              MessageAnswer::Cancel);
    EXPECT_EQ(console->ShowMessage("t", "c", MessageIcon::Question, MessageButtons::YesNo),
              MessageAnswer::No);
    EXPECT_EQ(console->ShowMessage("t", "c", MessageIcon::Error, MessageButtons::Ok),
              MessageAnswer::Ok);

    // Tasks posted from another thread are only queued, and they run only when ProcessMessages is
    // called.
    std::atomic<int> ran{0};
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i)
            console->PostToUiThread([&] { ++ran; });
    });
    worker.join();
    EXPECT_EQ(ran, 0);
    console->ProcessMessages();
    EXPECT_EQ(ran, 100);
}

TEST(UiServices, ScopedInstallRestoresThePrevious)
{
    // Some UI is installed even before any test installs one.
    const auto before = CurrentUi();
    ASSERT_TRUE(before);
    {
        auto recorder = std::make_shared<RecordingUiServices>();
        ScopedUi scope(recorder);
        EXPECT_EQ(CurrentUi(), recorder);
        recorder->SetAnswer(MessageAnswer::Yes);
        EXPECT_EQ(CurrentUi()->ShowMessage("q", "", MessageIcon::Question, MessageButtons::YesNo),
                  MessageAnswer::Yes);
    }
    EXPECT_EQ(CurrentUi(), before);
    // Installing nullptr still leaves a UI in place.
    InstallUi(nullptr);
    EXPECT_TRUE(CurrentUi());
}

TEST(MemoryStream, WriteOverwritesThenGrowsAndReadStopsAtTheEnd)
{
    // Writing at the position overwrites existing bytes and grows the stream past its end.
    TMemoryStream s;
    s.Write(std::string_view("abcdef"));
    s.SetPosition(4);
    s.Write(std::string_view("XYZ"));
    EXPECT_EQ(s.View(), "abcdXYZ");
    // Writing at 9 on a 7-byte stream fills bytes 7 and 8 with zeros.
    s.SetPosition(9);
    s.Write(std::string_view("!"));
    EXPECT_EQ(s.View(), std::string_view("abcdXYZ\0\0!", 10));
    // Seek returns the new position, here 10 - 3 = 7, and Read returns how many bytes it copied,
    // which is 0 at the end.
    EXPECT_EQ(s.Seek(-3, SeekOrigin::End), 7);
    char buf[8] = {};
    EXPECT_EQ(s.Read(buf, sizeof buf), 3u);
    EXPECT_EQ(s.Read(buf, sizeof buf), 0u);
    // Seeking before the start returns -1 and leaves the position at 10.
    EXPECT_EQ(s.Seek(-11, SeekOrigin::Current), -1);
    EXPECT_EQ(s.Position(), 10u);
    // Shrinking pulls the position back to the new size; Clear resets both size and position to
    // zero.
    s.SetSize(2);
    EXPECT_EQ(s.Position(), 2u);
    EXPECT_EQ(s.View(), "ab");
    s.Clear();
    EXPECT_EQ(s.Size(), 0u);
    EXPECT_EQ(s.Position(), 0u);
}

}  // namespace
}  // namespace marlox
