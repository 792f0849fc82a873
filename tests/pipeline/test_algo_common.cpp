// The worker pool, the two stage loops of algoCommon and their shutdown.
// Stage steps here are test bodies registered through SetStageSteps, the
// same hook the correction and post-processing drivers use.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "algo_common.h"
#include "cali_algo.h"
#include "log_capture.h"
#include "sync_util.h"

namespace {

using namespace OrynSdk;
using pipeline_test::Counter;
using pipeline_test::Gate;
using pipeline_test::LogCapture;
using pipeline_test::RunBounded;

// ------------------------------------------------------------ thread_pool

TEST(ThreadPool, RunsTasksOnItsWorkersAndReturnsResults) {
  // Each task receives the index of the worker running it; encoding it as i * 10 + id lets the
  // test recover both the task number and the worker from one future.
  thread_pool pool(2);
  EXPECT_EQ(pool.size(), 2u);
  std::vector<std::future<int>> results;
  for (int i = 0; i < 20; ++i) results.push_back(pool.push([i](int id) { return i * 10 + id; }));
  std::set<int> workers;
  for (int i = 0; i < 20; ++i) {
    const int r = results[i].get();
    EXPECT_EQ(r / 10, i);
    workers.insert(r % 10);
  }
  // The pool has two workers, so every id seen is 0 or 1.
  for (int id : workers) EXPECT_TRUE(id == 0 || id == 1) << id;
}

TEST(ThreadPool, ClearQueueDropsTasksNotYetStarted) {
  RunBounded("clear_queue", [] {
    thread_pool pool(2);
    Gate gate;
    Counter running;
    auto busy1 = pool.push([&](int) {
      running.Add();
      gate.Wait();
    });
    auto busy2 = pool.push([&](int) {
      running.Add();
      gate.Wait();
    });
    running.WaitFor(2);  // both workers are held
    std::atomic<bool> ran{false};
    // Both workers are held, so this task stays in the queue until clear_queue removes it.
    auto dropped = pool.push([&](int) { ran = true; });
    EXPECT_EQ(pool.queued(), 1u);
    pool.clear_queue();
    EXPECT_EQ(pool.queued(), 0u);
    gate.Open();
    busy1.get();
    busy2.get();
    // A task removed from the queue never runs, and its future reports std::future_error instead
    // of a value.
    EXPECT_THROW(dropped.get(), std::future_error);
    pool.stop(true);
    EXPECT_FALSE(ran);
  });
}

TEST(ThreadPool, StopWaitingRunsQueuedTasksThenJoins) {
  thread_pool pool(2);
  std::atomic<int> ran{0};
  std::vector<std::future<void>> f;
  for (int i = 0; i < 50; ++i) f.push_back(pool.push([&](int) { ++ran; }));
  // stop(true) lets the workers drain all 50 queued tasks before joining; afterwards the pool has
  // no workers.
  pool.stop(true);
  EXPECT_EQ(ran.load(), 50);
  EXPECT_EQ(pool.size(), 0u);
  pool.stop(true);  // again: harmless
  // A push after stop is never run, and its future reports std::future_error.
  auto late = pool.push([](int) { return 1; });
  EXPECT_THROW(late.get(), std::future_error);
}

TEST(ThreadPool, StopWithoutWaitingDropsQueuedTasks) {
  RunBounded("stop without waiting", [] {
    thread_pool pool(1);
    Gate gate;
    Counter started;
    auto busy = pool.push([&](int) {
      started.Add();
      gate.Wait();
    });
    started.WaitFor(1);
    std::atomic<bool> ran{false};
    auto queued = pool.push([&](int) { ran = true; });
    // stop(false) runs on its own thread because it blocks while joining the held worker;
    // meanwhile it empties the queue without running the task.
    std::thread stopper([&] { pool.stop(false); });
    // The worker is held, so only stop can empty the queue.
    while (pool.queued() != 0) std::this_thread::yield();
    // Releasing the worker lets stop finish its join.
    gate.Open();
    stopper.join();
    busy.get();
    EXPECT_THROW(queued.get(), std::future_error);
    EXPECT_FALSE(ran);
  });
}

// ------------------------------------------------------------ frames per depth map

TEST(CalcFrameNumPerDepth, Table) {
  // Each row is a work mode, a sub-mode and the expected number of frames per depth map; 0 frames
  // marks a combination the function rejects.
  struct Case {
    uint32_t mode, sub, frames;
  } cases[] = {{1, 11, 2}, {0, 2, 1},  {0, 6, 8},  {2, 14, 3}, {8, 99, 1}, {7, 0, 1},
               {3, 0, 1},  {0, 3, 1},  {0, 9, 1},  {1, 4, 2},  {1, 5, 2},  {1, 10, 2},
               {3, 12, 4}, {3, 13, 4}, {3, 16, 4}, {3, 17, 4}, {2, 15, 3}, {0, 18, 0},
               {1, 20, 0}, {5, 1, 0},  {4, 11, 0}, {6, 2, 0},  {9, 1, 0},  {11, 11, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(algoCommon::CalcFrameNumPerDepth(static_cast<TofWorkMode>(c.mode),
                                               static_cast<TofFrameWorkMode>(c.sub)),
              c.frames)
        << c.mode << "/" << c.sub;
  }
}

TEST(CalcFrameNumPerDepth, UnsupportedWorkModeLogsError) {
  LogCapture log;
  // Only the first rejected call here logs; the second also returns 0 but adds no error line, so
  // the count stays 1.
  EXPECT_EQ(algoCommon::CalcFrameNumPerDepth(HDR, SINGLE_FREQ_4PHASE), 0u);
  EXPECT_EQ(log.Count(spdlog::level::err, "unsupported work mode"), 1);
  EXPECT_EQ(algoCommon::CalcFrameNumPerDepth(SINGLE_FREQ, FRAME_BG_OUTDOOR), 0u);
  EXPECT_EQ(log.Count(spdlog::level::err, "unsupported work mode"), 1);
}

// ------------------------------------------------------------ stage loops

// Test stage bodies that behave like the drivers: pop the stage's input
// queue, treat a record without planes as "no data", write the stage's
// output plane from its input plane and push the record on.
struct TestStages {
  // Holds a reference to the fixture's buffers; the fixture declares buffers before stages, so the
  // reference binds to a constructed manager.
  explicit TestStages(ImageBufferManager& m) : buffers(m) {}

  // Each entry is counted before blocking on the raw queue, so tests can wait until the worker is
  // idle in the pop. A record without a raw plane is the wake-up record pushed by clear; returning
  // 0 after it lets the loop end.
  int Cali() {
    caliWaiting.Add();
    std::shared_ptr<ImageBuffer> in = buffers.WaitAndPop_raw();
    if (in->planes[PLANE_RAW].data == nullptr) {
      emptyRecords.fetch_add(1);
      return 0;
    }
    // With holdCali set, the worker stops here with a frame in hand until holdGate opens; this
    // lets a test stop the pipeline mid-frame.
    if (holdCali) {
      caliHeld.Add();
      holdGate.Wait();
    }
    std::shared_ptr<ImageBuffer> out;
    // 4 reports a failed step: either no output buffer, or a full correction queue on push.
    if (buffers.GetOutBufsVector(BUFFER_USE_WORK, out) != 0) return 4;
    const auto* raw = static_cast<const uint16_t*>(in->planes[PLANE_RAW].data);
    auto* depth = static_cast<uint16_t*>(out->planes[PLANE_DEPTH].data);
    // Depth is raw plus one, so the caller can check that each pixel went through this stage.
    for (size_t i = 0; i < kPixels; ++i) depth[i] = static_cast<uint16_t>(raw[i] + 1);
    out->seqId = in->seqId;
    out->inUse = 1;
    caliFrames.fetch_add(1);
    return buffers.WaitAndPush_cali(*out) ? 0 : 4;
  }

  // Mirrors Cali one stage later: it pops the correction queue and writes gray as depth times two,
  // so a raw value v comes out as (v + 1) * 2.
  int Pp() {
    ppWaiting.Add();
    std::shared_ptr<ImageBuffer> in = buffers.WaitAndPop_cali();
    if (in->planes[PLANE_DEPTH].data == nullptr) {
      emptyRecords.fetch_add(1);
      return 0;
    }
    std::shared_ptr<ImageBuffer> out;
    if (buffers.PpGetOutBufs(BUFFER_USE_WORK, out) != 0) return 4;
    const auto* depth = static_cast<const uint16_t*>(in->planes[PLANE_DEPTH].data);
    auto* gray = static_cast<uint16_t*>(out->planes[PLANE_GRAY].data);
    for (size_t i = 0; i < kPixels; ++i) gray[i] = static_cast<uint16_t>(depth[i] * 2);
    out->seqId = in->seqId;
    ppFrames.fetch_add(1);
    return buffers.WaitAndPush_ppOut(*out) ? 0 : 4;
  }

  void Register(algoCommon& common) {
    // Stores both bodies; startAlg refuses to start without them.
    ASSERT_EQ(common.SetStageSteps([this] { return Cali(); }, [this] { return Pp(); }), STATUS_OK);
  }

  // Matches the fixture's 64 x 4 region, with one uint16 per pixel.
  static constexpr size_t kPixels = 64 * 4;
  ImageBufferManager& buffers;
  Counter caliWaiting, ppWaiting, caliHeld;
  std::atomic<int> caliFrames{0}, ppFrames{0}, emptyRecords{0};
  bool holdCali = false;  // set before start
  Gate holdGate;
};

class AlgoCommonTest : public ::testing::Test {
 protected:
  // Carves a small single-frequency pool with one input frame, enough for the 64 x 4 planes the
  // stages touch.
  void SetUp() override {
    FrameProfile p{};
    p.roi = {64, 4, 0, 0, 1, 1};
    ASSERT_EQ(buffers.AllocImageGroupBuffer(p, {SINGLE_FREQ, SINGLE_FREQ_4PHASE_GRAY}, 1), STATUS_OK);
  }
  ImageBufferManager buffers;
  TestStages stages{buffers};
};

TEST_F(AlgoCommonTest, ConstructionPrintsThreadCount) {
  testing::internal::CaptureStdout();
  { algoCommon common(&buffers); }
  // Construction prints the worker count to stdout, not to the log.
  EXPECT_NE(testing::internal::GetCapturedStdout().find("number of threads: 2\n"), std::string::npos);
}

TEST_F(AlgoCommonTest, FramesFlowThroughBothStagesInOrder) {
  RunBounded("pipeline run", [&] {
    algoCommon common(&buffers);
    stages.Register(common);
    ASSERT_EQ(common.startAlg(), STATUS_OK);
    EXPECT_TRUE(common.IsStarted());
    std::shared_ptr<ImageBuffer> in, result;
    ASSERT_EQ(buffers.GetInBufsVector(BUFFER_USE_WORK, in), 0);
    // In lock-step, at most one record sits in any queue, so the queues of capacity ten never drop
    // one.
    for (uint32_t frame = 0; frame < 50; ++frame) {
      // Caller side, in lock-step: write one capture, wait for its result.
      auto* raw = static_cast<uint16_t*>(in->planes[PLANE_RAW].data);
      for (size_t i = 0; i < TestStages::kPixels; ++i) raw[i] = static_cast<uint16_t>(frame * 100 + i);
      in->seqId = frame;
      ASSERT_TRUE(buffers.WaitAndPush_raw(*in));
      result = buffers.WaitAndPop_ppOut();
      ASSERT_EQ(result->seqId, frame);
      const auto* gray = static_cast<const uint16_t*>(result->planes[PLANE_GRAY].data);
      for (size_t i = 0; i < TestStages::kPixels; ++i) {
        // For example, frame 3 and pixel 5 give raw 305, depth 306 and gray 612.
        ASSERT_EQ(gray[i], static_cast<uint16_t>((frame * 100 + i + 1) * 2)) << frame << ":" << i;
      }
    }
    // clear stops both loops; the counters show that every frame passed each stage exactly once.
    EXPECT_EQ(common.clear(), STATUS_OK);
    EXPECT_EQ(stages.caliFrames.load(), 50);
    EXPECT_EQ(stages.ppFrames.load(), 50);
  });
}

TEST_F(AlgoCommonTest, ClearEndsWorkersBlockedInBothQueues) {
  RunBounded("clear with both workers waiting", [&] {
    LogCapture log;
    algoCommon common(&buffers);
    stages.Register(common);
    ASSERT_EQ(common.startAlg(), STATUS_OK);
    // Nothing in flight: correction waits on the raw queue, post-processing
    // on the correction queue.
    stages.caliWaiting.WaitFor(1);
    stages.ppWaiting.WaitFor(1);
    // clear pushes a wake-up record into each queue; each worker pops its own record, returns 0,
    // and its loop ends.
    EXPECT_EQ(common.clear(), STATUS_OK);
    EXPECT_FALSE(common.IsStarted());
    EXPECT_FALSE(common.IsRunning());
    // Each worker took its wake-up record and ended; none takes a later one.
    EXPECT_EQ(stages.emptyRecords.load(), 2);
    EXPECT_EQ(buffers.RawQueue().Size(), 0u);
    EXPECT_EQ(buffers.CaliQueue().Size(), 0u);
    std::shared_ptr<ImageBuffer> in;
    ASSERT_EQ(buffers.GetInBufsVector(BUFFER_USE_WORK, in), 0);
    ASSERT_TRUE(buffers.WaitAndPush_raw(*in));
    // The counters did not grow, so no worker went back to waiting on a queue after clear.
    EXPECT_EQ(stages.caliWaiting.Get(), 1);
    EXPECT_EQ(stages.ppWaiting.Get(), 1);
    EXPECT_EQ(buffers.RawQueue().Size(), 1u);
    EXPECT_EQ(log.Count(spdlog::level::warn, "clear_queue..."), 1);
    EXPECT_EQ(log.Count(spdlog::level::info, "algoCommon clear success"), 1);
    EXPECT_EQ(log.Count(spdlog::level::info, "open thread: ProcCaliAlgo"), 1);
    EXPECT_EQ(log.Count(spdlog::level::info, "open thread: ProcPpAlgo"), 1);
  });
}

TEST_F(AlgoCommonTest, ClearEndsAWorkerThatIsMidFrame) {
  RunBounded("clear while a frame is in flight", [&] {
    stages.holdCali = true;
    algoCommon common(&buffers);
    stages.Register(common);
    ASSERT_EQ(common.startAlg(), STATUS_OK);
    std::shared_ptr<ImageBuffer> in;
    ASSERT_EQ(buffers.GetInBufsVector(BUFFER_USE_WORK, in), 0);
    // One real frame, which the correction worker will hold at the gate.
    ASSERT_TRUE(buffers.WaitAndPush_raw(*in));
    stages.caliHeld.WaitFor(1);
    stages.ppWaiting.WaitFor(1);
    // The correction worker now holds a frame at the gate. Stop while it does;
    // release the frame once the wake-up record is queued.
    std::thread stopper([&] { EXPECT_EQ(common.clear(), STATUS_OK); });
    while (buffers.RawQueue().Size() == 0) std::this_thread::yield();
    // The wake-up record is now queued, so the worker finishes its frame after the stop has begun.
    stages.holdGate.Open();
    stopper.join();
    EXPECT_FALSE(common.IsStarted());
    EXPECT_EQ(stages.caliFrames.load(), 1);
    // The correction worker saw the stop after its frame: it never took the
    // wake-up record.
    EXPECT_EQ(stages.caliWaiting.Get(), 1);
    // The wake-up record stays unread in the raw queue.
    EXPECT_EQ(buffers.RawQueue().Size(), 1u);
    // Records left behind still point at live planes (no worker remains,
    // so popping a non-empty queue cannot block).
    while (buffers.CaliQueue().Size() > 0) {
      // The correction queue can hold this frame's output and the wake-up record meant for
      // post-processing; only records with a depth plane are checked against raw plus one.
      std::shared_ptr<ImageBuffer> left = buffers.WaitAndPop_cali();
      if (left->planes[PLANE_DEPTH].data != nullptr) {
        const auto* depth = static_cast<const uint16_t*>(left->planes[PLANE_DEPTH].data);
        EXPECT_EQ(depth[0], static_cast<const uint16_t*>(in->planes[PLANE_RAW].data)[0] + 1);
      }
    }
  });
}

TEST_F(AlgoCommonTest, ClearTwiceThenStartReportsFailure) {
  RunBounded("clear twice", [&] {
    LogCapture log;
    algoCommon common(&buffers);
    stages.Register(common);
    ASSERT_EQ(common.startAlg(), STATUS_OK);
    stages.caliWaiting.WaitFor(1);
    stages.ppWaiting.WaitFor(1);
    EXPECT_EQ(common.clear(), STATUS_OK);
    // The second clear finds nothing to stop and logs no second queue warning.
    EXPECT_EQ(common.clear(), STATUS_OK);
    EXPECT_EQ(log.Count(spdlog::level::warn, "clear_queue..."), 1);
    // Once its workers are stopped, the same object refuses to start again.
    EXPECT_EQ(common.startAlg(), STATUS_UNAVAILABLE);
    EXPECT_TRUE(
        log.Has(spdlog::level::err, "pipeline threads were stopped, the pipeline cannot start again"));
    EXPECT_FALSE(common.IsStarted());
    std::shared_ptr<ImageBuffer> in;
    ASSERT_EQ(buffers.GetInBufsVector(BUFFER_USE_WORK, in), 0);
    ASSERT_TRUE(buffers.WaitAndPush_raw(*in));
    EXPECT_EQ(buffers.RawQueue().Size(), 1u);  // nobody takes it
    EXPECT_EQ(stages.caliWaiting.Get(), 1);
  });
}

TEST_F(AlgoCommonTest, SecondStartSubmitsNoFurtherTasks) {
  RunBounded("second start", [&] {
    LogCapture log;
    algoCommon common(&buffers);
    stages.Register(common);
    ASSERT_EQ(common.startAlg(), STATUS_OK);
    stages.caliWaiting.WaitFor(1);
    stages.ppWaiting.WaitFor(1);
    // A second start while running succeeds without submitting more loops, as the empty task queue
    // and the single open-thread lines confirm.
    EXPECT_EQ(common.startAlg(), STATUS_OK);
    EXPECT_EQ(common.QueuedTasks(), 0u);
    EXPECT_TRUE(log.Has(spdlog::level::info, "open thread pool false"));
    EXPECT_TRUE(log.Has(spdlog::level::info, "open thread pool true"));
    EXPECT_EQ(common.clear(), STATUS_OK);
    EXPECT_EQ(log.Count(spdlog::level::info, "open thread: ProcCaliAlgo"), 1);
    EXPECT_EQ(log.Count(spdlog::level::info, "open thread: ProcPpAlgo"), 1);
  });
}

TEST_F(AlgoCommonTest, NoStagesMeansNoStart) {
  LogCapture log;
  algoCommon common(&buffers);
  EXPECT_EQ(common.startAlg(), STATUS_UNAVAILABLE);
  EXPECT_TRUE(log.Has(spdlog::level::err, "no stage steps set, the pipeline cannot start"));
  EXPECT_FALSE(common.IsStarted());
  // A null step is rejected even when the other step is set.
  EXPECT_EQ(common.SetStageSteps(nullptr, [] { return 0; }), STATUS_INVALID_ARGUMENT);
}

TEST_F(AlgoCommonTest, StepsCannotChangeWhileRunning) {
  RunBounded("steps while running", [&] {
    algoCommon common(&buffers);
    stages.Register(common);
    ASSERT_EQ(common.startAlg(), STATUS_OK);
    // Steps cannot change while the loops run; the later clear still stops them.
    EXPECT_EQ(common.SetStageSteps([] { return 1; }, [] { return 1; }), STATUS_BUSY);
    EXPECT_EQ(common.clear(), STATUS_OK);
  });
}

TEST_F(AlgoCommonTest, ClearBeforeStartKeepsTheWorkers) {
  RunBounded("clear before start", [&] {
    algoCommon common(&buffers);
    stages.Register(common);
    // A clear before start has no workers to stop and leaves the pipeline startable.
    EXPECT_EQ(common.clear(), STATUS_OK);
    ASSERT_EQ(common.startAlg(), STATUS_OK);
    stages.caliWaiting.WaitFor(1);
    stages.ppWaiting.WaitFor(1);
    EXPECT_EQ(common.clear(), STATUS_OK);
  });
}

TEST_F(AlgoCommonTest, DestroyingARunningPipelineJoinsItsWorkers) {
  RunBounded("destroy while running", [&] {
    {
      algoCommon common(&buffers);
      stages.Register(common);
      ASSERT_EQ(common.startAlg(), STATUS_OK);
      stages.caliWaiting.WaitFor(1);
      stages.ppWaiting.WaitFor(1);
    }
    // Leaving the scope destroyed the running pipeline, which ended both loops the way clear does:
    // each worker took one wake-up record.
    EXPECT_EQ(stages.emptyRecords.load(), 2);
  });
}

TEST_F(AlgoCommonTest, PathBuffersOutliveClear) {
  RunBounded("path buffers", [&] {
    algoCommon common(&buffers);
    ASSERT_NE(common.tofConfig.eepromPath, nullptr);
    ASSERT_NE(common.tofConfig.configDirCopy, nullptr);
    // Both path buffers start zero-filled over all kConfigPathBytes.
    for (size_t i = 0; i < kConfigPathBytes; ++i) {
      ASSERT_EQ(common.tofConfig.eepromPath[i], 0) << i;
      ASSERT_EQ(common.tofConfig.configDirCopy[i], 0) << i;
    }
    // Copying the struct copies the pointers, so the copy and the pipeline share the same buffers.
    const TofConfig driverCopy = common.tofConfig;  // what a stage driver keeps
    stages.Register(common);
    ASSERT_EQ(common.startAlg(), STATUS_OK);
    EXPECT_EQ(common.clear(), STATUS_OK);
    EXPECT_EQ(common.clear(), STATUS_OK);
    // Still the pipeline's memory (the sanitizer trees catch a freed one).
    std::memset(driverCopy.eepromPath, 'e', kConfigPathBytes - 1);
    std::strcpy(driverCopy.configDirCopy, "/etc/tof");
    EXPECT_EQ(std::strlen(common.tofConfig.eepromPath), kConfigPathBytes - 1);
    EXPECT_STREQ(common.tofConfig.configDirCopy, "/etc/tof");
  });
}

TEST(AlgoCommonInstance, CalibrationBlobReachesTheCorrectionStage) {
  unsigned char blob[] = {'C', 'A', 'L', 'I', '0', '3', '0', '0', 1, 2, 3};
  // 0 means success; the blob is 11 bytes long.
  EXPECT_EQ(algoCommon::GetInstance()->setCaliData(blob, sizeof(blob)), 0u);
  blob[0] = 'X';  // the stage keeps its own copy
  const CaliAlgo* cali = CaliAlgo::GetInstance();
  ASSERT_EQ(cali->getCaliDataSize(), sizeof(blob));
  EXPECT_EQ(cali->getCaliData()[0], 'C');
  EXPECT_EQ(cali->getCaliData()[10], 3);
  // A null pointer is refused with CaliAlgo's failure code, even with a non-zero size.
  EXPECT_EQ(algoCommon::GetInstance()->setCaliData(nullptr, 4), CaliAlgo::kSetCaliDataFailed);
}

TEST(AlgoCommonInstance, IsOneObjectUsingTheProcessWideBuffers) {
  algoCommon* a = algoCommon::GetInstance();
  EXPECT_EQ(a, algoCommon::GetInstance());
  // The singleton works on the process-wide buffer manager rather than on one of its own.
  EXPECT_EQ(a->Buffers(), ImageBufferManager::GetInstance());
  EXPECT_FALSE(a->IsStarted());
}

}  // namespace
