/*
 * Creates, defaults, binds and frees the records of the calibrated correction modules that hang
 * off a GLB_BUFFERS handle. CALI_AllocateCaliModules adds the records the handle lacks, and
 * CALI_InitCaliModulesGlbVars writes their default variables. CALI_LoadCaliParasAtInit then calls
 * CALI_BindLoadTargets to point loader targets into those records and runs the loader through
 * them. CALI_ReleaseCaliModules frees each record together with the calibration records it owns.
 * Allocation and the targets share the handle's uiFixBufferBytes, so every record and every loader
 * allocation counts into one total. Records must exist and be initialised before the load, because
 * the init functions zero the load flags.
 */
#include "Correct/cali_modules.h"

#include "Registration/reg_registration.h"

#include <cstring>

namespace NAMESPACE_CORR {

namespace {

// A null record gives null variables, so each InitGlbVars and each bind call does nothing for a
// module the handle lacks.
template <typename Buffers, typename Vars>
Vars *VarsOf(Buffers *pst)
{
    return pst != nullptr ? static_cast<Vars *>(pst->stHead.pstGlbVars) : nullptr;
}

// Stores a new record of the module into *ppSlot unless one exists, and
// counts it into the handle's fixed bytes. False when it cannot be had.
template <typename Buffers, typename Vars>
bool EnsureRecord(void **ppSlot, uint32_t *puiBytes)
{
    // An existing record is kept and its bytes are not added again, so calling the group
    // allocation a second time does not double the total.
    if (*ppSlot != nullptr) return true;
    Buffers *pst = GLB_AllocateModuleRecord<Buffers, Vars>();
    // On failure the slot stays null and the byte total is unchanged.
    if (pst == nullptr) return false;
    *puiBytes += pst->stHead.uiFixBufferBytes;
    *ppSlot = pst;
    return true;
}

}  // namespace

// These return a fresh record without counting it into any handle's byte total; only EnsureRecord
// does that counting.
BP_GLB_BUFFERS *BP_AllocateFixGlbBuffers() { return GLB_AllocateModuleRecord<BP_GLB_BUFFERS, BP_GLBVAR>(); }
MASK_GLB_BUFFERS *MASK_AllocateFixGlbBuffers() { return GLB_AllocateModuleRecord<MASK_GLB_BUFFERS, MASK_GLBVAR>(); }
LEN_GLB_BUFFERS *LEN_AllocateFixGlbBuffers() { return GLB_AllocateModuleRecord<LEN_GLB_BUFFERS, LEN_GLBVAR>(); }
FPN_GLB_BUFFERS *FPN_AllocateFixGlbBuffers() { return GLB_AllocateModuleRecord<FPN_GLB_BUFFERS, FPN_GLBVAR>(); }
LUMA_GLB_BUFFERS *LUMA_AllocateFixGlbBuffers() { return GLB_AllocateModuleRecord<LUMA_GLB_BUFFERS, LUMA_GLBVAR>(); }
PHASE_FPPN_GLB_BUFFERS *PHASE_FPPN_AllocateFixGlbBuffers()
{
    return GLB_AllocateModuleRecord<PHASE_FPPN_GLB_BUFFERS, PHASE_FPPN_GLBVAR>();
}
// The per-frequency records hold all four slots; the count only has to be valid.
T_GLB_BUFFERS *T_AllocateFixGlbBuffers(int iFreqsNum)
{
    // For example, a count of 0 or 5 gives null, while a count of 2 gives a record with all four
    // slots.
    return iFreqsNum >= 1 && iFreqsNum <= 4 ? GLB_AllocateModuleRecord<T_GLB_BUFFERS, T_GLBVAR>() : nullptr;
}
OFS_GLB_BUFFERS *OFS_AllocateFixGlbBuffers(int iFreqsNum)
{
    return iFreqsNum >= 1 && iFreqsNum <= 4 ? GLB_AllocateModuleRecord<OFS_GLB_BUFFERS, OFS_GLBVAR>() : nullptr;
}
FPPN_GLB_BUFFERS *FPPN_AllocateFixGlbBuffers(int iFreqsNum)
{
    return iFreqsNum >= 1 && iFreqsNum <= 4 ? GLB_AllocateModuleRecord<FPPN_GLB_BUFFERS, FPPN_GLBVAR>() : nullptr;
}
WIG_GLB_BUFFERS *WIG_AllocateFixGlbBuffers(int iFreqsNum)
{
    return iFreqsNum >= 1 && iFreqsNum <= 4 ? GLB_AllocateModuleRecord<WIG_GLB_BUFFERS, WIG_GLBVAR>() : nullptr;
}

void BP_InitGlbVars(BP_GLB_BUFFERS *pst)
{
    BP_GLBVAR *v = VarsOf<BP_GLB_BUFFERS, BP_GLBVAR>(pst);
    if (v == nullptr) return;
    // Zeroing first leaves every field not set below at 0 or null, including the load flag, the
    // load word and the coordinate map pointer, before the defaults are written.
    std::memset(v, 0, sizeof *v);
    v->bEnableInitOnce = 1;
    v->bEnableCorrect = 1;
    v->ucCorrectNearRadius = 1;
}
void MASK_InitGlbVars(MASK_GLB_BUFFERS *pst)
{
    MASK_GLBVAR *v = VarsOf<MASK_GLB_BUFFERS, MASK_GLBVAR>(pst);
    if (v == nullptr) return;
    std::memset(v, 0, sizeof *v);
    v->bEnableInitOnce = 1;
}
void LEN_InitGlbVars(LEN_GLB_BUFFERS *pst)
{
    LEN_GLBVAR *v = VarsOf<LEN_GLB_BUFFERS, LEN_GLBVAR>(pst);
    if (v == nullptr) return;
    std::memset(v, 0, sizeof *v);
    v->bEnableInitOnce = 1;
    // The zoom coefficient must be set explicitly, because the memset would leave it at 0 rather
    // than a neutral 1.
    v->fFOVZoomCoef = 1.0f;
    v->bEnableCorrect = 1;
    v->bEnableFillUnvalidPixels = 1;
    v->bEnableCutUnvalidPixels = 1;
    v->bEnableFillUnvalidPixels_LastFrame = 1;
    v->bEnableCutUnvalidPixels_LastFrame = 1;
    // With a shift of 7, the four bilinear weights of an output pixel sum to 128.
    v->ucIntBilinearCoefLeftShift = 7;
}
void FPN_InitGlbVars(FPN_GLB_BUFFERS *pst)
{
    FPN_GLBVAR *v = VarsOf<FPN_GLB_BUFFERS, FPN_GLBVAR>(pst);
    if (v == nullptr) return;
    std::memset(v, 0, sizeof *v);
    v->bEnableInitOnce = 1;
    v->bEnableCorrect = 1;
}
void LUMA_InitGlbVars(LUMA_GLB_BUFFERS *pst)
{
    LUMA_GLBVAR *v = VarsOf<LUMA_GLB_BUFFERS, LUMA_GLBVAR>(pst);
    if (v == nullptr) return;
    std::memset(v, 0, sizeof *v);
    v->bEnableInitOnce = 1;
    v->bEnableCorrect = 1;
}
void PHASE_FPPN_InitGlbVars(PHASE_FPPN_GLB_BUFFERS *pst)
{
    PHASE_FPPN_GLBVAR *v = VarsOf<PHASE_FPPN_GLB_BUFFERS, PHASE_FPPN_GLBVAR>(pst);
    if (v == nullptr) return;
    std::memset(v, 0, sizeof *v);
    v->bEnableInitOnce = 1;
}
void T_InitGlbVars(T_GLB_BUFFERS *pst)
{
    T_GLBVAR *v = VarsOf<T_GLB_BUFFERS, T_GLBVAR>(pst);
    if (v == nullptr) return;
    std::memset(v, 0, sizeof *v);
    // All four slots are enabled whatever the frequency count, because the record always holds
    // four.
    for (auto &b : v->bEnableInitOnce) b = 1;
    v->bEnableCorrect = 1;
}
void OFS_InitGlbVars(OFS_GLB_BUFFERS *pst)
{
    OFS_GLBVAR *v = VarsOf<OFS_GLB_BUFFERS, OFS_GLBVAR>(pst);
    if (v == nullptr) return;
    std::memset(v, 0, sizeof *v);
    for (auto &b : v->bEnableInitOnce) b = 1;
    v->bEnableCorrect = 1;
    // Offset correction starts combined with FPPN; the other per-frequency modules leave their
    // extra flags at 0.
    v->bEnableCombineCorrectOfsFppn = 1;
}
void FPPN_InitGlbVars(FPPN_GLB_BUFFERS *pst)
{
    FPPN_GLBVAR *v = VarsOf<FPPN_GLB_BUFFERS, FPPN_GLBVAR>(pst);
    if (v == nullptr) return;
    std::memset(v, 0, sizeof *v);
    for (auto &b : v->bEnableInitOnce) b = 1;
    v->bEnableCorrect = 1;
}
void WIG_InitGlbVars(WIG_GLB_BUFFERS *pst)
{
    WIG_GLBVAR *v = VarsOf<WIG_GLB_BUFFERS, WIG_GLBVAR>(pst);
    if (v == nullptr) return;
    std::memset(v, 0, sizeof *v);
    for (auto &b : v->bEnableInitOnce) b = 1;
    v->bEnableCorrect = 1;
}

void BP_ReleaseGlbBuffers(void **pp)
{
    // A null pointer or an already-freed slot returns at once, so release can be repeated and runs
    // safely on a partly allocated handle.
    if (pp == nullptr || *pp == nullptr) return;
    // The calibration record is freed while the module record that holds its pointer still exists;
    // the module record goes last.
    CALI_ReleaseCaliParas(&static_cast<BP_GLB_BUFFERS *>(*pp)->pstCaliParas);
    GLB_ReleaseModuleRecord<BP_GLB_BUFFERS, BP_GLBVAR>(pp);
}
void MASK_ReleaseGlbBuffers(void **pp)
{
    if (pp == nullptr || *pp == nullptr) return;
    CALI_ReleaseCaliParas(&static_cast<MASK_GLB_BUFFERS *>(*pp)->pstCaliParas);
    GLB_ReleaseModuleRecord<MASK_GLB_BUFFERS, MASK_GLBVAR>(pp);
}
void LEN_ReleaseGlbBuffers(void **pp)
{
    if (pp == nullptr || *pp == nullptr) return;
    CALI_ReleaseCaliParas(&static_cast<LEN_GLB_BUFFERS *>(*pp)->pstCaliParas);
    GLB_ReleaseModuleRecord<LEN_GLB_BUFFERS, LEN_GLBVAR>(pp);
}
void FPN_ReleaseGlbBuffers(void **pp)
{
    if (pp == nullptr || *pp == nullptr) return;
    CALI_ReleaseCaliParas(&static_cast<FPN_GLB_BUFFERS *>(*pp)->pstCaliParas);
    GLB_ReleaseModuleRecord<FPN_GLB_BUFFERS, FPN_GLBVAR>(pp);
}
void LUMA_ReleaseGlbBuffers(void **pp)
{
    if (pp == nullptr || *pp == nullptr) return;
    CALI_ReleaseCaliParas(&static_cast<LUMA_GLB_BUFFERS *>(*pp)->pstCaliParas);
    GLB_ReleaseModuleRecord<LUMA_GLB_BUFFERS, LUMA_GLBVAR>(pp);
}
void PHASE_FPPN_ReleaseGlbBuffers(void **pp)
{
    if (pp == nullptr || *pp == nullptr) return;
    CALI_ReleaseCaliParas(&static_cast<PHASE_FPPN_GLB_BUFFERS *>(*pp)->pstCaliParas);
    GLB_ReleaseModuleRecord<PHASE_FPPN_GLB_BUFFERS, PHASE_FPPN_GLBVAR>(pp);
}
void T_ReleaseGlbBuffers(void **pp)
{
    if (pp == nullptr || *pp == nullptr) return;
    // All four calibration slots are passed to the release, not only the ones the frequency count
    // bound.
    for (auto &p : static_cast<T_GLB_BUFFERS *>(*pp)->pstCaliParas) CALI_ReleaseCaliParas(&p);
    GLB_ReleaseModuleRecord<T_GLB_BUFFERS, T_GLBVAR>(pp);
}
void OFS_ReleaseGlbBuffers(void **pp)
{
    if (pp == nullptr || *pp == nullptr) return;
    for (auto &p : static_cast<OFS_GLB_BUFFERS *>(*pp)->pstCaliParas) CALI_ReleaseCaliParas(&p);
    GLB_ReleaseModuleRecord<OFS_GLB_BUFFERS, OFS_GLBVAR>(pp);
}
void FPPN_ReleaseGlbBuffers(void **pp)
{
    if (pp == nullptr || *pp == nullptr) return;
    auto *pst = static_cast<FPPN_GLB_BUFFERS *>(*pp);
    for (auto &p : pst->pstCaliParas) CALI_ReleaseCaliParas(&p);
    // The two error images are shared by every slot and owned by this record, so they are freed
    // once here and not through the per-slot releases.
    CALI_ReleaseFPPNErrImages(&pst->pCaliErrImageMM, &pst->pCaliErrImageMMFilter);
    GLB_ReleaseModuleRecord<FPPN_GLB_BUFFERS, FPPN_GLBVAR>(pp);
}
void WIG_ReleaseGlbBuffers(void **pp)
{
    if (pp == nullptr || *pp == nullptr) return;
    for (auto &p : static_cast<WIG_GLB_BUFFERS *>(*pp)->pstCaliParas) CALI_ReleaseCaliParas(&p);
    GLB_ReleaseModuleRecord<WIG_GLB_BUFFERS, WIG_GLBVAR>(pp);
}

BBOOL CALI_AllocateCaliModules(GLB_BUFFERS *pst)
{
    // Without the fixed variables, the frequency count and phase number are unknown, so the
    // function returns 0 and touches nothing.
    if (pst == nullptr || pst->pstGlbFixVars == nullptr) return 0;
    uint32_t *puiBytes = &pst->uiFixBufferBytes;
    const int iFreqs = pst->pstGlbFixVars->ucModFreqsNum;
    // Per-frequency modules need at least one slot.
    const bool bFreqs = iFreqs >= 1 && iFreqs <= 4;
    // Each EnsureRecord call stands before the && so that it runs even after an earlier failure. A
    // failure therefore leaves the other records allocated, and the function returns 0.
    bool bOk = EnsureRecord<BP_GLB_BUFFERS, BP_GLBVAR>(&pst->pGlbBuffer_BP, puiBytes);
    bOk = EnsureRecord<MASK_GLB_BUFFERS, MASK_GLBVAR>(&pst->pGlbBuffer_MASK, puiBytes) && bOk;
    bOk = EnsureRecord<LEN_GLB_BUFFERS, LEN_GLBVAR>(&pst->pGlbBuffer_LEN, puiBytes) && bOk;
    if (bFreqs) {
        bOk = EnsureRecord<T_GLB_BUFFERS, T_GLBVAR>(&pst->pGlbBuffer_T, puiBytes) && bOk;
        bOk = EnsureRecord<FPPN_GLB_BUFFERS, FPPN_GLBVAR>(&pst->pGlbBuffer_FPPN, puiBytes) && bOk;
        bOk = EnsureRecord<WIG_GLB_BUFFERS, WIG_GLBVAR>(&pst->pGlbBuffer_WIG, puiBytes) && bOk;
    }
    bOk = EnsureRecord<FPN_GLB_BUFFERS, FPN_GLBVAR>(&pst->pGlbBuffer_FPN, puiBytes) && bOk;
    bOk = EnsureRecord<LUMA_GLB_BUFFERS, LUMA_GLBVAR>(&pst->pGlbBuffer_LUMA, puiBytes) && bOk;
    if (bFreqs) bOk = EnsureRecord<OFS_GLB_BUFFERS, OFS_GLBVAR>(&pst->pGlbBuffer_OFS, puiBytes) && bOk;
    // The phase FPPN record is created only for two-phase data; for any other phase number its
    // slot stays as it was.
    if (pst->pstGlbFixVars->ucDepthPhaseNum == 2)
        bOk = EnsureRecord<PHASE_FPPN_GLB_BUFFERS, PHASE_FPPN_GLBVAR>(&pst->pGlbBuffer_PhaseFPPN, puiBytes) && bOk;
    return bOk ? 1 : 0;
}

// Every variable block is reset, load flags included, so calling this after a load would discard
// the load results; null slots are skipped.
void CALI_InitCaliModulesGlbVars(GLB_BUFFERS *pst)
{
    if (pst == nullptr) return;
    BP_InitGlbVars(static_cast<BP_GLB_BUFFERS *>(pst->pGlbBuffer_BP));
    MASK_InitGlbVars(static_cast<MASK_GLB_BUFFERS *>(pst->pGlbBuffer_MASK));
    LEN_InitGlbVars(static_cast<LEN_GLB_BUFFERS *>(pst->pGlbBuffer_LEN));
    T_InitGlbVars(static_cast<T_GLB_BUFFERS *>(pst->pGlbBuffer_T));
    FPPN_InitGlbVars(static_cast<FPPN_GLB_BUFFERS *>(pst->pGlbBuffer_FPPN));
    WIG_InitGlbVars(static_cast<WIG_GLB_BUFFERS *>(pst->pGlbBuffer_WIG));
    FPN_InitGlbVars(static_cast<FPN_GLB_BUFFERS *>(pst->pGlbBuffer_FPN));
    LUMA_InitGlbVars(static_cast<LUMA_GLB_BUFFERS *>(pst->pGlbBuffer_LUMA));
    OFS_InitGlbVars(static_cast<OFS_GLB_BUFFERS *>(pst->pGlbBuffer_OFS));
    PHASE_FPPN_InitGlbVars(static_cast<PHASE_FPPN_GLB_BUFFERS *>(pst->pGlbBuffer_PhaseFPPN));
}

// Each release nulls its slot, so a second call finds nothing left to free.
void CALI_ReleaseCaliModules(GLB_BUFFERS *pst)
{
    if (pst == nullptr) return;
    BP_ReleaseGlbBuffers(&pst->pGlbBuffer_BP);
    MASK_ReleaseGlbBuffers(&pst->pGlbBuffer_MASK);
    LEN_ReleaseGlbBuffers(&pst->pGlbBuffer_LEN);
    T_ReleaseGlbBuffers(&pst->pGlbBuffer_T);
    FPPN_ReleaseGlbBuffers(&pst->pGlbBuffer_FPPN);
    WIG_ReleaseGlbBuffers(&pst->pGlbBuffer_WIG);
    FPN_ReleaseGlbBuffers(&pst->pGlbBuffer_FPN);
    LUMA_ReleaseGlbBuffers(&pst->pGlbBuffer_LUMA);
    OFS_ReleaseGlbBuffers(&pst->pGlbBuffer_OFS);
    PHASE_FPPN_ReleaseGlbBuffers(&pst->pGlbBuffer_PhaseFPPN);
}

namespace {
// When the variables are null, the target keeps its null ppstCaliParas, and the loader then skips
// the module.
template <typename Record, typename Vars>
void BindSingle(CALI_LOAD_TARGET<Record> &t, Record **pp, Vars *v, uint32_t *puiBytes)
{
    if (v == nullptr) return;
    t.ppstCaliParas = pp;
    t.pbCaliParaLoadSucc = &v->bCaliParaLoadSucc;
    t.puiCaliParaLoadSuccFlag = &v->uiCaliParaLoadSuccFlag;
    t.puiBufferBytes = puiBytes;
}
template <typename Record, typename Vars>
void BindSlots(CALI_LOAD_TARGET<Record> (&t)[CALI_MAX_FREQS], Record *(&pp)[4], Vars *v, int iSlots, uint32_t *puiBytes)
{
    if (v == nullptr) return;
    // Binds the first min(iSlots, 4) slots. For example, with iSlots 2, slots 0 and 1 are bound
    // and slots 2 and 3 stay null, so the loader skips them; with iSlots 0, no slot is bound.
    for (int s = 0; s < iSlots && s < CALI_MAX_FREQS; ++s) {
        t[s].ppstCaliParas = &pp[s];
        t[s].pbCaliParaLoadSucc = &v->bCaliParaLoadSucc[s];
        t[s].puiCaliParaLoadSuccFlag = &v->uiCaliParaLoadSuccFlag[s];
        // Every slot counts its loader allocations into the same handle total.
        t[s].puiBufferBytes = puiBytes;
    }
}
}  // namespace

void CALI_BindLoadTargets(GLB_BUFFERS *pst, CALI_LOAD_TARGETS *pstTargets)
{
    *pstTargets = CALI_LOAD_TARGETS{};
    // pstTargets must be non-null, since it is reset before any check; on this early return every
    // target stays null.
    if (pst == nullptr || pst->pstGlbFixVars == nullptr) return;
    uint32_t *puiBytes = &pst->uiFixBufferBytes;
    // The handle's frequency count decides how many per-frequency slots become load targets,
    // independent of whether all four slots exist in the record.
    const int iSlots = pst->pstGlbFixVars->ucModFreqsNum;
    if (auto *p = static_cast<BP_GLB_BUFFERS *>(pst->pGlbBuffer_BP))
        BindSingle(pstTargets->stBP, &p->pstCaliParas, VarsOf<BP_GLB_BUFFERS, BP_GLBVAR>(p), puiBytes);
    if (auto *p = static_cast<MASK_GLB_BUFFERS *>(pst->pGlbBuffer_MASK))
        BindSingle(pstTargets->stMASK, &p->pstCaliParas, VarsOf<MASK_GLB_BUFFERS, MASK_GLBVAR>(p), puiBytes);
    if (auto *p = static_cast<LEN_GLB_BUFFERS *>(pst->pGlbBuffer_LEN))
        BindSingle(pstTargets->stLEN, &p->pstCaliParas, VarsOf<LEN_GLB_BUFFERS, LEN_GLBVAR>(p), puiBytes);
    if (auto *p = static_cast<FPN_GLB_BUFFERS *>(pst->pGlbBuffer_FPN))
        BindSingle(pstTargets->stFPN, &p->pstCaliParas, VarsOf<FPN_GLB_BUFFERS, FPN_GLBVAR>(p), puiBytes);
    if (auto *p = static_cast<LUMA_GLB_BUFFERS *>(pst->pGlbBuffer_LUMA))
        BindSingle(pstTargets->stLUMA, &p->pstCaliParas, VarsOf<LUMA_GLB_BUFFERS, LUMA_GLBVAR>(p), puiBytes);
    if (auto *p = static_cast<PHASE_FPPN_GLB_BUFFERS *>(pst->pGlbBuffer_PhaseFPPN))
        BindSingle(pstTargets->stPhaseFPPN, &p->pstCaliParas, VarsOf<PHASE_FPPN_GLB_BUFFERS, PHASE_FPPN_GLBVAR>(p),
                   puiBytes);
    if (auto *p = static_cast<T_GLB_BUFFERS *>(pst->pGlbBuffer_T))
        BindSlots(pstTargets->stT, p->pstCaliParas, VarsOf<T_GLB_BUFFERS, T_GLBVAR>(p), iSlots, puiBytes);
    if (auto *p = static_cast<OFS_GLB_BUFFERS *>(pst->pGlbBuffer_OFS))
        BindSlots(pstTargets->stOFS, p->pstCaliParas, VarsOf<OFS_GLB_BUFFERS, OFS_GLBVAR>(p), iSlots, puiBytes);
    if (auto *p = static_cast<WIG_GLB_BUFFERS *>(pst->pGlbBuffer_WIG))
        BindSlots(pstTargets->stWIG, p->pstCaliParas, VarsOf<WIG_GLB_BUFFERS, WIG_GLBVAR>(p), iSlots, puiBytes);
    // The registration record is bound through its own variable accessor. It is loaded here like
    // the others, but this file's group functions neither allocate nor free it.
    if (auto *p = static_cast<REG_GLB_BUFFERS *>(pst->pGlbBuffer_REG))
        BindSingle(pstTargets->stREG, &p->pstREGCaliParas, REG_Vars(p), puiBytes);
    // Besides its slots, FPPN exposes the shared error image pointers and their byte size, so the
    // loader can allocate them once into this record.
    if (auto *p = static_cast<FPPN_GLB_BUFFERS *>(pst->pGlbBuffer_FPPN)) {
        BindSlots(pstTargets->stFPPN, p->pstCaliParas, VarsOf<FPPN_GLB_BUFFERS, FPPN_GLBVAR>(p), iSlots, puiBytes);
        pstTargets->ppFPPNErrImgMM = &p->pCaliErrImageMM;
        pstTargets->ppFPPNErrImgMMFilter = &p->pCaliErrImageMMFilter;
        pstTargets->puiFPPNErrImgBytes = &p->uiCaliErrImageBytes;
    }
}

void CALI_LoadCaliParasAtInit(GLB_BUFFERS *pst, const CORR_FIXPARA *pstFixParas, unsigned int *puiInitAbnormalFlag,
                              const GLB_LogFile &log)
{
    // Returns without raising any flag when an input is missing.
    if (pst == nullptr || pst->pstGlbFixVars == nullptr || pstFixParas == nullptr) return;
    CALI_LOAD_TARGETS stTargets;
    // Targets are rebuilt on each call because they hold pointers into the current records.
    CALI_BindLoadTargets(pst, &stTargets);
    CALI_BLOB stBlob;
    stBlob.pcData = pstFixParas->pcInCaliParas;
    // A byte count of 0 tells the loader to rely on the blob's own total length.
    stBlob.uiBytes = pstFixParas->uiInCaliParasBytes;
    // The FPPN and FPN texts go to the loader alongside the blob; the loader also sets the
    // handle's version and load-success fields.
    const BBOOL bLoaded = CALI_LoadCaliParas(stBlob, pstFixParas->pcInCaliParasFPPN, pstFixParas->pcInCaliParasFPN,
                                             &stTargets, pst->pstGlbFixVars, &log);
    // A null blob is reported by the parameter validation; a blob that was
    // given but cannot be used is reported the same way, not as success.
    if (bLoaded != 1 && pstFixParas->pcInCaliParas != nullptr && puiInitAbnormalFlag != nullptr) {
        *puiInitAbnormalFlag |= CORR_INIT_ABNORMAL_INVALID_IN_CALI_PARAS_POINTER;
        // The log gets the flag's name and then the field that was rejected.
        log.Write("\n    CORR_INIT_ABNORMAL_INVALID_IN_CALI_PARAS_POINTER:\n");
        log.Write("    ------ oryntcorrInit() -> CORR_FIXPARA* pstFixParas -> pcInCaliParas: invalid\n");
    }
}

}  // namespace NAMESPACE_CORR
