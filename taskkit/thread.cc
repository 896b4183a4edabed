#include "taskkit/thread.h"

#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <utility>
#include <vector>

namespace tovu::taskkit {

// The tasks of one framework thread, drained by a GSource on its context.
// One task runs per dispatch so that a Quit() from a task takes effect
// before the next one, and other sources of the context get their turn.
class TaskQueue {
 public:
  explicit TaskQueue(GMainContext* context)
      : context_(g_main_context_ref(context)), owner_(std::this_thread::get_id()) {
    source_ = g_source_new(&kFuncs, sizeof(QueueSource));
    reinterpret_cast<QueueSource*>(source_)->queue = this;
    g_source_set_priority(source_, G_PRIORITY_DEFAULT);
    g_source_set_name(source_, "taskkit queue");
    // A task that runs a nested loop (a modal window opened from a posted
    // message) must still see the tasks and messages posted meanwhile.
    g_source_set_can_recurse(source_, TRUE);
    g_source_attach(source_, context_);
  }

  ~TaskQueue() {
    g_source_destroy(source_);
    g_source_unref(source_);
    g_main_context_unref(context_);
  }

  bool Post(Task task, int64_t delay_ms) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_) return false;
      const uint64_t seq = next_seq_++;
      if (delay_ms <= 0) {
        immediate_.push_back({seq, std::move(task)});
      } else {
        const int64_t due = g_get_monotonic_time() + delay_ms * 1000;
        delayed_.emplace(std::make_pair(due, seq), std::move(task));
      }
    }
    // The owner re-runs prepare after the current dispatch anyway; other
    // threads must interrupt a poll that may be sleeping.
    if (std::this_thread::get_id() != owner_) g_main_context_wakeup(context_);
    return true;
  }

  // Refuses further posts and destroys the pending tasks on the calling
  // thread. Called on the owner thread.
  void Close() {
    std::deque<Item> immediate;
    std::map<std::pair<int64_t, uint64_t>, Task> delayed;
    {
      std::lock_guard<std::mutex> lock(mu_);
      closed_ = true;
      immediate.swap(immediate_);
      delayed.swap(delayed_);
    }
    g_source_destroy(source_);
  }

 private:
  struct Item {
    uint64_t seq;
    Task task;
  };
  struct QueueSource {
    GSource base;
    TaskQueue* queue;
  };

  // Time until the next task is due: 0 when one is ready, -1 when none waits.
  int ReadyIn(int64_t now) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!immediate_.empty()) return 0;
    if (delayed_.empty()) return -1;
    const int64_t due = delayed_.begin()->first.first;
    if (due <= now) return 0;
    return static_cast<int>((due - now + 999) / 1000);
  }

  // Takes the next task: the earliest due delayed task competes with the
  // oldest immediate one by posting order.
  bool TakeNext(Task* out) {
    std::lock_guard<std::mutex> lock(mu_);
    const int64_t now = g_get_monotonic_time();
    const bool delayed_ready = !delayed_.empty() && delayed_.begin()->first.first <= now;
    if (delayed_ready &&
        (immediate_.empty() || delayed_.begin()->first.second < immediate_.front().seq)) {
      *out = std::move(delayed_.begin()->second);
      delayed_.erase(delayed_.begin());
      return true;
    }
    if (immediate_.empty()) return false;
    *out = std::move(immediate_.front().task);
    immediate_.pop_front();
    return true;
  }

  static gboolean Prepare(GSource* source, gint* timeout) {
    const int ready_in = reinterpret_cast<QueueSource*>(source)->queue->ReadyIn(
        g_get_monotonic_time());
    *timeout = ready_in;
    return ready_in == 0;
  }
  static gboolean Check(GSource* source) {
    return reinterpret_cast<QueueSource*>(source)->queue->ReadyIn(g_get_monotonic_time()) == 0;
  }
  static gboolean Dispatch(GSource* source, GSourceFunc, gpointer) {
    Task task;
    if (reinterpret_cast<QueueSource*>(source)->queue->TakeNext(&task) && task) task();
    return G_SOURCE_CONTINUE;
  }

  static inline GSourceFuncs kFuncs = {Prepare, Check, Dispatch, nullptr, nullptr, nullptr};

  GMainContext* const context_;
  const std::thread::id owner_;
  GSource* source_ = nullptr;
  std::mutex mu_;
  bool closed_ = false;
  uint64_t next_seq_ = 0;
  std::deque<Item> immediate_;
  std::map<std::pair<int64_t, uint64_t>, Task> delayed_;  // (due, seq) -> task
};

namespace {

struct Entry {
  std::string name;
  std::shared_ptr<TaskQueue> queue;
};

std::mutex& RegistryMutex() {
  static auto* mu = new std::mutex;
  return *mu;
}

// Leaked on purpose: threads may still post while static objects are torn
// down at exit.
std::map<int, Entry>& Registry() {
  static auto* registry = new std::map<int, Entry>;
  return *registry;
}

thread_local std::optional<int> t_current_id;

bool RegisterWithContext(int id, const std::string& name, GMainContext* context) {
  if (t_current_id) return false;
  std::lock_guard<std::mutex> lock(RegistryMutex());
  if (Registry().count(id)) return false;
  Registry()[id] = Entry{name, std::make_shared<TaskQueue>(context)};
  t_current_id = id;
  return true;
}

std::shared_ptr<TaskQueue> QueueFor(int id) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto it = Registry().find(id);
  return it == Registry().end() ? nullptr : it->second.queue;
}

}  // namespace

bool RegisterCurrentThread(int id, const std::string& name) {
  GMainContext* context = g_main_context_ref_thread_default();
  const bool ok = RegisterWithContext(id, name, context);
  g_main_context_unref(context);
  return ok;
}

void UnregisterCurrentThread() {
  if (!t_current_id) return;
  std::shared_ptr<TaskQueue> queue;
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    auto it = Registry().find(*t_current_id);
    if (it != Registry().end()) {
      queue = std::move(it->second.queue);
      Registry().erase(it);
    }
  }
  t_current_id.reset();
  if (queue) queue->Close();
}

bool PostTask(int id, Task task) { return PostDelayedTask(id, std::move(task), 0); }

bool PostDelayedTask(int id, Task task, int64_t delay_ms) {
  std::shared_ptr<TaskQueue> queue = QueueFor(id);
  return queue && queue->Post(std::move(task), delay_ms);
}

bool PostTaskToCurrentThread(Task task) { return PostDelayedTaskToCurrentThread(std::move(task), 0); }

bool PostDelayedTaskToCurrentThread(Task task, int64_t delay_ms) {
  return t_current_id && PostDelayedTask(*t_current_id, std::move(task), delay_ms);
}

std::optional<int> CurrentThreadId() { return t_current_id; }

bool IsThreadRegistered(int id) { return QueueFor(id) != nullptr; }

std::string ThreadName(int id) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto it = Registry().find(id);
  return it == Registry().end() ? std::string() : it->second.name;
}

// Loop control shared between the running thread and Quit() callers. The
// flag plus a context wake-up cannot lose a Quit() that comes before the loop
// has started polling.
struct FrameworkThread::LoopState {
  GMainContext* context = nullptr;
  std::atomic<bool> quit{false};
};

FrameworkThread::FrameworkThread(int id, std::string name) : id_(id), name_(std::move(name)) {}

FrameworkThread::~FrameworkThread() { Stop(); }

bool FrameworkThread::Start() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (started_) return false;
    started_ = true;
  }
  std::mutex start_mu;
  std::condition_variable start_cv;
  std::optional<bool> start_result;
  thread_ = std::thread([&, this] {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    const bool registered = RegisterWithContext(id_, name_, context);
    auto state = std::make_shared<LoopState>();
    state->context = context;
    if (registered) {
      std::lock_guard<std::mutex> lock(mu_);
      loop_ = state;
    }
    if (registered) Init();
    {
      std::lock_guard<std::mutex> lock(start_mu);
      start_result = registered;
      start_cv.notify_one();
    }
    // From here on the locals of Start() are gone.
    if (registered) {
      while (!state->quit.load()) g_main_context_iteration(context, TRUE);
      Cleanup();
      UnregisterCurrentThread();
      std::lock_guard<std::mutex> lock(mu_);
      loop_.reset();
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  });
  std::unique_lock<std::mutex> lock(start_mu);
  start_cv.wait(lock, [&] { return start_result.has_value(); });
  if (!*start_result) {
    lock.unlock();
    thread_.join();
    std::lock_guard<std::mutex> guard(mu_);
    started_ = false;
    return false;
  }
  return true;
}

bool FrameworkThread::RunOnCurrentThread() {
  GMainContext* context = g_main_context_ref_thread_default();
  if (!RegisterWithContext(id_, name_, context)) {
    g_main_context_unref(context);
    return false;
  }
  auto state = std::make_shared<LoopState>();
  state->context = context;
  {
    std::lock_guard<std::mutex> lock(mu_);
    loop_ = state;
  }
  Init();
  while (!state->quit.load()) g_main_context_iteration(context, TRUE);
  Cleanup();
  UnregisterCurrentThread();
  {
    std::lock_guard<std::mutex> lock(mu_);
    loop_.reset();
  }
  g_main_context_unref(context);
  return true;
}

void FrameworkThread::Quit() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!loop_) return;
  loop_->quit.store(true);
  g_main_context_wakeup(loop_->context);
}

void FrameworkThread::Stop() {
  Quit();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  std::lock_guard<std::mutex> lock(mu_);
  started_ = false;
}

}  // namespace tovu::taskkit
