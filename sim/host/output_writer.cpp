/*
 * Moves lines from their producers to a descriptor through a queue that one thread empties a batch
 * at a time. WriteLine adds under the lock and wakes the thread; Run takes everything queued,
 * releases the lock for the blocking write, then locks again to record the outcome. Finish sets
 * finishing, upon which Run drains the queue and reports done. The object and the thread share the
 * state, so whichever lets go last closes an owned descriptor.
 */
#include "sim/host/output_writer.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "sim/host/output_file.h"

namespace vantu::host {

struct OutputWriter::State {
    State(int fd, bool ownsFd, std::size_t maxQueuedBytes, DropNotice notice)
        : fd(fd), ownsFd(ownsFd), maxQueuedBytes(maxQueuedBytes), notice(std::move(notice)) {}
    ~State() {
        if (ownsFd) {
            CloseOutputFile(fd);
        }
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    const int fd;
    const bool ownsFd;
    const std::size_t maxQueuedBytes;
    const DropNotice notice;

    mutable std::mutex mutex;
    // queued wakes the writing thread, ended a waiting Finish, and emptied the callers of
    // WaitForRoom.
    std::condition_variable queued;
    std::condition_variable ended;
    std::condition_variable emptied;
    std::deque<std::string> lines;  // each with its line end
    // Line ends included; a batch already taken for writing no longer counts.
    std::size_t queuedBytes = 0;
    // Goes back to 0 when a notice is made of it, while droppedTotal only grows.
    std::uint64_t droppedSinceNotice = 0;
    std::uint64_t droppedTotal = 0;
    bool finishing = false;
    bool gone = false;
    bool done = false;

    // Under the lock.
    void Drop(std::uint64_t count) {
        droppedSinceNotice += count;
        droppedTotal += count;
    }
};

OutputWriter::OutputWriter(int fd, bool ownsFd, std::size_t maxQueuedBytes, DropNotice notice)
    : m_state(std::make_shared<State>(fd, ownsFd, maxQueuedBytes, std::move(notice))) {
    m_thread = std::thread([state = m_state] { Run(state); });
}

OutputWriter::~OutputWriter() {
    if (m_thread.joinable()) {
        static_cast<void>(Finish(std::chrono::steady_clock::now() + kDefaultFinishWait));
    }
}

bool OutputWriter::WriteLine(std::string_view line) noexcept {
    State& state = *m_state;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        // The 1 is the line end: with 4 of 10 bytes queued, a line of 5 just fits and one of 6 is
        // dropped.
        if (state.gone || state.finishing || state.queuedBytes + line.size() + 1 > state.maxQueuedBytes) {
            state.Drop(1);
            return false;
        }
        try {
            std::string text;
            text.reserve(line.size() + 1);
            text.append(line);
            text.push_back('\n');
            state.lines.push_back(std::move(text));
        } catch (...) {  // out of memory: the line is dropped, the host goes on
            state.Drop(1);
            return false;
        }
        state.queuedBytes += line.size() + 1;
    }
    state.queued.notify_one();
    return true;
}

void OutputWriter::Run(const std::shared_ptr<State>& shared) noexcept {
    State& state = *shared;
    std::unique_lock<std::mutex> lock(state.mutex);
    for (;;) {
        state.queued.wait(lock, [&state] { return state.finishing || !state.lines.empty(); });
        if (state.lines.empty()) {
            break;  // finishing, and everything is written
        }
        std::string batch;
        std::uint64_t count = 0;
        try {
            if (state.droppedSinceNotice != 0 && state.notice) {
                batch = state.notice(state.droppedSinceNotice) + "\n";
                state.droppedSinceNotice = 0;
            }
            for (const std::string& line : state.lines) {
                batch += line;
            }
            count = state.lines.size();
        } catch (...) {  // out of memory: what is queued is dropped
            batch.clear();
            state.Drop(state.lines.size());
        }
        state.lines.clear();
        state.queuedBytes = 0;
        // There is room as soon as the batch is taken, before it is written, so producers can fill
        // the queue again during the write.
        state.emptied.notify_all();
        lock.unlock();
        const WriteOutcome outcome = batch.empty() ? WriteOutcome::kWritten : WriteAll(state.fd, batch.data(), batch.size());
        lock.lock();
        // The outcome does not tell how much of the batch got out, so all its lines count as
        // dropped, with those queued meanwhile.
        if (outcome == WriteOutcome::kGone) {
            state.gone = true;
            state.Drop(count + state.lines.size());
            state.lines.clear();
            state.queuedBytes = 0;
            break;
        }
        // The loop goes on after such a failure; if there is a notice, the next batch opens with
        // it and so reports these lines.
        if (outcome == WriteOutcome::kFailed) {
            state.Drop(count);
        }
    }
    state.done = true;
    state.ended.notify_all();
    state.emptied.notify_all();
}

// Room is not reserved: another thread may use it up before the caller's WriteLine, which then
// still drops the line. A size above maxQueuedBytes never fits, so the call lasts until the
// deadline unless the output ends.
bool OutputWriter::WaitForRoom(std::size_t bytes, std::chrono::steady_clock::time_point deadline) noexcept {
    State& state = *m_state;
    std::unique_lock<std::mutex> lock(state.mutex);
    return state.emptied.wait_until(lock, deadline, [&state, bytes] {
        return state.done || state.gone || state.finishing || state.queuedBytes + bytes <= state.maxQueuedBytes;
    }) && !state.done && !state.gone && !state.finishing;
}

bool OutputWriter::Finish(std::chrono::steady_clock::time_point deadline) noexcept {
    if (!m_thread.joinable()) {
        return true;
    }
    State& state = *m_state;
    std::unique_lock<std::mutex> lock(state.mutex);
    state.finishing = true;
    state.queued.notify_one();
    if (state.ended.wait_until(lock, deadline, [&state] { return state.done; })) {
        lock.unlock();
        m_thread.join();
        return true;
    }
    // Still blocked in a write: the queue's state stays with the thread.
    state.Drop(state.lines.size());
    lock.unlock();
    // Destroying a std::thread that is still joinable would terminate the process, so it is
    // detached; its own shared_ptr keeps the state alive.
    m_thread.detach();
    return false;
}

std::uint64_t OutputWriter::DroppedLines() const noexcept {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->droppedTotal;
}

bool OutputWriter::ReaderGone() const noexcept {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->gone;
}

}  // namespace vantu::host
