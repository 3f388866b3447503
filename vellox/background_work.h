// The one way the window runs engine calls off the main thread: the work runs on the thread pool
// and its result comes back to the main thread, unless the receiver is gone by then. Every job is
// counted, so quitting can wait for what is still running instead of leaving it behind.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <atomic>
#include <utility>

namespace Background {

// Jobs started and not yet finished (their result may still be on its way to the main thread).
std::atomic<int>& running();

// Runs work() on a worker; done(result) follows on receiver's thread while receiver lives.
template <typename Work, typename Done>
void run(QObject* receiver, Work work, Done done) {
  QPointer<QObject> guard(receiver);
  ++running();
  QThreadPool::globalInstance()->start([guard, work = std::move(work), done = std::move(done)]() mutable {
    auto result = work();
    if (!guard) {
      --running();
      return;
    }
    QMetaObject::invokeMethod(
        guard.data(),
        [guard, result = std::move(result), done = std::move(done)]() mutable {
          --running();
          if (guard) done(std::move(result));
        },
        Qt::QueuedConnection);
  });
}

// Runs work() on a worker with nothing to report back (freeing large structures).
template <typename Work>
void discard(Work work) {
  QThreadPool::globalInstance()->start(std::move(work));
}

// Blocks until every worker of the pool is done or msecs pass (-1: no limit); true when all are done.
bool waitForAll(int msecs = -1);

}  // namespace Background
