// Framework threads: named threads with an integer identifier, each running a
// task loop, reachable by identifier from any thread of the process.
//
// Every framework thread owns one GLib main context. A thread started with
// FrameworkThread::Start() gets a fresh context of its own; a thread that runs
// its loop with RunOnCurrentThread() or is bound with RegisterCurrentThread()
// uses its thread-default context, which on the process's main thread is the
// global default context that GTK iterates. Tasks therefore run interleaved
// with whatever else that context dispatches (window events, sockets).
//
// Threads: every function here may be called from any thread unless its
// comment says otherwise. Tasks run on the target thread, in the order they
// were posted; a delayed task runs once its delay has passed, after tasks that
// were due earlier. A task posted to a thread that stops before running it is
// destroyed unrun (on that thread, or on the thread that drops the last
// reference to the queue).
//
// Errors: posting to an identifier that is not registered returns false and
// destroys the task at once. Nothing here throws.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tovu::taskkit {

using Task = std::function<void()>;

class TaskQueue;

// One framework thread. Derive to give it initialisation and clean-up hooks;
// both run on the thread itself, before the first task and after the last.
//
// Lifetime: a thread begun with Start() must be stopped with Stop() before a
// derived object is destroyed (the base destructor stops it too, but by then
// the derived hooks are gone, so only the base's empty hooks would run).
class FrameworkThread {
 public:
  FrameworkThread(int id, std::string name);
  virtual ~FrameworkThread();

  FrameworkThread(const FrameworkThread&) = delete;
  FrameworkThread& operator=(const FrameworkThread&) = delete;

  // Starts a new OS thread with its own context and waits until its loop
  // runs (Init() has returned by then). False when the identifier is already
  // registered or this object was started before.
  bool Start();

  // Runs the loop on the calling thread until Quit(): registers the
  // identifier, calls Init(), runs, calls Cleanup(), unregisters. False (and
  // nothing run) when the identifier is taken or the calling thread is
  // already registered.
  bool RunOnCurrentThread();

  // Asks the loop to return after the task that is running now. Any thread;
  // a no-op when the loop is not running.
  void Quit();

  // Quit() and wait for a thread begun with Start() to end. Not from the
  // thread itself. A no-op when not started.
  void Stop();

  int id() const { return id_; }
  const std::string& name() const { return name_; }

 protected:
  virtual void Init() {}
  virtual void Cleanup() {}

 private:
  void ThreadMain();
  bool RunLoop(bool own_context);

  const int id_;
  const std::string name_;
  std::thread thread_;
  std::mutex mu_;
  struct LoopState;
  std::shared_ptr<LoopState> loop_;  // guarded by mu_
  bool started_ = false;
};

// Binds the calling thread to |id| without running a loop, for a thread whose
// loop is run elsewhere (the main thread under the window kit's own loop).
// Call it on the main thread, or on a thread that has pushed its own
// thread-default GLib context. False when |id| is taken or the thread is
// already registered.
bool RegisterCurrentThread(int id, const std::string& name);

// Undoes RegisterCurrentThread on the calling thread; pending tasks are
// dropped.
void UnregisterCurrentThread();

// Queues |task| for thread |id|. False when no such thread is registered.
bool PostTask(int id, Task task);

// Queues |task| to run on thread |id| after |delay_ms| milliseconds (negative
// counts as 0). False when no such thread is registered.
bool PostDelayedTask(int id, Task task, int64_t delay_ms);

// The same for the calling thread; false when it is not a framework thread.
bool PostTaskToCurrentThread(Task task);
bool PostDelayedTaskToCurrentThread(Task task, int64_t delay_ms);

// Identifier of the calling thread, if it is a framework thread.
std::optional<int> CurrentThreadId();

// Whether a thread with |id| is registered now.
bool IsThreadRegistered(int id);

// Name given when |id| was registered; empty when not registered.
std::string ThreadName(int id);

}  // namespace tovu::taskkit
