// Stands in for CreateThread / WaitForSingleObject / TerminateThread.
// POSIX threads cannot be killed safely, so "terminate" detaches: the thread
// runs on until it returns or the process exits. Every thread is created
// detached; a handle only observes it.
#pragma once

#include <cstdint>

namespace os {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

using ThreadRoutine = uint32_t (*)(void* arg);
struct ThreadState;
using ThreadHandle = ThreadState*;

// Starts the routine on a new thread; null when no thread could be created.
ThreadHandle CreateThread(ThreadRoutine routine, void* arg);
// Waits up to ms milliseconds (kInfinite: no limit); true once the thread ended.
bool WaitThread(ThreadHandle thread, uint32_t ms);
// True and the routine's result once the thread ended; false while it runs.
bool GetThreadExitCode(ThreadHandle thread, uint32_t* code);
// In place of TerminateThread: the thread is abandoned, its exit code reads
// as the given value from now on.
void TerminateThread(ThreadHandle thread, uint32_t exitCode);
// Releases the handle; the thread itself is not affected.
void CloseThread(ThreadHandle thread);

void Sleep(uint32_t ms);
uint32_t GetCurrentProcessId();
uint64_t GetTickCount64();

}  // namespace os
