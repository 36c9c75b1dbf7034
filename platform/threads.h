// Cooperative threads, in the shape of the Mac Thread Manager, run on std::thread under
// one process-wide baton: a fair (first come, first served) recursive lock. Library code
// runs only on the thread that holds the baton, so the library sees one caller at a time
// and control passes between threads only where the holder yields.
//
// What callers must do:
// - An application thread holds the baton around every call into the library (StBaton;
//   the public interface takes it on entry). It may hold it longer, recursively.
// - A thread made by NewThread holds the baton while its entry runs; it needs no StBaton.
// - Code holding the baton never blocks on anything another thread must do: it yields
//   (YieldToAnyThread) or waits in a call that hands the baton on meanwhile.
// - An entry routine must not let an exception out.
#pragma once

#include "platform/types.h"

using ThreadID = u32;
constexpr ThreadID kNoThreadID = 0;

enum ThreadState : u16 { kReadyThreadState = 0, kStoppedThreadState = 1 };

// Thread Manager result codes.
constexpr OSErr threadTooManyReqsErr = -617;
constexpr OSErr threadNotFoundErr = -618;
constexpr OSErr threadProtocolErr = -619;

using ThreadEntryProc = void (*)(void* param);

// Makes a thread that will call entry(param), created stopped: it starts when it is made
// ready. The stack size is accepted and not used: this host's frames need the system's
// default stack. On success *made is the new thread's id.
OSErr NewThread(ThreadEntryProc entry, void* param, u32 stackSize, ThreadID* made);

// Ready lets a thread made by NewThread run (or start); stopped keeps it from taking the
// baton until it is made ready again. A thread that stops itself waits at once.
OSErr SetThreadState(ThreadID thread, ThreadState state);

// Ends a thread made by NewThread and frees its id. A thread that never started ends
// without calling its entry. A running one cannot be cut short: the call waits, with the
// baton handed on, until its entry returns (a stopped one is made ready for that). A
// thread that disposes of itself ends when its entry returns.
OSErr DisposeThread(ThreadID thread);

// The calling thread's id; every thread of the process has one, made on first use.
OSErr GetCurrentThread(ThreadID* current);

// With the baton: hands it to the threads waiting for it, in their order of arrival, and
// takes it back at the same depth. Without it: lets the system run another thread.
OSErr YieldToAnyThread();

// The baton itself. Acquire waits for it, or deepens the caller's hold; each Acquire is
// matched by one Release. Releasing a baton the caller does not hold does nothing.
void BatonAcquire();
void BatonRelease();
bool BatonHeld();

// Holds the baton for a scope.
class StBaton {
 public:
  StBaton() { BatonAcquire(); }
  ~StBaton() { BatonRelease(); }
  StBaton(const StBaton&) = delete;
  StBaton& operator=(const StBaton&) = delete;
};
