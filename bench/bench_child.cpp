/*
 * Starts the child and passes its output from the reader thread to the driver through a locked
 * queue. OnLine fills the queue, ReadLine empties it in order of arrival, and Expect checks and
 * splits what ReadLine returns.
 */
#include "bench/bench_child.h"

#include <stdexcept>
#include <utility>

#include "bench/figures.h"
#include "tests/support/this_process.h"

namespace vantu::bench {

BenchChild::BenchChild(const std::vector<std::string>& arguments) {
    vantu::test::ChildOptions options;
    // May run before child_ is assigned, which is fine because OnLine touches only the members
    // declared ahead of it.
    options.onOutputLine = [this](const std::string& line) { OnLine(line); };
    options.shareError = true;
    std::string error;
    child_ = vantu::test::ChildProcess::Start(vantu::test::ThisProgramPath(), arguments, {}, &error, std::move(options));
    if (child_ == nullptr) {
        throw std::runtime_error("cannot start a copy of this program: " + error);
    }
}

bool BenchChild::WriteLine(const std::string& line) { return child_->Write(line + "\n"); }

std::optional<std::string> BenchChild::ReadLine(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is tested before sleeping, so a line queued earlier is returned at once.
    if (!arrived_.wait_for(lock, timeout, [this] { return !lines_.empty(); })) {
        return std::nullopt;
    }
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
}

std::vector<std::string> BenchChild::Expect(const std::string& word, const std::string& who,
                                            std::chrono::milliseconds timeout) {
    const std::optional<std::string> line = ReadLine(timeout);
    std::vector<std::string> words = line ? Words(*line) : std::vector<std::string>();
    // A timeout and a blank line both leave no words and throw as well. For "done 0" and the word
    // "done", the result is just "0".
    if (words.empty() || words.front() != word) {
        throw std::runtime_error(who + " did not say " + word + (line ? " but: " + *line : ""));
    }
    words.erase(words.begin());
    return words;
}

void BenchChild::OnLine(std::string line) {
    // A Windows child's C runtime ends its lines with CR LF.
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(line));
    arrived_.notify_one();
}

}  // namespace vantu::bench
