// Abnormal-point region: temporal median, detection and confirmation of the
// region over frames, repair of its outliers, and the switch of the
// diagnostics setter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Registration/wb_abnormal.h"

namespace {

using namespace NAMESPACE_CORR;

constexpr int W = 320;
constexpr int H = 240;

// A board at 1000 mm in front of a wall at 2500 mm, shifted dx columns, with
// planted outliers on the board: a far point, an inconsistent point and a
// 2 x 2 hole.
struct Board {
    int x0 = 60, x1 = 259, y0 = 40, y1 = 199;
    bool bOutliers = true;
    std::vector<uint16_t> Make(int dx = 0) const
    {
        std::vector<uint16_t> img(static_cast<size_t>(W) * H, 2500);
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0 + dx; x <= x1 + dx; ++x) img[static_cast<size_t>(y) * W + x] = 1000;
        }
        if (bOutliers) {
            img[100 * W + 100] = 4000;
            img[120 * W + 150] = 1300;
            for (int y = 150; y < 152; ++y) {
                for (int x = 200; x < 202; ++x) img[static_cast<size_t>(y) * W + x] = 0;
            }
        }
        return img;
    }
    // The region detection gives: the first wall column and row around it.
    RECT16S Region(int dx = 0) const
    {
        return RECT16S{static_cast<int16_t>(x0 + dx - 1), static_cast<int16_t>(y0 - 1),
                       static_cast<int16_t>(x1 + dx + 1), static_cast<int16_t>(y1 + 1)};
    }
};

class WbModule {
  public:
    WbModule(uint8_t ucDetect, uint8_t ucCorrect, uint8_t ucCache)
    {
        m_pst = WB_AllocateFixGlbBuffers();
        WB_InitGlbVars(m_pst);
        EXPECT_EQ(WB_SetDetectAndCorrect(m_pst, ucDetect, ucCorrect, ucCache, W, H), 1);
    }
    ~WbModule()
    {
        void *p = m_pst;
        WB_ReleaseGlbBuffers(&p);
    }
    WbModule(const WbModule &) = delete;
    WbModule &operator=(const WbModule &) = delete;
    uint32_t Run(std::vector<uint16_t> &img)
    {
        WB_INPARAS in{m_pst, W, H};
        m_out = WB_OUTPARAS{};
        return WB_CorrectWBAbnormalPnts(img.data(), &in, &m_out);
    }
    WB_GLBVAR *Vars() const { return WB_Vars(m_pst); }
    WB_GLB_BUFFERS *m_pst = nullptr;
    WB_OUTPARAS m_out{};
};

bool SameRect(const RECT16S &a, const RECT16S &b)
{
    return a.sXL == b.sXL && a.sYT == b.sYT && a.sXR == b.sXR && a.sYB == b.sYB;
}

// Frames 1 and 2 of a 3-frame median return 4 untouched; from frame 3 the
// image is the median of the last three; the five frames from the third
// record regions (8); then each frame returns its own region (0).
TEST(WbRegion, CacheOfThreeThenFiveRecordsThenConfirmedRegions)
{
    WbModule m(1, 0, 3);
    const Board b;
    const uint16_t probe[] = {2500, 2600, 2400, 3000, 2450, 2550, 2700, 2300, 2500, 2600};
    std::vector<uint16_t> history;
    for (int f = 0; f < 10; ++f) {
        SCOPED_TRACE(f + 1);
        std::vector<uint16_t> img = b.Make();
        img[5 * W + 5] = probe[f];  // a wall pixel outside the region
        history.push_back(probe[f]);
        const std::vector<uint16_t> before = img;
        const uint32_t uiWord = m.Run(img);
        if (f < 2) {
            EXPECT_EQ(uiWord, static_cast<uint32_t>(WB_FAIL_NOT_ENOUGH_CACHE_FRMS));
            EXPECT_EQ(img, before);
            continue;
        }
        std::vector<uint16_t> last3(history.end() - 3, history.end());
        std::sort(last3.begin(), last3.end());
        EXPECT_EQ(img[5 * W + 5], last3[1]);
        EXPECT_EQ(uiWord, f < 7 ? static_cast<uint32_t>(WB_FAIL_NOT_ENOUGH_RECORD_RECT_FRMS) : 0u);
        EXPECT_TRUE(SameRect(m.m_out.rsWBRegion, b.Region()));
        // Repair off: outside the probe the image is the (unchanged) frame.
        EXPECT_EQ(img[100 * W + 100], 4000);
    }
    EXPECT_EQ(m.Vars()->iContiDetectSuccFrms, 3);
}

// A region that moves a little is confirmed; from the third consecutive full
// agreement on, the region is the truncated mean of the five stored ones.
TEST(WbRegion, ThreeAgreementsGiveTheMeanOfTheStoredRegions)
{
    WbModule m(1, 0, 0);
    const Board b;
    const int dx[] = {0, 2, 1, 3, 1, 2, 0, 3, 0};
    for (int f = 0; f < 9; ++f) {
        SCOPED_TRACE(f + 1);
        std::vector<uint16_t> img = b.Make(dx[f]);
        const uint32_t uiWord = m.Run(img);
        EXPECT_EQ(uiWord, f < 5 ? static_cast<uint32_t>(WB_FAIL_NOT_ENOUGH_RECORD_RECT_FRMS) : 0u);
        if (f < 7) {
            EXPECT_TRUE(SameRect(m.m_out.rsWBRegion, b.Region(dx[f])));
        } else {
            // Mean shift of the five frames before: (dx[f-5] + ... + dx[f-1]) / 5.
            int iSum = 0;
            for (int k = f - 5; k < f; ++k) iSum += dx[k];
            const RECT16S rs = m.m_out.rsWBRegion;
            EXPECT_EQ(rs.sXL, static_cast<int>((5.0f * (b.x0 - 1) + static_cast<float>(iSum)) / 5.0f));
            EXPECT_EQ(rs.sXR, static_cast<int>((5.0f * (b.x1 + 1) + static_cast<float>(iSum)) / 5.0f));
            EXPECT_EQ(rs.sYT, b.y0 - 1);
            EXPECT_EQ(rs.sYB, b.y1 + 1);
            EXPECT_FALSE(SameRect(rs, b.Region(dx[f])));
        }
    }
}

// A board narrower than 100 pixels never passes the plausibility check: the
// confirmation restarts (16) after every five records.
TEST(WbRegion, NarrowRegionAlwaysResetsTheConfirmation)
{
    WbModule m(1, 1, 0);
    Board b;
    b.x0 = 120;
    b.x1 = 210;  // region 119 ... 211: 92 wide
    for (int f = 0; f < 12; ++f) {
        SCOPED_TRACE(f + 1);
        std::vector<uint16_t> img = b.Make();
        const std::vector<uint16_t> before = img;
        const uint32_t uiWord = m.Run(img);
        EXPECT_EQ(uiWord, f % 6 == 5 ? static_cast<uint32_t>(WB_FAIL_DETECT_RECT_FAIL)
                                     : static_cast<uint32_t>(WB_FAIL_NOT_ENOUGH_RECORD_RECT_FRMS));
        EXPECT_EQ(img, before);  // no repair without a confirmed region
    }
}

// With the repair on, the planted outliers and the wall ring of the region
// are filled from the board; nothing outside the region changes.
TEST(WbRegion, RepairFillsOutliersInsideTheRegionOnly)
{
    WbModule m(1, 1, 0);
    const Board b;
    std::vector<uint16_t> img;
    uint32_t uiWord = 0;
    for (int f = 0; f < 6; ++f) {
        img = b.Make();
        uiWord = m.Run(img);
    }
    ASSERT_EQ(uiWord, 0u);
    const RECT16S rs = b.Region();
    ASSERT_TRUE(SameRect(m.m_out.rsWBRegion, rs));
    const std::vector<uint16_t> orig = b.Make();
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const bool bIn = x >= rs.sXL && x <= rs.sXR && y >= rs.sYT && y <= rs.sYB;
            ASSERT_EQ(img[static_cast<size_t>(y) * W + x], bIn ? 1000 : orig[static_cast<size_t>(y) * W + x])
                << x << "," << y;
        }
    }
}

// The region statistics in single precision: a bright uniform 21 x 21 patch
// rounds to a negative variance, which must give a deviation of 0, not NaN.
TEST(WbRegion, NegativeRoundedVarianceGivesZeroDeviation)
{
    const float fC = 441.0f;
    const float fMean = static_cast<float>(65535LL * 441) / fC;
    const float fRaw = (static_cast<float>(65535LL * 65535 * 441) - fC * fMean * fMean) / fC;
    ASSERT_LT(fRaw, 0.0f);  // the patch shows the rounding
    std::vector<uint16_t> img(static_cast<size_t>(W) * H, 65535);
    float fM = -1.0f, fS = -1.0f;
    WB_CalcRegionStd(img.data(), W, H, RECT16S{10, 10, 30, 30}, &fM, &fS);
    EXPECT_NEAR(fM, 65535.0f, 1.0f);
    EXPECT_EQ(fS, 0.0f);
    // A rectangle outside the image leaves both outputs as they were.
    for (RECT16S rs : {RECT16S{-1, 0, 5, 5}, RECT16S{0, 0, W, 5}, RECT16S{0, 0, 5, H}}) {
        fM = 7.0f;
        fS = 8.0f;
        WB_CalcRegionStd(img.data(), W, H, rs, &fM, &fS);
        EXPECT_EQ(fM, 7.0f);
        EXPECT_EQ(fS, 8.0f);
    }
}

// A new cache count while detection stays on re-sizes the ring: the median
// starts again over the new count, and never runs over the old ring.
TEST(WbRegion, CacheRingFollowsACountChangeWhileOn)
{
    WbModule m(1, 0, 3);
    const Board b;
    std::vector<uint16_t> img;
    for (int f = 0; f < 3; ++f) {
        img = b.Make();
        m.Run(img);
    }
    const uint32_t uiBytes3 = m.m_pst->stHead.uiDynBufferBytes;
    ASSERT_EQ(WB_SetDetectAndCorrect(m.m_pst, 1, 0, 11, W, H), 1);
    EXPECT_EQ(m.m_pst->iCacheFrms, 11);
    EXPECT_EQ(m.m_pst->stHead.uiDynBufferBytes, uiBytes3 + 8u * W * H * 2u);
    for (int f = 0; f < 11; ++f) {
        img = b.Make();
        img[3] = static_cast<uint16_t>(100 + f);
        const uint32_t uiWord = m.Run(img);
        EXPECT_EQ(uiWord == WB_FAIL_NOT_ENOUGH_CACHE_FRMS, f < 10) << f;
        if (f == 10) {
            EXPECT_EQ(img[3], 105);  // rank 5 of 100 ... 110
        }
    }
    // Down to 2 (values above 11 read as 11, below 2 switch the median off).
    ASSERT_EQ(WB_SetDetectAndCorrect(m.m_pst, 1, 0, 2, W, H), 1);
    EXPECT_EQ(m.m_pst->iCacheFrms, 2);
    img = b.Make();
    img[3] = 50;
    EXPECT_EQ(m.Run(img), static_cast<uint32_t>(WB_FAIL_NOT_ENOUGH_CACHE_FRMS));
    img = b.Make();
    img[3] = 40;
    m.Run(img);
    EXPECT_EQ(img[3], 50);  // rank 1 of two: the upper
    ASSERT_EQ(WB_SetDetectAndCorrect(m.m_pst, 1, 5, 200, W, H), 1);
    EXPECT_EQ(m.Vars()->ucCacheFrms, 11);
    EXPECT_EQ(m.Vars()->bEnableFixAbormalPnts, 0);
    // Off frees everything; frames then pass untouched with 0.
    ASSERT_EQ(WB_SetDetectAndCorrect(m.m_pst, 0, 1, 3, W, H), 1);
    EXPECT_EQ(m.m_pst->stHead.uiDynBufferBytes, 0u);
    img = b.Make();
    const std::vector<uint16_t> before = img;
    EXPECT_EQ(m.Run(img), 0u);
    EXPECT_EQ(img, before);
}

TEST(WbRegion, InputChecks)
{
    WbModule m(1, 1, 0);
    std::vector<uint16_t> img(static_cast<size_t>(W) * H, 1000);
    WB_INPARAS in{m.m_pst, W, H};
    EXPECT_EQ(WB_CorrectWBAbnormalPnts(img.data(), nullptr, nullptr), static_cast<uint32_t>(WB_FAIL_INVALID_INPARA));
    EXPECT_EQ(WB_CorrectWBAbnormalPnts(nullptr, &in, nullptr), static_cast<uint32_t>(WB_FAIL_INVALID_INIMG));
    WB_INPARAS none{nullptr, W, H};
    EXPECT_EQ(WB_CorrectWBAbnormalPnts(img.data(), &none, nullptr), 0u);
}

}  // namespace
