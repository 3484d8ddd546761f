// Input synthesis against the in-memory recorder.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "EmuBackend.h"
#include "Emulate.h"
#include "Utf8.h"

namespace {

using Ms = std::chrono::milliseconds;

class EmulateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CEmuBackend::Select(CEmuBackend::BACKEND_TYPE_RECORDER);
        m_pRecorder = CRecorderBackend::Instance();
        ASSERT_NE(m_pRecorder, nullptr);
        m_pRecorder->Clear();
        m_pRecorder->SetLocation(SEmuPoint{100, 200});
        m_pEmulate = CEmulateFactory::GetInstance(CEmulateFactory::SIMULATION_TYPE_NORMAL);
    }

    static long Gap(const SEmuRecord& a, const SEmuRecord& b)
    {
        return static_cast<long>(std::chrono::duration_cast<Ms>(b.tWhen - a.tWhen).count());
    }

    CRecorderBackend* m_pRecorder = nullptr;
    CEmulate* m_pEmulate = nullptr;
};

TEST_F(EmulateTest, BackendIsChosenOnce)
{
    EXPECT_FALSE(CEmuBackend::Select(CEmuBackend::BACKEND_TYPE_XTEST));
    EXPECT_EQ(CEmuBackend::Current().GetType(), CEmuBackend::BACKEND_TYPE_RECORDER);
    EXPECT_EQ(CEmulateFactory::GetInstance(CEmulateFactory::SIMULATION_TYPE_NORMAL), m_pEmulate);
}

TEST_F(EmulateTest, KeyActions)
{
    m_pEmulate->EmulateKey(0, 36);
    auto recs = m_pRecorder->Take();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].event.eType, EMU_EVENT_KEY_DOWN);
    EXPECT_EQ(recs[1].event.eType, EMU_EVENT_KEY_UP);
    EXPECT_EQ(recs[0].event.nKeyCode, 36);
    EXPECT_EQ(recs[1].event.nKeyCode, 36);
    EXPECT_TRUE(recs[0].event.strUnicode.empty());
    EXPECT_GE(Gap(recs[0], recs[1]), 49);

    m_pEmulate->EmulateKey(1, 56);
    m_pEmulate->EmulateKey(2, 56);
    recs = m_pRecorder->Take();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].event.eType, EMU_EVENT_KEY_DOWN);
    EXPECT_EQ(recs[1].event.eType, EMU_EVENT_KEY_UP);
    EXPECT_EQ(recs[1].event.nKeyCode, 56);

    for (unsigned short action : {3, 5, 10, 11, 65535})
        m_pEmulate->EmulateKey(action, 1);
    EXPECT_EQ(m_pRecorder->Count(), 0u);
}

struct SClickCase
{
    unsigned short nAction;
    std::vector<EMU_EVENT_TYPE> types;
    EMU_MOUSE_BUTTON eButton;
};

TEST_F(EmulateTest, EveryMouseActionCode)
{
    const SClickCase cases[] = {
        {3, {EMU_EVENT_LEFT_MOUSE_DOWN, EMU_EVENT_LEFT_MOUSE_UP}, EMU_MOUSE_BUTTON_LEFT},
        {4, {EMU_EVENT_RIGHT_MOUSE_DOWN, EMU_EVENT_RIGHT_MOUSE_UP}, EMU_MOUSE_BUTTON_RIGHT},
        {5, {EMU_EVENT_OTHER_MOUSE_DOWN, EMU_EVENT_OTHER_MOUSE_UP}, EMU_MOUSE_BUTTON_CENTER},
        {6,
         {EMU_EVENT_LEFT_MOUSE_DOWN, EMU_EVENT_LEFT_MOUSE_UP, EMU_EVENT_LEFT_MOUSE_DOWN, EMU_EVENT_LEFT_MOUSE_UP},
         EMU_MOUSE_BUTTON_LEFT},
        {7, {EMU_EVENT_LEFT_MOUSE_DOWN}, EMU_MOUSE_BUTTON_LEFT},
        {8, {EMU_EVENT_LEFT_MOUSE_UP}, EMU_MOUSE_BUTTON_LEFT},
        {9, {EMU_EVENT_RIGHT_MOUSE_DOWN}, EMU_MOUSE_BUTTON_RIGHT},
        {10, {EMU_EVENT_RIGHT_MOUSE_UP}, EMU_MOUSE_BUTTON_RIGHT},
        {0, {}, EMU_MOUSE_BUTTON_LEFT},
        {1, {}, EMU_MOUSE_BUTTON_LEFT},
        {2, {}, EMU_MOUSE_BUTTON_LEFT},
        {11, {}, EMU_MOUSE_BUTTON_LEFT},
    };
    for (const SClickCase& c : cases)
    {
        SCOPED_TRACE(c.nAction);
        m_pEmulate->EmulateMouseClick(c.nAction);
        auto recs = m_pRecorder->Take();
        ASSERT_EQ(recs.size(), c.types.size());
        for (size_t i = 0; i < recs.size(); ++i)
        {
            EXPECT_EQ(recs[i].event.eType, c.types[i]);
            EXPECT_EQ(recs[i].event.eButton, c.eButton);
            EXPECT_EQ(recs[i].event.location.x, 100);
            EXPECT_EQ(recs[i].event.location.y, 200);
            if (i > 0)
            {
                EXPECT_GE(Gap(recs[i - 1], recs[i]), 49);
            }
        }
        if (c.nAction == 6)
        {
            EXPECT_EQ(recs[0].event.nClickState, 1);
            EXPECT_EQ(recs[1].event.nClickState, 1);
            EXPECT_EQ(recs[2].event.nClickState, 2);
            EXPECT_EQ(recs[3].event.nClickState, 2);
        }
    }
}

TEST_F(EmulateTest, MovesAreAbsoluteOrFromThePointer)
{
    m_pEmulate->EmulateMouseMove(-5, 7);
    m_pEmulate->EmulateMouseMoveRelative(10, -5);
    m_pEmulate->EmulateMouseMoveRelative(0, 0);
    m_pEmulate->EmulateMouseClick(7);
    m_pEmulate->EmulateMouseMove(30, 40);
    auto recs = m_pRecorder->Take();
    ASSERT_EQ(recs.size(), 5u);
    EXPECT_EQ(recs[0].event.eType, EMU_EVENT_MOUSE_MOVED);
    EXPECT_EQ(recs[0].event.location.x, -5);
    EXPECT_EQ(recs[0].event.location.y, 7);
    EXPECT_EQ(recs[1].event.location.x, 5);
    EXPECT_EQ(recs[1].event.location.y, 2);
    EXPECT_EQ(recs[2].event.location.x, 5);
    EXPECT_EQ(recs[2].event.location.y, 2);
    EXPECT_EQ(recs[3].event.eType, EMU_EVENT_LEFT_MOUSE_DOWN);
    // A move with the button held is still a plain move.
    EXPECT_EQ(recs[4].event.eType, EMU_EVENT_MOUSE_MOVED);
}

TEST_F(EmulateTest, InputStringPostsOnePairPerCharacter)
{
    m_pEmulate->EmulateInputString("");
    EXPECT_EQ(m_pRecorder->Count(), 0u);

    // A, e acute, an invalid byte (skipped), a character beyond U+FFFF.
    m_pEmulate->EmulateInputString("A\xC3\xA9\xFF\xF0\x9F\x98\x80");
    auto recs = m_pRecorder->Take();
    ASSERT_EQ(recs.size(), 6u);
    const char32_t expected[] = {U'A', 0xE9, 0x1F600};
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(recs[2 * i].event.eType, EMU_EVENT_KEY_DOWN);
        EXPECT_EQ(recs[2 * i + 1].event.eType, EMU_EVENT_KEY_UP);
        EXPECT_EQ(recs[2 * i].event.nKeyCode, 0);
        EXPECT_EQ(recs[2 * i].event.strUnicode, std::u32string(1, expected[i]));
        EXPECT_EQ(recs[2 * i + 1].event.strUnicode, std::u32string(1, expected[i]));
    }
}

TEST_F(EmulateTest, RecorderKeepsAlertsAndStaysBounded)
{
    std::vector<int> seen;
    m_pRecorder->SetListener([&](const SEmuRecord& r) { seen.push_back(r.eKind); });
    CEmuBackend::Current().ShowAlert("Ravlin", "hello");
    m_pEmulate->EmulateKey(1, 0);
    m_pRecorder->SetListener(nullptr);
    auto recs = m_pRecorder->Take();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].eKind, SEmuRecord::KIND_ALERT);
    EXPECT_EQ(recs[0].strHeader, "Ravlin");
    EXPECT_EQ(recs[0].strMessage, "hello");
    EXPECT_EQ(seen, (std::vector<int>{SEmuRecord::KIND_ALERT, SEmuRecord::KIND_EVENT}));

    CRecorderBackend small(3);
    for (int i = 0; i < 5; ++i)
    {
        SEmuEvent e;
        e.eType = EMU_EVENT_KEY_DOWN;
        e.nKeyCode = static_cast<uint16_t>(i);
        small.Post(e);
    }
    recs = small.Take();
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs.front().event.nKeyCode, 2);
}

TEST(Utf8Test, CutSanitizeDecode)
{
    const std::string zh = "\xE8\x84\x9A\xE6\x9C\xAC";  // two 3-byte characters
    EXPECT_EQ(Utf8CutAt(zh, 6, EUtf8Malformed::KEEP_BYTES), zh);
    EXPECT_EQ(Utf8CutAt(zh, 5, EUtf8Malformed::KEEP_BYTES), zh.substr(0, 3));
    EXPECT_EQ(Utf8CutAt(zh, 4, EUtf8Malformed::KEEP_BYTES), zh.substr(0, 3));
    EXPECT_EQ(Utf8CutAt(zh, 3, EUtf8Malformed::KEEP_BYTES), zh.substr(0, 3));
    EXPECT_EQ(Utf8CutAt(zh, 2, EUtf8Malformed::KEEP_BYTES), "");
    EXPECT_EQ(Utf8CutAt("abc", 2, EUtf8Malformed::KEEP_BYTES), "ab");
    // Not UTF-8 at all: cut where asked.
    EXPECT_EQ(Utf8CutAt(std::string(10, '\x80'), 4, EUtf8Malformed::KEEP_BYTES).size(), 4u);

    // clang-format off
    EXPECT_EQ(Utf8Sanitize("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(Utf8Sanitize(zh), zh);
    // Overlong and surrogate forms are not characters.
    EXPECT_EQ(Utf8ToCodePoints("\xC0\xAF"), U"");
    EXPECT_EQ(Utf8ToCodePoints("\xED\xA0\x80" "x"), U"x");
    // clang-format on
}

}  // namespace

namespace {

// A stopped run lets go of what it pressed, not of what another run holds.
TEST_F(EmulateTest, ARunLetsGoOfItsOwnKeysAndButtonsOnly)
{
    // What earlier tests left down outside any run would count as held
    // by another run.
    CEmuBackend::ReleaseRun(0);
    auto inThread = [](unsigned long nRun, const std::function<void()>& fn) {
        std::thread([&] {
            CEmuBackend::SetThreadRun(nRun);
            fn();
        }).join();
    };
    inThread(1, [&] {
        m_pEmulate->EmulateKey(1, 56);        // Shift
        m_pEmulate->EmulateKey(1, 0);         // a
        m_pEmulate->EmulateKey(2, 0);         // a up again
        m_pEmulate->EmulateMouseClick(7);     // left down
        m_pEmulate->EmulateInputString("x");  // text holds nothing
    });
    inThread(2, [&] {
        m_pEmulate->EmulateKey(1, 56);  // Shift, too
        m_pEmulate->EmulateKey(1, 59);  // Control
    });
    m_pRecorder->Clear();
    m_pRecorder->SetLocation(SEmuPoint{7, 8});

    CEmuBackend::ReleaseRun(1);
    auto recs = m_pRecorder->Take();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].event.eType, EMU_EVENT_LEFT_MOUSE_UP);
    EXPECT_EQ(recs[0].event.location.x, 7);
    EXPECT_EQ(recs[0].event.location.y, 8);

    CEmuBackend::ReleaseRun(1);
    EXPECT_TRUE(m_pRecorder->Take().empty());
    CEmuBackend::ReleaseRun(2);
    recs = m_pRecorder->Take();
    ASSERT_EQ(recs.size(), 2u);
    for (const SEmuRecord& rec : recs)
        EXPECT_EQ(rec.event.eType, EMU_EVENT_KEY_UP);
    EXPECT_EQ(recs[0].event.nKeyCode, 56);
    EXPECT_EQ(recs[1].event.nKeyCode, 59);
}

}  // namespace
