// Motion-blur removal of four-phase data.
#include "Calculate/dmb_motionblur.h"

#include <algorithm>
#include <cstring>

#include "kernel/dispatch.h"
#include "kernel/simd.h"

namespace NAMESPACE_CORR {

namespace {
inline uint16_t Load(const uint16_t *p, long i)
{
    uint16_t v;
    std::memcpy(&v, reinterpret_cast<const uint8_t *>(p) + 2 * i, sizeof v);  // sub-frames may be unaligned
    return v;
}
inline void Store(uint16_t *p, long i, uint16_t v)
{
    std::memcpy(reinterpret_cast<uint8_t *>(p) + 2 * i, &v, sizeof v);
}
inline int8_t LowByte(int v) { return static_cast<int8_t>(static_cast<uint8_t>(v & 0xFF)); }

inline void Pixel(uint16_t *p0, uint16_t *p1, const uint16_t *p2, const uint16_t *p3, int8_t *off, FLAG_PIXEL *flag,
                  long i, float t, bool bCorrect)
{
    const int a0 = Load(p0, i);
    const int a1 = Load(p1, i);
    const int a2 = Load(p2, i);
    const int a3 = Load(p3, i);
    const int s13 = (a0 + a2) & 0xFFFF;
    const int s24 = (a1 + a3) & 0xFFFF;
    const float f13 = static_cast<float>(s13);
    const float f24 = static_cast<float>(s24);
    const bool bBlur = s13 < s24 ? f24 - (1.0f + t) * f13 > 1e-6f : (1.0f - t) * f13 - f24 > 1e-6f;
    if (!bBlur) {
        flag[i].ucFlagValue = static_cast<uint8_t>(flag[i].ucFlagValue & 0xFEu);
        off[i] = LowByte((((s13 + s24) >> 1) * 2662 + off[i] * 1434 + 5873664) >> 12);
        return;
    }
    flag[i].ucFlagValue = static_cast<uint8_t>(flag[i].ucFlagValue | 1u);
    if (bCorrect) {
        Store(p0, i, static_cast<uint16_t>(off[i] + 4096 - a2));
        Store(p1, i, static_cast<uint16_t>(off[i] + 4096 - a3));
    }
}

// Lane body: the same single-precision tests and integer updates per lane.
template <size_t L>
__attribute__((always_inline)) inline long Body(uint16_t *p0, uint16_t *p1, const uint16_t *p2, const uint16_t *p3,
                                                int8_t *off, FLAG_PIXEL *flag, long n, float t, bool bCorrect)
{
    typedef OrynKernel::Vec<int32_t, L> I;
    typedef OrynKernel::Vec<float, L> F;
    typedef OrynKernel::Vec<uint16_t, L> U16;
    typedef OrynKernel::Vec<uint8_t, L> U8;
    typedef OrynKernel::Vec<int8_t, L> S8;
    const float fHi = 1.0f + t;
    const float fLo = 1.0f - t;
    long i = 0;
    for (; i + static_cast<long>(L) <= n; i += static_cast<long>(L)) {
        // Widened by the load (one instruction where the instruction set
        // has it; converting a loaded vector of signed bytes went through
        // general registers), the offsets sign-extended by shifts.
        I a0, a1, a2, a3, oz, fi;
        OrynKernel::widenLanes(a0, p0 + i);
        OrynKernel::widenLanes(a1, p1 + i);
        OrynKernel::widenLanes(a2, p2 + i);
        OrynKernel::widenLanes(a3, p3 + i);
        OrynKernel::widenLanes(oz, reinterpret_cast<const uint8_t *>(off) + i);
        OrynKernel::widenLanes(fi, reinterpret_cast<const uint8_t *>(flag) + i);
        const I o = (oz << 24) >> 24;
        const I s13 = (a0 + a2) & 0xFFFF;
        const I s24 = (a1 + a3) & 0xFFFF;
        const F f13 = __builtin_convertvector(s13, F);
        const F f24 = __builtin_convertvector(s24, F);
        // Masks by sign shifts: the compilers split ANDs of comparison
        // masks into lanes. The float differences are compared by their
        // sign after subtracting 1e-6f, exactly as x > 1e-6f (x - 1e-6f is
        // positive exactly when x > 1e-6f, by correct rounding).
        const I lt = (s13 - s24) >> 31;
        const F xUp = (f24 - fHi * f13) - 1e-6f;
        const F xDn = (fLo * f13 - f24) - 1e-6f;
        I iUp;
        I iDn;
        std::memcpy(&iUp, &xUp, sizeof iUp);
        std::memcpy(&iDn, &xDn, sizeof iDn);
        // Positive and not zero: sign clear and some other bit set.
        const I up = ~(iUp >> 31) & ((0 - (iUp & 0x7FFFFFFF)) >> 31);
        const I dn = ~(iDn >> 31) & ((0 - (iDn & 0x7FFFFFFF)) >> 31);
        const I blur = (lt & up) | (~lt & dn);
        const I oNew = ((((s13 + s24) >> 1) * 2662 + o * 1434 + 5873664) >> 12) & 0xFF;
        const I oSigned = (oNew << 24) >> 24;
        const I oOut = (o & blur) | (oSigned & ~blur);
        const I fOut = (fi & 0xFE) | (blur & 1);
        const S8 o8Out = __builtin_convertvector(oOut, S8);
        const U8 flOut = __builtin_convertvector(fOut, U8);
        OrynKernel::storeLanes(off + i, o8Out);
        OrynKernel::storeLanes(reinterpret_cast<uint8_t *>(flag) + i, flOut);
        // Static vectors (the common case) keep their phases: no store.
        if (bCorrect && OrynKernel::anyLane(blur)) {
            const I n0 = (((o + 4096 - a2) & 0xFFFF) & blur) | (a0 & ~blur);
            const I n1 = (((o + 4096 - a3) & 0xFFFF) & blur) | (a1 & ~blur);
            const U16 w0 = __builtin_convertvector(n0, U16);
            const U16 w1 = __builtin_convertvector(n1, U16);
            OrynKernel::storeLanes(p0 + i, w0);
            OrynKernel::storeLanes(p1 + i, w1);
        }
    }
    return i;
}

// The passes take n pixels; nValid (at least n) bounds the pixels that may
// be fetched ahead.
using PassFn = long (*)(uint16_t *, uint16_t *, const uint16_t *, const uint16_t *, int8_t *, FLAG_PIXEL *, long, long,
                        float, bool);
long PassBaseline(uint16_t *p0, uint16_t *p1, const uint16_t *p2, const uint16_t *p3, int8_t *o, FLAG_PIXEL *f, long n,
                  long nValid, float t, bool c)
{
    (void)nValid;
    return Body<OrynKernel::kBaselineLanes * 2>(p0, p1, p2, p3, o, f, n, t, c);
}
#if ORYN_KERNEL_X86
ORYN_TARGET_AVX2 long PassAvx2(uint16_t *p0, uint16_t *p1, const uint16_t *p2, const uint16_t *p3, int8_t *o,
                               FLAG_PIXEL *f, long n, long nValid, float t, bool c)
{
    (void)nValid;
    return Body<8>(p0, p1, p2, p3, o, f, n, t, c);
}
// 32 pixels a step with mask registers: the sums, the offset update and
// the repair in 16-bit lanes, only the float tests in 32-bit lanes. One
// float test per pixel: its factor and the order of its difference are
// picked by the sums' order, as in the reference. The offset update is one
// multiply-add of word pairs (mean, offset): the mean, up to 65535, is
// taken less 32768 to fit a signed word and the bias takes it back. The
// phases are written only where a pixel is blurred, so that the common
// static frame leaves the phase rows clean. The sub-frames, offsets and
// flags kAhead pixels on are fetched while a step works: in the frame the
// stage runs row by row and is the first to read each row.
constexpr long kAhead = 640;
ORYN_TARGET_AVX512 long Pass32Avx512(uint16_t *p0, uint16_t *p1, const uint16_t *p2, const uint16_t *p3, int8_t *off,
                                     FLAG_PIXEL *flag, long n, long nValid, float t, bool bCorrect)
{
    // Masked forms with every lane set: the plain ones start from an
    // undefined register, which GCC 12 reports as maybe uninitialised.
    const __mmask16 kAll16 = 0xFFFF;
    const __mmask32 kAll32 = ~__mmask32(0);
    const __m512 vHi = _mm512_set1_ps(1.0f + t);
    const __m512 vLo = _mm512_set1_ps(1.0f - t);
    const __m512 vEps = _mm512_set1_ps(1e-6f);
    const __m512i vTop = _mm512_set1_epi16(static_cast<int16_t>(-32768));
    // Word pairs (mean - 32768, offset) times (2662, 1434); the bias adds
    // back 32768 x 2662. Every sum stays within 5690112 ... 180509952.
    const __m512i vK = _mm512_set1_epi32(2662 | (1434 << 16));
    const __m512i vBias = _mm512_set1_epi32(5873664 + 32768 * 2662);
    const __m512i v4096 = _mm512_set1_epi16(4096);
    const __m256i vKeep = _mm256_set1_epi8(static_cast<char>(0xFE));
    const __m256i vOne = _mm256_set1_epi8(1);
    long i = 0;
    for (; i + 32 <= n; i += 32) {
        if (i + kAhead + 32 <= nValid) {
            _mm_prefetch(reinterpret_cast<const char *>(p0 + i + kAhead), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char *>(p1 + i + kAhead), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char *>(p2 + i + kAhead), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char *>(p3 + i + kAhead), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char *>(off + i + kAhead), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char *>(flag + i + kAhead), _MM_HINT_T0);
        }
        const __m512i a0 = _mm512_loadu_si512(p0 + i);
        const __m512i a1 = _mm512_loadu_si512(p1 + i);
        const __m512i a2 = _mm512_loadu_si512(p2 + i);
        const __m512i a3 = _mm512_loadu_si512(p3 + i);
        const __m512i s13 = _mm512_add_epi16(a0, a2);
        const __m512i s24 = _mm512_add_epi16(a1, a3);
        const __mmask32 lt = _mm512_cmplt_epu16_mask(s13, s24);
        __mmask16 blurQ[2];
        for (int q = 0; q < 2; ++q) {
            const __m256i s13q =
                q == 0 ? _mm512_maskz_extracti64x4_epi64(0xF, s13, 0) : _mm512_maskz_extracti64x4_epi64(0xF, s13, 1);
            const __m256i s24q =
                q == 0 ? _mm512_maskz_extracti64x4_epi64(0xF, s24, 0) : _mm512_maskz_extracti64x4_epi64(0xF, s24, 1);
            const __mmask16 ltq = static_cast<__mmask16>(lt >> (16 * q));
            const __m512 f13 = _mm512_maskz_cvtepi32_ps(kAll16, _mm512_maskz_cvtepu16_epi32(kAll16, s13q));
            const __m512 f24 = _mm512_maskz_cvtepi32_ps(kAll16, _mm512_maskz_cvtepu16_epi32(kAll16, s24q));
            const __m512 prod = _mm512_mul_ps(_mm512_mask_blend_ps(ltq, vLo, vHi), f13);
            // f24 - (1 + t) f13 where s13 < s24, (1 - t) f13 - f24 elsewhere.
            const __m512 d = _mm512_mask_sub_ps(_mm512_sub_ps(prod, f24), ltq, f24, prod);
            blurQ[q] = _mm512_cmp_ps_mask(d, vEps, _CMP_GT_OQ);
        }
        const __mmask32 blur = _mm512_kunpackw(blurQ[1], blurQ[0]);
        const __m256i oldB = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(off + i));
        const __m512i o16 = _mm512_maskz_cvtepi8_epi16(kAll32, oldB);
        // floor((s13 + s24) / 2) without a carry out of the word.
        const __m512i mean = _mm512_add_epi16(_mm512_and_si512(s13, s24),
                                              _mm512_maskz_srli_epi16(kAll32, _mm512_xor_si512(s13, s24), 1));
        const __m512i meanS = _mm512_xor_si512(mean, vTop);
        const __m512i xLo = _mm512_add_epi32(_mm512_madd_epi16(_mm512_unpacklo_epi16(meanS, o16), vK), vBias);
        const __m512i xHi = _mm512_add_epi32(_mm512_madd_epi16(_mm512_unpackhi_epi16(meanS, o16), vK), vBias);
        // Values up to 44069: the saturating pack keeps them and undoes the
        // unpacks' order; the low bytes are the new offsets.
        const __m512i oNew = _mm512_maskz_packus_epi32(kAll32, _mm512_maskz_srli_epi32(kAll16, xLo, 12),
                                                       _mm512_maskz_srli_epi32(kAll16, xHi, 12));
        const __m512i oOut = _mm512_mask_blend_epi16(blur, oNew, o16);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(off + i), _mm512_maskz_cvtepi16_epi8(kAll32, oOut));
        uint8_t *pf = reinterpret_cast<uint8_t *>(flag) + i;
        const __m256i fl = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(pf)), vKeep);
        // Bit 0 is clear here: adding 1 sets it.
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(pf), _mm256_mask_add_epi8(fl, blur, fl, vOne));
        if (bCorrect && blur != 0) {
            const __m512i o4096 = _mm512_add_epi16(o16, v4096);
            _mm512_mask_storeu_epi16(p0 + i, blur, _mm512_sub_epi16(o4096, a2));
            _mm512_mask_storeu_epi16(p1 + i, blur, _mm512_sub_epi16(o4096, a3));
        }
    }
    return i;
}
ORYN_TARGET_AVX512 long PassAvx512(uint16_t *p0, uint16_t *p1, const uint16_t *p2, const uint16_t *p3, int8_t *o,
                                   FLAG_PIXEL *f, long n, long nValid, float t, bool c)
{
    const long i = Pass32Avx512(p0, p1, p2, p3, o, f, n, nValid, t, c);
    return i + Body<16>(p0 + i, p1 + i, p2 + i, p3 + i, o + i, f + i, n - i, t, c);
}
#endif
OrynKernel::IsaTable<PassFn> PassTable()
{
    return OrynKernel::makeIsaTable<PassFn>(PassBaseline, ORYN_X86_ONLY(PassAvx2), ORYN_X86_ONLY(PassAvx512));
}

DMB_GLBVAR *Vars(DMB_GLB_BUFFERS *pst) { return pst != nullptr ? pst->pstGlbVars : nullptr; }
}  // namespace

void DMB_MarksAndCorrect_Ref(uint16_t *p0, uint16_t *p1, const uint16_t *p2, const uint16_t *p3, int8_t *off,
                             FLAG_PIXEL *flag, long n, float t, bool bCorrect)
{
    for (long i = 0; i < n; ++i) Pixel(p0, p1, p2, p3, off, flag, i, t, bCorrect);
}

namespace {
void MarksAndCorrect(uint16_t *p0, uint16_t *p1, const uint16_t *p2, const uint16_t *p3, int8_t *off, FLAG_PIXEL *flag,
                     long n, long nValid, float t, bool bCorrect)
{
    static const OrynKernel::IsaTable<PassFn> tab = PassTable();
    long i = tab.pick()(p0, p1, p2, p3, off, flag, n, nValid, t, bCorrect);
    for (; i < n; ++i) Pixel(p0, p1, p2, p3, off, flag, i, t, bCorrect);
}
}  // namespace

void DMB_MarksAndCorrect(uint16_t *p0, uint16_t *p1, const uint16_t *p2, const uint16_t *p3, int8_t *off,
                         FLAG_PIXEL *flag, long n, float t, bool bCorrect)
{
    MarksAndCorrect(p0, p1, p2, p3, off, flag, n, n, t, bCorrect);
}

DMB_GLB_BUFFERS *DMB_AllocateFixGlbBuffers()
{
    uint32_t uiBytes = 0;
    DMB_GLB_BUFFERS *pst = GLB_CallocArray<DMB_GLB_BUFFERS>(1, &uiBytes);
    if (pst == nullptr) return nullptr;
    pst->pstGlbVars = GLB_CallocArray<DMB_GLBVAR>(1, &uiBytes);
    pst->uiFixBufferBytes = uiBytes;
    if (pst->pstGlbVars == nullptr) {
        GLB_FreeArray(&pst, 1, nullptr);
        return nullptr;
    }
    return pst;
}

void DMB_InitGlbVars(DMB_GLB_BUFFERS *pst)
{
    DMB_GLBVAR *v = Vars(pst);
    if (v == nullptr) return;
    v->bEnableInitOnce = 1;
    v->bHasPhaseOffsetCreated = 0;
    v->bEnableDeMotionBlur = 0;
    v->fMotionBlurThresh = 0.008f;
}

BBOOL DMB_AllocateDynGlbBuffers(DMB_GLB_BUFFERS *pst, long iLen)
{
    if (pst == nullptr || iLen < 1) return 0;
    if (pst->pcOffsetImage != nullptr && pst->uiOffsetLen == static_cast<uint32_t>(iLen)) return 1;
    DMB_ReleaseDynBuffers(pst);
    pst->pcOffsetImage = GLB_CallocArray<int8_t>(static_cast<size_t>(iLen), &pst->uiDynBufferBytes);
    if (pst->pcOffsetImage == nullptr) return 0;
    pst->uiOffsetLen = static_cast<uint32_t>(iLen);
    if (pst->pstGlbVars != nullptr) pst->pstGlbVars->bHasPhaseOffsetCreated = 0;
    return 1;
}

void DMB_ReleaseDynBuffers(DMB_GLB_BUFFERS *pst)
{
    if (pst == nullptr) return;
    GLB_FreeArray(&pst->pcOffsetImage, 0, nullptr);
    pst->uiOffsetLen = 0;
    pst->uiDynBufferBytes = 0;
}

void DMB_ReleaseGlbBuffers(void **pp)
{
    if (pp == nullptr || *pp == nullptr) return;
    auto *pst = static_cast<DMB_GLB_BUFFERS *>(*pp);
    DMB_ReleaseDynBuffers(pst);
    GLB_FreeArray(&pst->pstGlbVars, 1, nullptr);
    GLB_FreeArray(&pst, 1, nullptr);
    *pp = nullptr;
}

BBOOL DMB_SetEnable(DMB_GLB_BUFFERS *pst, BBOOL bEnable, long iLen)
{
    DMB_GLBVAR *v = Vars(pst);
    if (v == nullptr) return 0;
    const BBOOL bOn = bEnable == 1 ? 1 : 0;
    if (bOn == 1 && v->bEnableDeMotionBlur != 1) {
        // Switched on (again): the offsets start afresh.
        v->bEnableInitOnce = 1;
        v->bHasPhaseOffsetCreated = 0;
    }
    v->bEnableDeMotionBlur = bOn;
    return bOn == 1 ? DMB_AllocateDynGlbBuffers(pst, iLen) : 1;
}

void DMB_CalcPhaseOffsetMean(DMB_INOUTPARAS *p, unsigned int *puiSucc)
{
    DMB_GLB_BUFFERS *pst = p->pThisGlbBuffer;
    const long n = static_cast<long>(p->usWidth) * p->usHeight;
    if (pst->pcOffsetImage == nullptr || static_cast<long>(pst->uiOffsetLen) < n) {
        *puiSucc |= DMB_FAIL_INVALID_DE_MOTION_BLUR_BUFFER;
        return;
    }
    const int N = std::min<int>(p->ucDepthPhaseNum, 4);
    for (int j = 0; j < N; ++j) {
        if (p->pusPhases[j] == nullptr) {
            *puiSucc |= DMB_FAIL_INVALID_IN_IMG;
            return;
        }
    }
    for (long i = 0; i < n; ++i) {
        int v = 0;
        if (p->pusBg != nullptr) {
            v = Load(p->pusBg, i) >> 1;
        } else {
            for (int j = 0; j < N; ++j) v += Load(p->pusPhases[j], i);
            v >>= 1;
        }
        pst->pcOffsetImage[i] = LowByte(v);
    }
}

void DMB_InitOnce(DMB_INOUTPARAS *p, unsigned int *puiSucc)
{
    DMB_GLBVAR *v = Vars(p->pThisGlbBuffer);
    if (v->bEnableInitOnce != 1) return;
    if (v->bHasPhaseOffsetCreated == 1) {
        v->bEnableInitOnce = 0;
        return;
    }
    unsigned int uiWord = 0;
    DMB_CalcPhaseOffsetMean(p, &uiWord);
    if (uiWord == 0) {
        v->bHasPhaseOffsetCreated = 1;
        v->bEnableInitOnce = 0;
    } else {
        *puiSucc |= uiWord | DMB_FAIL_INVALID_CALC_PHASE_MEAN;  // retried on the next frame
    }
}

unsigned int DMB_BeginPixels(DMB_INOUTPARAS *p, DMB_PIXELS *pstJob)
{
    *pstJob = DMB_PIXELS{};
    DMB_GLBVAR *v = p != nullptr ? Vars(p->pThisGlbBuffer) : nullptr;
    if (v == nullptr) return DMB_FAIL_INVALID_GLB_VARS_POINTER;
    if (v->bEnableDeMotionBlur != 1) return DMB_SUCCESS;
    unsigned int uiInit = 0;
    DMB_InitOnce(p, &uiInit);
    // A failed one-time step skips the stage; the frame goes on.
    if (uiInit != 0) return DMB_SUCCESS;
    if (p->ucDepthPhaseNum != 4) return DMB_SUCCESS;
    for (const uint16_t *ps : p->pusPhases) {
        if (ps == nullptr) return DMB_FAIL_INVALID_IN_IMG;
    }
    if (p->pstFlag == nullptr) return DMB_FAIL_INVALID_IN_IMG;
    DMB_GLB_BUFFERS *pst = p->pThisGlbBuffer;
    if (pst->pcOffsetImage == nullptr) return DMB_FAIL_INVALID_MOTION_BLUR_MARKS;
    // Flags exist for the output pixels; the input may be wider (binning).
    pstJob->n =
        std::min({static_cast<long>(p->usWidth) * p->usHeight, p->lFlagLen, static_cast<long>(pst->uiOffsetLen)});
    pstJob->pusP0 = p->pusPhases[0];
    pstJob->pusP1 = p->pusPhases[1];
    pstJob->pusP2 = p->pusPhases[2];
    pstJob->pusP3 = p->pusPhases[3];
    pstJob->pcOffset = pst->pcOffsetImage;
    pstJob->pstFlag = p->pstFlag;
    pstJob->fThresh = v->fMotionBlurThresh;
    pstJob->bCorrect = v->bHasPhaseOffsetCreated == 1;
    return DMB_SUCCESS;
}

void DMB_RunPixels(void *pstJob, long b, long e)
{
    const auto *j = static_cast<const DMB_PIXELS *>(pstJob);
    e = std::min(e, j->n);
    if (b < 0 || b >= e) return;
    MarksAndCorrect(j->pusP0 + b, j->pusP1 + b, j->pusP2 + b, j->pusP3 + b, j->pcOffset + b, j->pstFlag + b, e - b,
                    j->n - b, j->fThresh, j->bCorrect);
}

unsigned int DMB_DeMotionBlurProcess(DMB_INOUTPARAS *p, unsigned char ucLog)
{
    (void)ucLog;
    DMB_PIXELS stJob;
    const unsigned int uiWord = DMB_BeginPixels(p, &stJob);
    if (uiWord == DMB_SUCCESS) DMB_RunPixels(&stJob, 0, stJob.n);
    return uiWord;
}

}  // namespace NAMESPACE_CORR
