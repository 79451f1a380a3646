#pragma once

#include <QMetaObject>
#include <QObject>

#include <thread>
#include <utility>

namespace corlune {

/// One piece of work at a time on a thread of its own, so that the window stays live (repaints,
/// ticks) while it runs; its result is handed back on the owner's thread. Owned by the object
/// whose thread gets the results, as its last member: the thread is joined before the rest of the
/// owner goes, and a result still queued when the owner goes is dropped with it.
class BackgroundJob {
public:
    explicit BackgroundJob(QObject* owner)
        : owner_(owner) {}
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;

    /// Runs `work()` on a new thread and returns at once; `deliver(result)` is called later on the
    /// owner's thread, after busy() has turned false. `work` catches what it throws itself (a
    /// result can say what failed). Nothing starts, and false comes back, while an earlier piece
    /// of work has not been delivered.
    template <class Work, class Deliver> bool start(Work work, Deliver deliver) {
        if (busy_)
            return false;
        // The thread of the previous work has delivered its result and is ending or gone.
        if (worker_.joinable())
            worker_.join();
        busy_ = true;
        worker_ =
            std::jthread([this, work = std::move(work), deliver = std::move(deliver)]() mutable {
                auto result = work();
                // Queued to the owner: dropped with it when the owner goes first.
                QMetaObject::invokeMethod(
                    owner_,
                    [this, result = std::move(result), deliver = std::move(deliver)] {
                        busy_ = false;
                        deliver(result);
                    },
                    Qt::QueuedConnection);
            });
        return true;
    }

    /// Work has started and its result has not yet been delivered.
    bool busy() const { return busy_; }

private:
    QObject* owner_;
    bool busy_ = false; // read and written on the owner's thread only
    std::jthread worker_;
};

} // namespace corlune
