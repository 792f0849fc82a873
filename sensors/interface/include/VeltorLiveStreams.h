#pragma once
/// @file VeltorLiveStreams.h
/// Process-wide registry of the cameras that may be streaming. Code that
/// must not run under a live capture thread (the processing library's
/// teardown at process exit) first stops them all through it.
#include <functional>

namespace Veltor {

/// Registers `stop` under `owner` (replacing an earlier entry); `stop` must
/// stop the owner's stream and join its capture thread.
void registerLiveStream(const void* owner, std::function<void()> stop);
/// Removes the entry; waits while stopAllLiveStreams is running it.
void unregisterLiveStream(const void* owner);
/// Calls every registered stop function once.
void stopAllLiveStreams();

}  // namespace Veltor
