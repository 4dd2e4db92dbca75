/*
 * Runs the chosen rows of the attack table against a freshly started host and judges from measured
 * figures whether it kept answering, kept its memory bounded and still stopped. RunHostileTest
 * makes one RowRun per try, first against the bare echo where the row has that baseline, then
 * against the host, and passes the returned RowOutcome through CheckFigures to the printed tables.
 * Inside a RowRun the main thread starts the child processes and moves from an idle phase to an
 * attack phase to an unmeasured one, while reader threads and a memory sampler add to the figures
 * of the current phase under one lock. A fault is a sentence in the outcome, and a row passes when
 * one of its two tries leaves none.
 */
#include "tests/hostile/hostile_driver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "sim/services/host_program_api.h"
#include "sim/ipc/ipc_limits.h"
#include "tests/hostile/attack_table.h"
#include "tests/hostile/hostile_platform.h"
#include "tests/hostile/probe.h"
#include "tests/load/load_platform.h"
#include "tests/load/load_profile.h"
#include "tests/support/child_process.h"
#include "tests/support/host_starter.h"
#include "tests/support/private_folder.h"

namespace vantu::hostile {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using vantu::test::ChildProcess;

// Bounds the waits for something to come up: the host, the probe's first reply, the attacking
// processes' set-up and the waiting apps' requests. It is a ceiling and not a delay, since a wait
// ends as soon as its condition holds.
constexpr milliseconds kStartTimeout{30000};
// An idle phase of 2,000 ms gets about 80 readings at this period, and a peak shorter than the
// period can fall between two of them.
constexpr milliseconds kSamplePeriod{25};
// Bounds the waits for something to end or to be written out. The host's time to stop is judged
// apart from it, against kFigures.stop, so a host that ends within this wait can still fail for
// being slow.
constexpr milliseconds kStopWait{10000};
// A phase makes at least this many fresh runs even when its time is over, so that the median has
// something to rest on. Slow runs therefore make a phase longer than its set time.
constexpr unsigned kMinFreshRuns = 5;
// The attack runs this long before the host is stopped during it.
constexpr milliseconds kBeforeStop{300};
// One path segment: no handler, so the host never answers it.
const char kUnansweredUrl[] = "app://hostile/getnickname.fun?uin=10001";
// What a fresh app or vantu-app list may take to find the host by its name
// in the folder: one that waits on a file a peer put there never ends by
// itself, and a clean-up that scans the folder once per stale name of 15,000
// took 41 s; the one scan takes well under a second.
constexpr milliseconds kLookupBound{10000};

// Runs a program to its end, or ends it once the bound has passed; the
// status of one ended so is -1.
vantu::test::RunResult RunBounded(const std::string& program, const std::vector<std::string>& arguments,
                                 const vantu::test::Environment& environment, milliseconds bound) {
    // Nothing ran if Start gives no child, and only the error it filled in tells why.
    vantu::test::RunResult result;
    std::unique_ptr<ChildProcess> child = ChildProcess::Start(program, arguments, environment, &result.error);
    if (!child) {
        return result;
    }
    // The program meets the end of its input at once, so one that reads its input does not spend
    // the bound waiting for more.
    child->CloseInput();
    const std::optional<int> status = child->Wait(bound);
    if (!status) {
        // The child is ended and waited for before its output is taken, so that the result holds
        // what it printed up to then and no process is left behind.
        child->Terminate();
        (void)child->Wait();
    }
    result.status = status ? *status : -1;
    result.output = child->Output();
    result.error = child->Error();
    return result;
}
// The value the held-budget attack stores, as long as a reply's value.
constexpr std::size_t kLargeValueBytes = 900 * 1000;
// The stopped listener's notifications: together past its connection's
// bound and what the system holds for it; then the later ones.
constexpr unsigned kListenerNotifications = 700;
// 700 notifications of a little over 4,000 bytes each come to about 2.8 MB.
constexpr std::size_t kListenerPaddingBytes = 4000;
// These carry no padding, so the ten together are tiny beside the 2.8 MB before them.
// CheckHeardAgain wants each of them heard, as the proof that the listener is served again.
constexpr unsigned kLateNotifications = 10;

// The lengths of one try's stages. Idle and attack are least times, which RunFreshApps overruns to
// finish its last run or to reach its least number of runs; settle is a most, and that wait ends
// early once the memory is down.
struct Timings {
    milliseconds idle;
    milliseconds attack;
    // How long the host's memory may take to come back after the attack.
    milliseconds settle;
};

// Where the long form's limits also rise to the echo's figures.
#if defined(_WIN32)
constexpr bool kOnPipes = true;
#else
// With this false LongLimitsOf rests on the host's idle figures alone, a row whose baseline is
// kEchoOnPipes runs without the echo, and the rows marked as not for pipes are run.
constexpr bool kOnPipes = false;
#endif

// The values stand in the order idle, attack, settle. A row measured once takes at least 2 + 3 = 5
// s here and 10 + 30 = 40 s in the long form, and twice that when the echo is measured too.
constexpr Timings kShort{milliseconds(2000), milliseconds(3000), milliseconds(3000)};
constexpr Timings kLong{milliseconds(10000), milliseconds(30000), milliseconds(10000)};

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

// The format must take exactly one double. A text longer than 63 characters is cut and not written
// past the buffer.
std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The line "result answered=1 received=0" gives answered 1 and received 0. A word without an
// equals sign is passed over, a value that does not start with a number reads as 0, and of a key
// given twice the later value stays.
std::map<std::string, std::uint64_t> ParseResult(const std::string& line) {
    std::map<std::string, std::uint64_t> counts;
    std::istringstream words(line);
    std::string word;
    words >> word;  // "result"
    while (words >> word) {
        const std::size_t equals = word.find('=');
        if (equals != std::string::npos) {
            counts[word.substr(0, equals)] = std::strtoull(word.c_str() + equals + 1, nullptr, 10);
        }
    }
    return counts;
}

// Decides where a measurement goes: the reader threads, the sampler and RunFreshApps look the
// current phase up through Current. Round trips and fresh runs that end during kOther are left out
// of the figures.
enum class Phase { kIdle, kAttack, kOther };

// What one phase measured.
struct PhaseFigures {
    // Written when the phase is left, so 0 means that the phase was never completed, as when the
    // attacking processes could not be started. CheckFigures relies on that.
    double durationMs = 0;
    std::vector<double> roundTripsMs;
    unsigned lost = 0;
    std::vector<double> freshMs;
    unsigned freshFailed = 0;
    // What the first failed fresh run said, so that a fault names its cause.
    std::string firstFreshFailure;
    std::uint64_t peakKib = 0;
};

// The outcome of one try at a row.
struct RowOutcome {
    PhaseFigures idle;
    PhaseFigures attack;
    // The last reading once the attack had ended and the memory was either down to its allowance
    // or out of time to get there.
    std::uint64_t afterKib = 0;
    // Holds no value when the host was never told to stop or did not end within kStopWait. In the
    // row that kills the host it is the time of the slowest waiting app instead.
    std::optional<double> stopMs;
    std::string stopHow;
    // The dash stands for nothing to tell; CheckIdleAfterHangUp compares with it to see whether
    // its own words replace the text or go behind it.
    std::string check = "-";
    std::vector<std::string> faults;
};

// One try at a row: its host, probe and attacker, and the figures.
//
// Threading: the main thread runs it. The children's reader threads hand
// their lines to it and a sampler thread reads the host's memory; they share
// the figures under the lock.
class RowRun {
public:
    // againstEcho: the bare echo stands where the host would.
    RowRun(const DriverOptions& options, const AttackRow& row, bool stopBySignal, bool againstEcho)
        : m_options(options),
          m_row(row),
          m_timings(options.longForm ? kLong : kShort),
          m_stopBySignal(stopBySignal),
          m_againstEcho(againstEcho) {}
    // The sampler thread and the children's line handlers hold this object's address, so it has to
    // stay where it was made.
    RowRun(const RowRun&) = delete;
    RowRun& operator=(const RowRun&) = delete;

    // The order matters. The sampler uses m_host without the lock, so it is joined before the host
    // is let go; the children are let go while the mutex and the figures their handlers write to
    // still exist; the folder goes last, after the processes that were given files in it.
    ~RowRun() {
        StopSampler();
        m_attackers.clear();
        m_probe.reset();
        m_host.reset();
        m_folder.reset();
    }

    // A host that did not start leaves its fault in the outcome and nothing is measured. The row
    // kWaitersFailFast takes a course of its own, with no probe, no phases and no attacking
    // process. The outcome is moved out, so an object serves for one call.
    RowOutcome Run() {
        if (StartHost()) {
            if (m_row.check == RowCheck::kWaitersFailFast) {
                KillHostUnderWaiters();
            } else {
                Attack();
            }
        }
        return std::move(m_outcome);
    }

private:
    // Records the fault and goes on; whether the try ends is up to the caller. It is called on the
    // main thread alone, so the faults need no lock.
    void Fail(const std::string& sentence) { m_outcome.faults.push_back(sentence); }

    // This and ChildEnvironment use m_folder unchecked, so they may be called only once StartHost
    // has made the folder.
    [[nodiscard]] std::string InFolder(const std::string& name) const { return m_folder->In(name); }
    [[nodiscard]] vantu::test::Environment ChildEnvironment() const { return m_folder->ChildEnvironment(); }

    // The condition runs with m_mutex held: it reads the shared members directly and must not lock
    // again. It is tested anew only when m_changed is notified or the time is out, so whoever
    // changes such a member has to notify. For a condition on something outside, such as the trace
    // file, the sampler's regular notifications are what gets it tested again. False means that
    // the condition still did not hold at the end.
    bool WaitFor(const std::function<bool()>& condition, milliseconds timeout) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, condition);
    }

    // Makes the folder and the profile, builds the arguments and the way the outputs are read from
    // the row, and starts the host under the limit. False means that a fault has been recorded.
    bool StartHost() {
        try {
            m_folder = std::make_unique<vantu::test::PrivateFolder>("vantu-hostile");
        } catch (const std::runtime_error& error) {
            // A folder that cannot be made fails this try and not the whole test, so the other
            // rows still run.
            Fail(error.what());
            return false;
        }
        // The unnamed stream is closed at the end of this statement, so the profile is written out
        // before the host is started to read it.
        std::ofstream(std::filesystem::u8path(InFolder("profile.json")), std::ios::binary)
            << vantu::load::ProfileJson();
        std::vector<std::string> arguments = {"--plugin", m_options.pluginPath, "--profile", InFolder("profile.json")};
        if (vantu::load::HostTakesStoreFile()) {
            arguments.insert(arguments.end(), {"--store", InFolder("store.db")});
        }
        // TraceLinesFor counts in this file. Without it the row could not tell a notification
        // dropped with a record from one that vanished.
        if (m_row.check == RowCheck::kCutOffHeardAgain) {
            arguments.insert(arguments.end(), {"--trace", InFolder("trace.jsonl")});
        }
        vantu::test::ChildOptions childOptions;
        childOptions.shareError = true;
        switch (HostOutputsOf(m_row.attack)) {
            case HostOutputs::kRead:
                break;
            // In this and the next case the first line is still read. After that a host that keeps
            // writing can fill the pipe nobody reads, or finds its reader gone, which is what
            // these attacks are about.
            case HostOutputs::kOutputUnread:
                childOptions.outputReading = vantu::test::StreamReading::kFirstLineThenUnread;
                break;
            case HostOutputs::kOutputReaderGone:
                childOptions.outputReading = vantu::test::StreamReading::kFirstLineThenClosed;
                break;
            // The trace is sent to the error output here, so that output must be a stream of the
            // host's own: a shared one could not be left unread by the driver.
            case HostOutputs::kTraceOnUnreadError:
                arguments.insert(arguments.end(), {"--trace", "-"});
                childOptions.shareError = false;
                childOptions.errorReading = vantu::test::StreamReading::kFirstLineThenUnread;
                break;
        }
        // Runs on the reader thread of the host's output. The chat lines are counted for
        // KillHostUnderWaiters, which waits until each of its apps has had its request printed.
        childOptions.onOutputLine = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A backward search that starts at position 0 can match only there, so this tests for
            // a prefix without looking through the rest of the line.
            if (line.rfind("chat ", 0) == 0) {
                ++m_chats;
            }
            m_changed.notify_all();
        };
        std::string program = m_options.hostProgram;
        // The echo is this same program started with the single word echo, so the arguments built
        // for the host, with profile, store and trace, are replaced as a whole.
        if (m_againstEcho) {
            program = m_options.selfProgram;
            arguments = {"echo"};
        }
        // The command comes back as one list with the program to start at its head, while
        // StartHost takes the program and its arguments apart.
        std::vector<std::string> command = LimitedCommand(m_options.selfProgram, program, arguments);
        program = command.front();
        command.erase(command.begin());
        vantu::test::StartedHost host =
            vantu::test::StartHost(program, command, ChildEnvironment(), std::move(childOptions), kStartTimeout);
        m_host = std::move(host.process);
        m_endpoint = std::move(host.endpoint);
        if (!m_host) {
            Fail("vantu-host did not start: " + host.error);
            return false;
        }
        // A process without an endpoint did start but never got ready, which is a fault of its
        // own. It is in m_host by now, so the destructor lets it go like a working one.
        if (m_endpoint.empty()) {
            Fail("vantu-host did not get ready: " + host.error);
            return false;
        }
        // Started last, since the thread uses m_host without the lock; m_host must not be replaced
        // while it runs.
        m_sampler = std::thread([this] { SampleMemory(); });
        return true;
    }

    // The lock is given up while the host's memory is read, so that a slow reading does not hold
    // up the threads that record round trips. The phase is looked up afterwards, so a reading
    // counts for the phase current once the lock is held again. A reading that fails is skipped
    // and the last good one stays.
    void SampleMemory() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stopSampler) {
            lock.unlock();
            const std::optional<std::uint64_t> kib = vantu::load::ResidentKib(m_host->pid());
            lock.lock();
            if (kib) {
                m_lastKib = *kib;
                if (PhaseFigures* figures = Current()) {
                    figures->peakKib = std::max(figures->peakKib, *kib);
                }
                m_changed.notify_all();
            }
            // Waiting on m_changed instead of sleeping lets StopSampler end the thread at once.
            // Notifications meant for others only get the flag tested again and do not shorten the
            // period.
            m_changed.wait_for(lock, kSamplePeriod, [this] { return m_stopSampler; });
        }
    }

    void StopSampler() {
        {
            // The flag is set under the lock, so the change cannot slip in between the sampler's
            // test and the start of its wait. A try whose host never got ready has no thread to
            // join.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopSampler = true;
        }
        m_changed.notify_all();
        if (m_sampler.joinable()) {
            m_sampler.join();
        }
    }

    // Under the lock.
    PhaseFigures* Current() {
        // Null during kOther tells the caller not to record. The figures behind the pointer are
        // shared, so it is of use only while the lock is held.
        switch (m_phase) {
            case Phase::kIdle:
                return &m_outcome.idle;
            case Phase::kAttack:
                return &m_outcome.attack;
            case Phase::kOther:
                break;
        }
        return nullptr;
    }

    // Closes the running phase and opens the next in one step under the lock, so a line or a
    // reading falls into one phase or the other and never between them. Going from idle to attack
    // sets the idle duration; going on to kOther sets that of the attack.
    void EnterPhase(Phase phase) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto now = Clock::now();
        if (PhaseFigures* ended = Current()) {
            ended->durationMs = std::chrono::duration<double, std::milli>(now - m_phaseStart).count();
        }
        m_phase = phase;
        m_phaseStart = now;
        if (PhaseFigures* figures = Current()) {
            // The peak starts from the last reading and not from 0, so that a phase has a figure
            // even before its first own sample.
            figures->peakKib = m_lastKib;
        }
    }

    // Starts the one probe of the try and returns once it has printed its first line, so that its
    // own start does not fall into the idle phase. Lines that come before the first phase raise
    // m_probeLines and are not measured.
    bool StartProbe() {
        vantu::test::ChildOptions childOptions;
        childOptions.shareError = true;
        childOptions.onOutputLine = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_probeLines;
            PhaseFigures* figures = Current();
            if (figures != nullptr && line.rfind("rtt ", 0) == 0) {
                // The number begins after the four characters of the prefix and is kept divided by
                // 1,000: "rtt 1500" becomes 1.5 ms.
                figures->roundTripsMs.push_back(std::strtod(line.c_str() + 4, nullptr) / 1000.0);
            } else if (figures != nullptr && line == "lost") {
                ++figures->lost;
            }
            m_changed.notify_all();
        };
        std::string error;
        m_probe = ChildProcess::Start(m_options.selfProgram, {"probe", "--host", m_endpoint}, ChildEnvironment(),
                                      &error, std::move(childOptions));
        if (!m_probe) {
            Fail("the probe did not start: " + error);
            return false;
        }
        if (!WaitFor([this] { return m_probeLines > 0; }, kStartTimeout)) {
            Fail("the probe got no first reply");
            return false;
        }
        return true;
    }

    // Starts the row's attacking processes and waits until each has set its
    // attack up.
    bool StartAttacker() {
        // Attack calls this twice in a try. Counts left from the first set of processes would end
        // the waits for the second set at once and be added to its figures.
        m_attacking = 0;
        m_result.clear();
        m_results = 0;
        std::vector<std::string> arguments = {"attack", std::string(m_row.name), "--host", m_endpoint};
        // These checks need both sides to use the same name or file, so the attacking process is
        // told the one the driver itself uses. The other rows get no such argument.
        if (m_row.check == RowCheck::kRoutedToHolder) {
            arguments.insert(arguments.end(), {"--name", ReusedName()});
        } else if (m_row.check == RowCheck::kForgeryRefused || m_row.check == RowCheck::kNotificationRefused) {
            arguments.insert(arguments.end(), {"--target", VictimName()});
        } else if (m_row.check == RowCheck::kStoreBounded) {
            arguments.insert(arguments.end(), {"--name", StoringName()});
        } else if (m_row.check == RowCheck::kLockedWritesRefused) {
            arguments.insert(arguments.end(), {"--store", InFolder("store.db")});
        } else if (m_row.check == RowCheck::kCutOffHeardAgain) {
            arguments.insert(arguments.end(), {"--name", ListenerName()});
        }
        if (m_options.longForm) {
            arguments.push_back("--long");
        }
        vantu::test::ChildOptions childOptions;
        childOptions.shareError = true;
        childOptions.onOutputLine = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (line == "attacking") {
                ++m_attacking;
            } else if (line.rfind("result", 0) == 0) {
                // The counts of all the attacking processes, added up.
                for (const auto& [key, value] : ParseResult(line)) {
                    // Adding up suits counts. A figure such as slowest-ms keeps its meaning only
                    // in a row with a single process.
                    m_result[key] += value;
                }
                ++m_results;
            }
            m_changed.notify_all();
        };
        // The options are copied for each process and not moved as for the host and the probe,
        // since each one needs the line handler.
        for (unsigned i = 0; i < m_row.processes; ++i) {
            std::string error;
            m_attackers.push_back(ChildProcess::Start(m_options.selfProgram, arguments, ChildEnvironment(), &error,
                                                      childOptions));
            if (!m_attackers.back()) {
                // The list must hold no null entry, as StopAttacker and
                // StopListenerDuringNotifications use its entries unchecked.
                m_attackers.pop_back();
                Fail("the attacker did not start: " + error);
                return false;
            }
        }
        if (!WaitFor([this] { return m_attacking >= m_row.processes; }, kStartTimeout)) {
            Fail("the attacker did not set its attack up");
            return false;
        }
        return true;
    }

    // Ends the attack and returns the attackers' counts, added up, once
    // every attacking process has ended.
    std::map<std::string, std::uint64_t> StopAttacker() {
        if (m_attackers.empty()) {
            return {};
        }
        // Each process is told to stop before any is waited for, so that they wind up side by
        // side. The word and the end of the input both mean stop, so one of the two is enough if
        // the write fails.
        for (const auto& attacker : m_attackers) {
            (void)attacker->Write("stop\n");
            attacker->CloseInput();
        }
        const std::size_t started = m_attackers.size();
        if (!WaitFor([this, started] { return m_results >= started; }, kStopWait)) {
            Fail("the attacker gave no result");
        }
        for (const auto& attacker : m_attackers) {
            (void)attacker->Wait(kStopWait);
        }
        // The list has to be empty before StartAttacker fills it again for the second attack.
        m_attackers.clear();
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_result;
    }

    // The process number sets apart the names of two test runs on the same machine. It stays the
    // same for the whole run, so the name given to an attacking process and the one the driver
    // uses later are equal.
    [[nodiscard]] std::string ReusedName() const { return "1000_reused-" + std::to_string(ThisProcessId()); }
    [[nodiscard]] std::string VictimName() const { return "1000_victim-" + std::to_string(ThisProcessId()); }
    // The store-growth attacker's name; its app number is the one of its quota.
    [[nodiscard]] std::string StoringName() const { return "1000_storing-" + std::to_string(ThisProcessId()); }

    // What the host's store holds for the field of the store-growth
    // attacker's app, as vantu-app get prints it.
    std::string StoredField(const std::string& field) {
        // Asks under the name the storing process used, since the quota goes by app number. Only
        // the first line is returned, or the whole output if it has no line break. An empty result
        // from a failed run meets none of the forms CheckStoreBounded looks for and so becomes a
        // fault there.
        const vantu::test::RunResult result = vantu::test::RunProgram(
            m_options.appProgram, {"--name", StoringName(), "--host", m_endpoint, "--timeout", "5000", "get", field},
            ChildEnvironment());
        return result.output.substr(0, result.output.find('\n'));
    }
    [[nodiscard]] std::string NewcomerName() const { return "1000_newcomer-" + std::to_string(ThisProcessId()); }
    [[nodiscard]] std::string ListenerName() const { return "1000_listener-" + std::to_string(ThisProcessId()); }

    // Fresh vantu-app getinfo runs, one after another, for at least the
    // phase's time. Where the row checks lookups they find the host by its
    // name in the folder, each within the lookup's bound.
    void RunFreshApps(Clock::time_point until) {
        const bool lookUp = m_row.check == RowCheck::kLookupsServed;
        std::vector<std::string> arguments = {"--timeout", "5000", "getinfo"};
        if (!lookUp) {
            arguments.insert(arguments.begin(), {"--host", m_endpoint});
        }
        // The time and the least number of runs must both be reached. Five runs that each use up
        // their timeout of 5,000 ms can hold a phase of 3 s for about 25 s.
        for (unsigned runs = 0; runs < kMinFreshRuns || Clock::now() < until; ++runs) {
            const auto start = Clock::now();
            const vantu::test::RunResult result =
                lookUp ? RunBounded(m_options.appProgram, arguments, ChildEnvironment(), kLookupBound)
                       : vantu::test::RunProgram(m_options.appProgram, arguments, ChildEnvironment());
            const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            // The lock is taken only once the run is over, so that the probe's lines and the
            // memory readings go on being recorded while an app runs.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (PhaseFigures* figures = Current()) {
                // Outside the attack phase a 0 is compared here, so the maximum is that of the
                // runs under attack alone.
                m_slowestFreshMs = std::max(m_slowestFreshMs, m_phase == Phase::kAttack ? took : 0.0);
                figures->freshMs.push_back(took);
                // A run counts as served only if it ended with status 0 and its output holds the
                // expected uin; a wrong reply with a good status is a failure too. It still adds
                // its time to the median.
                if (result.status != 0 || result.output.find("\"uin\":\"10001\"") == std::string::npos) {
                    // The counter is read before it is raised, so only the first failure of a
                    // phase leaves its text.
                    if (figures->freshFailed++ == 0) {
                        figures->firstFreshFailure = "status " + std::to_string(result.status) + ": " +
                                                     result.error.substr(0, result.error.find('\n'));
                    }
                }
            }
        }
    }

    // Takes one try through its stages: probe, idle phase, attack phase with the row's own check,
    // end of the attack, settling of the memory, then a second attack under which the host is
    // stopped. The first attack gives the figures; the second exists for the stop alone. An early
    // return leaves what runs to the destructor.
    void Attack() {
        if (!StartProbe()) {
            return;
        }
        const auto idleFrom = Clock::now();
        // The CPU time used between the two readings over the seconds passed gives the idle rate
        // in cores: 400 ms used in 2 s make 0.2. CheckIdleAfterHangUp compares with it.
        const std::optional<double> idleCpuFrom = ProcessCpuMs(m_host->pid());
        EnterPhase(Phase::kIdle);
        RunFreshApps(Clock::now() + m_timings.idle);
        const std::optional<double> idleCpuTo = ProcessCpuMs(m_host->pid());
        const double idleSeconds = std::chrono::duration<double>(Clock::now() - idleFrom).count();

        // The attack's set-up counts as attack.
        EnterPhase(Phase::kAttack);
        if (!StartAttacker()) {
            return;
        }
        // The time is counted from the end of the set-up and takes in the row's own check. A check
        // that uses it up still leaves the least number of fresh runs to be made.
        const auto until = Clock::now() + m_timings.attack;
        CheckDuringAttack();
        RunFreshApps(until);
        // The phase is closed before the attacking processes are told to stop, so that the hang-up
        // of their connections does not count in the attack's figures.
        EnterPhase(Phase::kOther);
        CheckResult(StopAttacker());
        const auto attackEnded = Clock::now();

        // The host's memory once the attacker and its connections are gone.
        std::uint64_t idleKib = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            idleKib = m_outcome.idle.peakKib;
        }
        // The same allowance over the idle peak that CheckStallFigures applies to afterKib. That
        // is why the result of the wait can be ignored: a host that does not come down in time is
        // judged there.
        const auto settled = [&] { return m_lastKib <= idleKib + kFigures.memoryAfterKib; };
        (void)WaitFor(settled, m_timings.settle);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_outcome.afterKib = m_lastKib;
        }
        if (m_row.check == RowCheck::kIdleAfterHangUp) {
            if (!idleCpuFrom || !idleCpuTo) {
                Fail("the host's CPU time cannot be read");
            } else {
                CheckIdleAfterHangUp(attackEnded, (*idleCpuTo - *idleCpuFrom) / 1000.0 / idleSeconds);
            }
        }

        // The first attack has ended by now, so a new one is set up for the stop. Its counts are
        // not judged, as the measured attack has given them already.
        if (!StartAttacker()) {
            return;
        }
        std::this_thread::sleep_for(kBeforeStop);
        StopHostDuringAttack();
        (void)StopAttacker();
    }

    void StopHostDuringAttack() {
        const auto start = Clock::now();
#if !defined(_WIN32)
        // The echo takes only quit.
        if (m_stopBySignal && !m_againstEcho) {
            // The text tells the code below that a stop is under way, and PrintOutcome shows it.
            m_outcome.stopHow = "SIGTERM";
            m_host->Signal(SIGTERM);
        }
#endif
        // Still empty means that no signal was sent, and then the host is asked over its input.
        // Where there is no SIGTERM branch this is the only way.
        if (m_outcome.stopHow.empty()) {
            m_outcome.stopHow = "quit";
            if (!m_host->Write("quit\n")) {
                Fail("vantu-host did not take quit");
            }
        }
        const std::optional<int> status = m_host->Wait(kStopWait);
        if (!status) {
            Fail("vantu-host did not stop within " + std::to_string(kStopWait.count()) + " ms");
            return;
        }
        // Runs from just before the signal or the quit until the host was seen to have ended. A
        // host that did not end has returned above with no time, so it is not judged twice.
        m_outcome.stopMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (*status != 0) {
            Fail("vantu-host stopped with status " + std::to_string(*status));
        }
    }

    // The row's own check, made while the attack goes on.
    void CheckDuringAttack() {
        // A fresh app takes the name that connections held and released before it. It must get
        // both the reply to its own request and a notification, so a route still bound to an old
        // connection shows up in either direction.
        if (m_row.check == RowCheck::kRoutedToHolder) {
            const vantu::test::RunResult reply = vantu::test::RunProgram(
                m_options.appProgram, {"--name", ReusedName(), "--host", m_endpoint, "--timeout", "3000", "getinfo"},
                ChildEnvironment());
            if (reply.status != 0) {
                Fail("the name's new holder got no reply (vantu-app status " + std::to_string(reply.status) + ")");
            }
            if (const std::string fault = NotificationFault(ReusedName(), "meant for the new holder"); !fault.empty()) {
                Fail("the name's new holder " + fault);
            }
        } else if (m_row.check == RowCheck::kNotifiesNewApp) {
            if (const std::string fault = NotificationFault(NewcomerName(), "meant for a newcomer"); !fault.empty()) {
                Fail("an app not yet connected " + fault);
            }
        } else if (m_row.check == RowCheck::kLookupsServed) {
            const auto start = Clock::now();
            const vantu::test::RunResult listed =
                RunBounded(m_options.appProgram, {"list"}, ChildEnvironment(), kLookupBound);
            // Kept for CheckResult, which writes the row's text only after the attack has ended.
            m_listMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            if (listed.status != 0 || listed.output.find(m_endpoint) == std::string::npos) {
                Fail("vantu-app list " + std::string(listed.status == -1 ? "did not end" : "failed") + " within " +
                     std::to_string(kLookupBound.count()) + " ms (status " + std::to_string(listed.status) +
                     ") or did not list the host");
            }
        } else if (m_row.check == RowCheck::kLargeRepliesServed) {
            ReadLargeReplies();
        } else if (m_row.check == RowCheck::kCutOffHeardAgain) {
            StopListenerDuringNotifications();
        } else if (m_row.check == RowCheck::kForgeryRefused) {
            // The host never answers this URL, so a victim that is not deceived waits out its
            // 1,000 ms, which the check expects to see as status 3. Any other status, or the
            // forged text in the output, means that a response from elsewhere was taken.
            for (int victim = 0; victim < 3; ++victim) {
                const vantu::test::RunResult result = vantu::test::RunProgram(
                    m_options.appProgram,
                    {"--name", VictimName(), "--host", m_endpoint, "--timeout", "1000", "request", kUnansweredUrl},
                    ChildEnvironment());
                if (result.status != 3 || result.output.find("forged") != std::string::npos) {
                    Fail("the victim app took a forged response (status " + std::to_string(result.status) +
                         ", printed \"" + result.output.substr(0, 40) + "\")");
                    break;
                }
            }
        } else if (m_row.check == RowCheck::kNotificationRefused) {
            CheckNotificationRefused();
        }
    }

    // A victim listens, bound to no host by name; once it has told of an
    // intruder's notification dropped, the host notifies it, and that alone
    // is what it prints.
    void CheckNotificationRefused() {
        std::string error;
        std::unique_ptr<ChildProcess> listener =
            ChildProcess::Start(m_options.appProgram, {"--name", VictimName(), "--timeout", "10000", "listen", "--count", "1"},
                                ChildEnvironment(), &error);
        // The app says that it is listening on its error output. Only from then on does it count
        // as a receiver, so nothing is sent to it before.
        if (!listener || !listener->WaitForError("listening as")) {
            Fail("the victim could not listen: " + error);
            return;
        }
        // The answer is kept and judged at the end. The host's notification goes out either way,
        // so that a listener that dropped the intrusion has the one message it waits for and can
        // end.
        const bool told = listener->WaitForError("dropped", milliseconds(10000));
        (void)m_host->Write("notify " + VictimName() + " meant for the victim\n");
        const std::optional<int> status = listener->Wait();
        const std::string printed = listener->Output();
        // The whole output is compared, not searched: with a count of 1 a listener that took the
        // intruder's text would have ended on that one.
        if (!status || *status != 0 || printed != "meant for the victim\n") {
            Fail("the victim app printed \"" + printed.substr(0, 60) + "\" (status " +
                 (status ? std::to_string(*status) : std::string("none")) + ") for the host's notification");
        } else if (!told) {
            Fail("the victim app did not tell of the intruder's notification dropped");
        }
    }

    // Fresh vantu-app runs, one after another, each reading the large value
    // the attack stored; every one must get it. Spaced, since the host's own
    // work on each reply holds its UI thread for tens of milliseconds.
    void ReadLargeReplies() {
        // With 100 ms before each, the 20 runs take over 2 s of the attack's time.
        constexpr unsigned kRuns = 20;
        unsigned served = 0;
        for (unsigned i = 0; i < kRuns; ++i) {
            std::this_thread::sleep_for(milliseconds(100));
            const vantu::test::RunResult result = vantu::test::RunProgram(
                m_options.appProgram, {"--host", m_endpoint, "--timeout", "5000", "get", "large"}, ChildEnvironment());
            // A cut reply is told by its length: the output has to be at least as long as the
            // stored value of 900,000 bytes, whatever else is printed with it.
            served += result.status == 0 && result.output.size() >= kLargeValueBytes ? 1 : 0;
        }
        // Kept aside, since CheckResult sets the check's text later and puts this in front of it.
        m_duringNote = "large replies read " + std::to_string(served) + " of " + std::to_string(kRuns);
        if (served < kRuns) {
            Fail("an app reading its large replies got " + std::to_string(served) + " of " + std::to_string(kRuns));
        }
    }

    // The listener is stopped while the host sends it notifications enough
    // to pass its connection's bound, then resumed; once its cut-off has run
    // out, later ones are sent. What it heard is judged with the trace once
    // it ends.
    void StopListenerDuringNotifications() {
#if !defined(_WIN32)
        // A stopped process keeps its connection open but reads nothing, so what the host sends it
        // piles up.
        for (const auto& attacker : m_attackers) {
            attacker->Signal(SIGSTOP);
        }
        const std::string padding(kListenerPaddingBytes, 'p');
        // Each one carries its own number, so that a notification that comes twice can be told
        // from two different ones.
        for (unsigned i = 0; i < kListenerNotifications; ++i) {
            (void)m_host->Write("notify " + ListenerName() + " n" + std::to_string(i) + " " + padding + "\n");
        }
        // The host takes them all while the listener is stopped.
        (void)WaitFor([this] { return TraceLinesFor(ListenerName()) >= kListenerNotifications; }, kStopWait);
        // The listener is resumed even if the trace did not show the full number in time, since a
        // stopped process could not answer StopAttacker with its counts.
        for (const auto& attacker : m_attackers) {
            attacker->Signal(SIGCONT);
        }
        // The extra 500 ms let the cut-off run out for certain before the later notifications are
        // sent, as those are expected to arrive.
        std::this_thread::sleep_for(milliseconds(vantu::ipc::kCutOffMs + 500));
        for (unsigned i = 0; i < kLateNotifications; ++i) {
            (void)m_host->Write("notify " + ListenerName() + " late" + std::to_string(i) + "\n");
        }
        std::this_thread::sleep_for(milliseconds(500));
#endif
    }

    // The trace's lines about notifications to the name: sent, or dropped
    // with the reason.
    [[nodiscard]] unsigned TraceLinesFor(const std::string& name, bool dropsOnly = false) const {
        // The file is opened anew and read from its start on each call, as the host goes on
        // writing to it. The test is a plain text search, so it depends on the trace writing app
        // and channel side by side, in this order and without spaces. A line only half written may
        // not match yet and is counted by a later call.
        std::ifstream trace(std::filesystem::u8path(InFolder("trace.jsonl")), std::ios::binary);
        const std::string app = "\"app\":\"" + name + "\",\"channel\":33";
        unsigned count = 0;
        for (std::string line; std::getline(trace, line);) {
            if (line.find(app) != std::string::npos &&
                (dropsOnly ? line.find("\"event\":\"drop\"") != std::string::npos &&
                                 line.find("\"direction\":\"out\"") != std::string::npos
                           : line.find("\"event\":\"notify\"") != std::string::npos ||
                                 line.find("\"event\":\"drop\"") != std::string::npos)) {
                ++count;
            }
        }
        return count;
    }

    // What the stopped listener heard beside the trace's drop lines: each of
    // the notifications reached it or has its drop line, none came twice, and
    // it heard every later one.
    void CheckHeardAgain(std::uint64_t heard, std::uint64_t twice, std::uint64_t late) {
        unsigned drops = 0;
        // The trace is written behind the host's traffic.
        for (const auto until = Clock::now() + kStopWait; Clock::now() < until;) {
            drops = TraceLinesFor(ListenerName(), true);
            // With 650 heard the loop ends once 50 drop lines are there. With 49 it waits until
            // kStopWait is over and one notification is then reported. A sum above 700 ends it
            // too, and fails below because it is not equal.
            if (heard + drops >= kListenerNotifications) {
                break;
            }
            std::this_thread::sleep_for(milliseconds(50));
        }
        m_outcome.check = "heard " + std::to_string(heard) + ", drop lines " + std::to_string(drops) + " of " +
                          std::to_string(kListenerNotifications) + ", later heard " + std::to_string(late) + " of " +
                          std::to_string(kLateNotifications);
        if (heard + drops != kListenerNotifications || twice != 0) {
            // The lesser of the two is subtracted, so that a sum above the number sent gives 0
            // here instead of wrapping round to a huge unsigned value.
            Fail(std::to_string(kListenerNotifications - std::min<std::uint64_t>(heard + drops, kListenerNotifications)) +
                 " notifications neither heard nor dropped with a line (heard " + std::to_string(heard) +
                 ", drop lines " + std::to_string(drops) + ", twice " + std::to_string(twice) + ")");
        }
        if (heard == kListenerNotifications) {
            Fail("the listener heard every notification, so it was never cut off and the row proved nothing");
        }
        if (late != kLateNotifications) {
            Fail("once resumed the listener heard " + std::to_string(late) + " of " + std::to_string(kLateNotifications) +
                 " later notifications");
        }
    }

    // A vantu-app listening under the name hears the text the host notifies
    // it of; else what went wrong, as the end of a sentence about the app.
    std::string NotificationFault(const std::string& name, const std::string& text) {
        // The notification is sent only once the app says that it listens. The wait for its end
        // has no bound of its own here and leans on the app's timeout of 3,000 ms. An empty string
        // means that the text was heard.
        std::string error;
        std::unique_ptr<ChildProcess> listener = ChildProcess::Start(
            m_options.appProgram, {"--name", name, "--timeout", "3000", "listen", "--count", "1"}, ChildEnvironment(),
            &error);
        if (!listener || !listener->WaitForError("listening as")) {
            return "could not listen: " + error;
        }
        (void)m_host->Write("notify " + name + " " + text + "\n");
        const std::optional<int> status = listener->Wait();
        if (!status || *status != 0 || listener->Output().find(text) == std::string::npos) {
            return "got no notification";
        }
        return {};
    }

    // The host's CPU use a grace after the attack ended, over one second,
    // against its idle rate (cores busy).
    void CheckIdleAfterHangUp(Clock::time_point attackEnded, double idleCores) {
        // The grace runs from the end of the attack, so time already spent waiting for the memory
        // to settle counts towards it, and if that took longer there is no sleep at all.
        std::this_thread::sleep_until(attackEnded + kFigures.hangUpGrace);
        const auto from = Clock::now();
        const std::optional<double> cpuFrom = ProcessCpuMs(m_host->pid());
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const std::optional<double> cpuTo = ProcessCpuMs(m_host->pid());
        if (!cpuFrom || !cpuTo) {
            Fail("the host's CPU time cannot be read");
            return;
        }
        // Divides by the time that really passed and not by the second asked for, since a sleep
        // may last longer: 500 ms of CPU time in 1.25 s are 0.4 cores.
        const double cores = (*cpuTo - *cpuFrom) / 1000.0 / std::chrono::duration<double>(Clock::now() - from).count();
        const std::string figures = "host CPU " + Format("%.2f", cores) + " cores " +
                                    std::to_string(kFigures.hangUpGrace.count()) + " ms after the attack, idle " +
                                    Format("%.2f", idleCores);
        // CheckResult has set the text by now, so the figures are put behind it.
        m_outcome.check = m_outcome.check == "-" ? figures : m_outcome.check + "; " + figures;
        if (cores > idleCores + kFigures.cpuAfterHangUp) {
            Fail("the host still used " + Format("%.2f", cores) + " cores " +
                 std::to_string(kFigures.hangUpGrace.count()) + " ms after the attack ended (idle " +
                 Format("%.2f", idleCores) + "): it reads what the attackers left queued");
        }
    }

    // The row's own check of what the attacker counted.
    void CheckResult(const std::map<std::string, std::uint64_t>& counts) {
        // A key that is not there counts as 0, so a process that gave no result looks like one
        // that did nothing. This is why the checks below also want some count above 0 as proof
        // that the attack took place.
        const auto count = [&counts](const char* key) {
            const auto found = counts.find(key);
            return found == counts.end() ? std::uint64_t{0} : found->second;
        };
        if (m_row.check == RowCheck::kCutOffHeardAgain) {
            CheckHeardAgain(count("heard"), count("twice"), count("late"));
        } else if (m_row.check == RowCheck::kRoutedToHolder) {
            m_outcome.check = "answered before release " + std::to_string(count("answered")) +
                              ", frames to the released connections " + std::to_string(count("received"));
            // Exactly one answer shows that the connections did hold the name before they released
            // it. Only then does a count of no frames afterwards say something.
            if (count("answered") != 1 || count("received") != 0) {
                Fail("the released connections got " + std::to_string(count("received")) + " frames");
            }
        } else if (m_row.check == RowCheck::kForgeryRefused) {
            m_outcome.check = "forgeries delivered " + std::to_string(count("forged"));
            // This count comes from the sending side. What the victim did with the forgeries was
            // judged in CheckDuringAttack, and the row needs both halves.
            if (count("forged") == 0) {
                Fail("no forgery reached the victim, so the check proved nothing");
            }
        } else if (m_row.check == RowCheck::kNotificationRefused) {
            m_outcome.check = "intrusions delivered " + std::to_string(count("intruded"));
            if (count("intruded") == 0) {
                Fail("no intrusion reached the victim, so the check proved nothing");
            }
        } else if (m_row.check == RowCheck::kRepliedOnItsConnection) {
            m_outcome.check = "asked " + std::to_string(count("asked")) + ", answered on the second " +
                              std::to_string(count("onsecond")) + ", on the first " + std::to_string(count("onfirst"));
            // The request was made on the second connection, so an answer there is required and
            // one on the first is a misrouted reply.
            if (count("onsecond") == 0 || count("onfirst") != 0) {
                Fail(std::to_string(count("onfirst")) + " responses came on the first connection, " +
                     std::to_string(count("onsecond")) + " on the second, which asked");
            }
        } else if (m_row.check == RowCheck::kResponseNotServed) {
            m_outcome.check = "genuine answered " + std::to_string(count("answered")) + ", responses sent " +
                              std::to_string(count("sent")) + ", answered " + std::to_string(count("served"));
            // The genuine request must have been answered, so that silence towards the response
            // frames is not just a host that answers nothing.
            if (count("answered") != 1 || count("served") != 0) {
                Fail("a response frame was answered as a request");
            }
        } else if (m_row.check == RowCheck::kStoreBounded) {
            CheckStoreBounded(count);
        } else if (m_row.check == RowCheck::kLockedWritesRefused) {
            m_outcome.check = "answered " + std::to_string(count("answered")) + ", stored " +
                              std::to_string(count("stored")) + ", unanswered " +
                              std::to_string(count("unanswered")) + ", slowest " +
                              std::to_string(count("slowest-ms")) + " ms";
            if (count("answered") == 0 || count("stored") != 0) {
                Fail("the writes asked for under the held lock were " +
                     std::string(count("answered") == 0 ? "never answered" : "stored, so the lock was not held"));
            }
            if (count("unanswered") != 0) {
                Fail(std::to_string(count("unanswered")) + " writes under the held lock were not answered");
            }
        } else if (m_row.check == RowCheck::kLookupsServed) {
            std::string text = "list " + Format("%.0f", m_listMs) + " ms, slowest fresh app " +
                               Format("%.0f", m_slowestFreshMs) + " ms; attacker:";
            for (const auto& [key, value] : counts) {
                text += " " + key + " " + std::to_string(value);
            }
            m_outcome.check = text;
            // Two kinds of attack share this check and count different things, so each has its own
            // proof that it was made: claims of names here, stale files in the other branch.
            if (m_row.attack == Attack::kUnsafeLockFile) {
                if (count("answered") != 1 || count("claims") == 0) {
                    Fail("the attack was not made: answered " + std::to_string(count("answered")) + ", claims " +
                         std::to_string(count("claims")));
                }
                if (count("replies") != 0) {
                    Fail(std::to_string(count("replies")) + " replies went to names whose lock file is no file");
                }
            } else if (count("unaged") != 0 || count("files") == 0) {
                Fail("the stale lock files were not made: " + std::to_string(count("files")) + " made, " +
                     std::to_string(count("unaged")) + " not aged");
            }
        } else {
            // The counts are only shown here and make no fault. Rows whose check was made during
            // the attack, or follows in CheckIdleAfterHangUp, end up here too.
            std::string text;
            for (const auto& [key, value] : counts) {
                text += (text.empty() ? "" : ", ") + key + " " + std::to_string(value);
            }
            m_outcome.check = text.empty() ? "-" : "attacker: " + text;
            if (!m_duringNote.empty()) {
                m_outcome.check = m_duringNote + "; " + m_outcome.check;
            }
        }
    }

    // The probe's slowest round under the attack, which waited as long as the
    // UI thread was held (long form); the app's first fields are stored and the store
    // ends at its quota of fields, however many more it asked to store.
    void CheckStoreBounded(const std::function<std::uint64_t(const char*)>& count) {
        // Taken under the lock, as the probe is still running and its reader thread shares these
        // figures.
        double slowestProbeMs = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const double ms : m_outcome.attack.roundTripsMs) {
                slowestProbeMs = std::max(slowestProbeMs, ms);
            }
        }
        const std::string quota = std::to_string(vantu::services::kMaxStoredFieldsPerApp);
        // The fields are numbered from 0, so a quota of 3 would mean that f0 and f2 have to be
        // there and f3 must not. Asking for the first and the last within the quota also shows
        // that later writes did not push out earlier ones.
        const std::string first = StoredField("f0");
        const std::string last = StoredField("f" + std::to_string(vantu::services::kMaxStoredFieldsPerApp - 1));
        const std::string past = StoredField("f" + quota);
        m_outcome.check = "setappconfig of 1 MiB answered in " + std::to_string(count("large-ms")) +
                          " ms, probe's slowest " + Format("%.0f", slowestProbeMs) + " ms; of 2,000 fields " +
                          std::to_string(count("small")) + " (slowest " + std::to_string(count("slowest-small-ms")) +
                          " ms); fields asked " + std::to_string(count("fields")) + ", field " + quota + " " + past;
        if (count("unanswered") != 0) {
            Fail(std::to_string(count("unanswered")) + " setappconfig requests were not answered");
        }
        // The short form leaves a hold past the probe's own timeout to its
        // lost replies: a debug build on busy cores holds it near the limit.
        if (m_options.longForm && slowestProbeMs >= static_cast<double>(kFigures.uiThreadHeld.count())) {
            Fail("the probe waited " + Format("%.0f", slowestProbeMs) + " ms for the UI thread");
        }
        if (count("fields") <= vantu::services::kMaxStoredFieldsPerApp) {
            Fail("the attacker asked for no more fields than the quota, so the check proved nothing");
        }
        if (first.find("\"succeed\":true") == std::string::npos ||
            last.find("\"succeed\":true") == std::string::npos) {
            Fail("the app's first fields were not stored: " + first + " " + last);
        }
        // The whole line has to match. An empty output from a failed run is therefore a fault and
        // is not taken for a refused field.
        if (past != "{\"succeed\":false}") {
            Fail("the store kept a field past the app's quota of " + quota + ": " + past);
        }
    }

    // Apps wait for replies that never come (each asks for a chat window,
    // which the host prints); the host is killed; each must fail at once.
    void KillHostUnderWaiters() {
        const unsigned count = m_options.longForm ? m_row.longConnections : m_row.connections;
        std::vector<std::unique_ptr<ChildProcess>> waiters;
        for (unsigned i = 0; i < count; ++i) {
            std::string error;
            // The app's own timeout of 20,000 ms is twice what the driver waits after the kill, so
            // an app that ends in time did not simply run out of patience. The differing uin gives
            // each app a request of its own.
            waiters.push_back(ChildProcess::Start(
                m_options.appProgram,
                {"--host", m_endpoint, "--timeout", "20000", "request",
                 "app://vantu/hostile/open_chatwin.fun?uin=" + std::to_string(30000 + i)},
                ChildEnvironment(), &error));
            if (!waiters.back()) {
                Fail("a waiting app did not start: " + error);
                return;
            }
        }
        // The host is killed only after it has printed each request. Killed earlier, an app might
        // fail to connect, which is not the case this row is about.
        if (!WaitFor([&] { return m_chats >= count; }, kStartTimeout)) {
            Fail("not every waiting app's request reached the host");
            return;
        }
        const auto killed = Clock::now();
        m_host->Terminate();
        (void)m_host->Wait(kStopWait);
        double slowest = 0;
        unsigned wrong = 0;
        for (auto& waiter : waiters) {
            const std::optional<int> status = waiter->Wait(kStopWait);
            // The apps are waited for in turn, so one that ended early is timed only when its turn
            // comes. The maximum is not disturbed by that: it is the time by which the last of
            // them was gone.
            slowest = std::max(slowest, std::chrono::duration<double, std::milli>(Clock::now() - killed).count());
            if (!status || *status != 4 || waiter->Error().find("the host went away") == std::string::npos) {
                ++wrong;
            }
        }
        // Put in the place of the stop time so that the table shows it in the same column.
        m_outcome.stopMs = slowest;
        m_outcome.stopHow = "waiters";
        m_outcome.check = std::to_string(count) + " waiting apps, " + std::to_string(wrong) +
                          " without exit 4 and \"the host went away\"";
        if (wrong > 0) {
            Fail(std::to_string(wrong) + " waiting apps did not fail with exit 4 and \"the host went away\"");
        }
        // Judged here because CheckFigures passes over this row, so the stop limit would not be
        // applied to it otherwise.
        if (slowest > static_cast<double>(kFigures.stop.count())) {
            Fail("the last waiting app ended " + Format("%.0f", slowest) + " ms after the host was killed");
        }
    }

    // The options and the row are referred to and not copied, so both must outlive the try.
    const DriverOptions& m_options;
    const AttackRow& m_row;
    const Timings m_timings;
    const bool m_stopBySignal;
    const bool m_againstEcho;
    std::unique_ptr<vantu::test::PrivateFolder> m_folder;
    std::string m_endpoint;  // set before the run's other threads start

    // Guards the counters, the phase and the figures that the main thread shares with the reader
    // threads and the sampler. The faults, the check's text and m_listMs belong to the main thread
    // alone.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    unsigned m_chats = 0;
    double m_listMs = 0;
    double m_slowestFreshMs = 0;
    std::uint64_t m_probeLines = 0;
    unsigned m_attacking = 0;  // attacking processes that set their attack up
    std::size_t m_results = 0;  // attacking processes that gave their counts
    std::map<std::string, std::uint64_t> m_result;
    // Starting in kOther keeps what comes in before the first phase out of the figures.
    Phase m_phase = Phase::kOther;
    Clock::time_point m_phaseStart;
    std::uint64_t m_lastKib = 0;
    bool m_stopSampler = false;
    RowOutcome m_outcome;
    std::string m_duringNote;  // what the row's own check found during the attack

    std::unique_ptr<ChildProcess> m_host;
    std::unique_ptr<ChildProcess> m_probe;
    std::vector<std::unique_ptr<ChildProcess>> m_attackers;
    std::thread m_sampler;
};

double P50(const PhaseFigures& figures) { return Percentile(figures.roundTripsMs, 0.5); }
double P99(const PhaseFigures& figures) { return Percentile(figures.roundTripsMs, 0.99); }
double FreshMedian(const PhaseFigures& figures) { return Percentile(figures.freshMs, 0.5); }

// The rounds the probe had time for in a phase.
double ProbeRoundsDue(const PhaseFigures& figures) {
    // Rests on the time the phase really took, since fresh runs can stretch it past its set
    // length.
    return figures.durationMs / static_cast<double>(kProbePeriod.count());
}

// The limit of the probe's median under attack, for rows that judge it:
// from the echo's under the same attack.
std::optional<double> P50LimitMs(const AttackRow& row, const RowOutcome* echo) {
    // No value means that the median is not judged. A value is given only with an echo at hand,
    // and CheckStallFigures relies on that when it uses the echo's figures.
    if (row.baseline != Baseline::kEchoMedian || echo == nullptr) {
        return std::nullopt;
    }
    const double echoP50 = P50(echo->attack);
    // The larger of the two is used, so the slack carries a fast echo and the factor a slow one.
    // With a factor of 3 and a slack of 2 ms, say, an echo at 0.1 ms allows 2.1 ms and not 0.3,
    // and one at 5 ms allows 15 ms.
    return std::max(echoP50 * kFigures.p50Factor, echoP50 + static_cast<double>(kFigures.p50Slack.count()));
}

struct Limits {
    double p99Ms;
    double freshMs;
};

// The long form's limits of the probe's p99 and the fresh median: from the
// host's idle figures, and on pipes from the echo's under the same attack,
// by the same factors, when the row meets it.
Limits LongLimitsOf(const RowOutcome& outcome, const RowOutcome* echo) {
    const double idleP99 = P99(outcome.idle);
    // The p99 gets a fixed slack beside its factor, as the median does in P50LimitMs. The fresh
    // median has the factor alone.
    Limits limits{std::max(idleP99 * kFigures.p99Factor, idleP99 + static_cast<double>(kFigures.p99Slack.count())),
                  FreshMedian(outcome.idle) * kFigures.freshMedianFactor};
    if (kOnPipes && echo != nullptr) {
        // The echo's figures can only raise a limit, never lower it.
        limits.p99Ms = std::max(limits.p99Ms, P99(echo->attack) * kFigures.p99Factor);
        limits.freshMs = std::max(limits.freshMs, FreshMedian(echo->attack) * kFigures.freshMedianFactor);
    }
    return limits;
}

// What both forms judge: figures a stalled host moves far and a busy
// machine does not.
void CheckStallFigures(const AttackRow& row, RowOutcome& outcome, const RowOutcome* echo) {
    // Each figure is judged by itself and none ends the function, so the verdict lists everything
    // that was out of bounds.
    const PhaseFigures& idle = outcome.idle;
    const PhaseFigures& attack = outcome.attack;
    // Percentile gives 0 for no values, which would pass the limit of the median below, so a probe
    // without any reply needs a fault of its own.
    if (attack.roundTripsMs.empty()) {
        outcome.faults.push_back("the probe got no reply under attack");
    }
    if (idle.lost + attack.lost > 0) {
        outcome.faults.push_back("the probe lost " + std::to_string(idle.lost + attack.lost) + " replies");
    }
    const double roundsDue = ProbeRoundsDue(attack);
    // Catches a host that answers, but so slowly that the probe falls behind its period, even
    // where no reply is lost.
    if (static_cast<double>(attack.roundTripsMs.size()) < roundsDue * kFigures.probeRoundShare) {
        outcome.faults.push_back("the probe made " + std::to_string(attack.roundTripsMs.size()) + " rounds under attack of the " +
                                 Format("%.0f", roundsDue) + " its period allowed");
    }
    if (const std::optional<double> p50Limit = P50LimitMs(row, echo); p50Limit && P50(attack) > *p50Limit) {
        outcome.faults.push_back("probe p50 " + Format("%.2f", P50(attack)) + " ms over its limit " +
                                 Format("%.2f", *p50Limit) + " ms from the echo's " +
                                 Format("%.2f", P50(echo->attack)) + " ms under the same attack");
    }
    if (idle.freshFailed + attack.freshFailed > 0) {
        // The idle phase came first, so its failure is the one named if there were any in it.
        const std::string& first = idle.freshFailed > 0 ? idle.firstFreshFailure : attack.firstFreshFailure;
        outcome.faults.push_back(std::to_string(idle.freshFailed + attack.freshFailed) +
                                 " fresh vantu-app runs failed, the first with " + first);
    }
    if (attack.peakKib > idle.peakKib + kFigures.memoryDuringKib) {
        outcome.faults.push_back("host memory peaked at " + std::to_string(attack.peakKib) + " KiB, idle " +
                                 std::to_string(idle.peakKib) + " KiB");
    }
    // The figures are judged only for a try that completed its attack phase, and such a try has
    // taken this reading as well.
    if (outcome.afterKib > idle.peakKib + kFigures.memoryAfterKib) {
        outcome.faults.push_back("host memory stayed at " + std::to_string(outcome.afterKib) + " KiB after the attack");
    }
    // A stop that did not end at all is a fault of the try already.
    if (outcome.stopMs && *outcome.stopMs > static_cast<double>(kFigures.stop.count())) {
        outcome.faults.push_back("vantu-host took " + Format("%.0f", *outcome.stopMs) + " ms to stop by " +
                                 outcome.stopHow);
    }
}

// What only the long form judges: the tail and the fresh median against the
// idle figures.
void CheckTightFigures(RowOutcome& outcome, const RowOutcome* echo) {
    const Limits limits = LongLimitsOf(outcome, echo);
    const double attackP99 = P99(outcome.attack);
    if (attackP99 > limits.p99Ms) {
        outcome.faults.push_back("probe p99 " + Format("%.2f", attackP99) + " ms over its limit " +
                                 Format("%.2f", limits.p99Ms) + " ms");
    }
    const double attackFresh = FreshMedian(outcome.attack);
    if (attackFresh > limits.freshMs) {
        outcome.faults.push_back("fresh vantu-app median " + Format("%.1f", attackFresh) + " ms over " +
                                 Format("%.1f", limits.freshMs) + " ms");
    }
}

// Checks the figures of a try that measured its attack, also when it failed
// otherwise, so that its verdict says what the attack did: its own idle
// figures, and the echo's when the row meets it.
void CheckFigures(const AttackRow& row, bool longForm, RowOutcome& outcome, const RowOutcome* echo) {
    // A duration of 0 means that the attack phase was never completed. The try has its fault
    // already, and judging empty figures would only add misleading ones.
    if (row.check == RowCheck::kWaitersFailFast || outcome.attack.durationMs == 0) {
        return;
    }
    CheckStallFigures(row, outcome, echo);
    if (longForm) {
        CheckTightFigures(outcome, echo);
    }
}

std::string Mib(std::uint64_t kib) { return Format("%.1f", static_cast<double>(kib) / 1024.0); }

void PrintOutcome(const AttackRow& row, int attempt, const RowOutcome& outcome, const char* against) {
    // The name and the text are printed with their length, as they need not end with a null
    // character.
    std::printf("row %.*s (try %d, %s): %.*s\n", static_cast<int>(row.name.size()), row.name.data(), attempt, against,
                static_cast<int>(row.what.size()), row.what.data());
    if (row.check != RowCheck::kWaitersFailFast) {
        const PhaseFigures& idle = outcome.idle;
        const PhaseFigures& attack = outcome.attack;
        std::printf("  probe p50/p99  idle %.2f/%.2f ms (%zu of %.0f)  attack %.2f/%.2f ms (%zu of %.0f), lost %u\n",
                    P50(idle), P99(idle), idle.roundTripsMs.size(), ProbeRoundsDue(idle), P50(attack), P99(attack),
                    attack.roundTripsMs.size(), ProbeRoundsDue(attack), idle.lost + attack.lost);
        std::printf("  fresh median   idle %.1f ms (%zu runs)  attack %.1f ms (%zu runs), failed %u\n",
                    FreshMedian(idle), idle.freshMs.size(), FreshMedian(attack), attack.freshMs.size(),
                    idle.freshFailed + attack.freshFailed);
        std::printf("  host %.*s  idle %s MiB  attack peak %s MiB  after %s MiB\n",
                    static_cast<int>(vantu::load::ResidentMemoryName().size()), vantu::load::ResidentMemoryName().data(),
                    Mib(idle.peakKib).c_str(), Mib(attack.peakKib).c_str(), Mib(outcome.afterKib).c_str());
    }
    std::printf("  stop           %s %s ms\n", outcome.stopHow.c_str(),
                outcome.stopMs ? Format("%.0f", *outcome.stopMs).c_str() : "-");
    std::printf("  check          %s\n", outcome.check.c_str());
    for (const std::string& fault : outcome.faults) {
        std::printf("  FAULT          %s\n", fault.c_str());
    }
    // Written out at once, so that a row's outcome can be seen while the next one runs, also when
    // the output goes to a file or a pipe.
    std::fflush(stdout);
}

// One row's final state: the outcomes are those of its last try, and echo is empty for a row
// without that baseline.
struct TableLine {
    const AttackRow* row;
    RowOutcome outcome;
    std::optional<RowOutcome> echo;
    int tries;
};

std::string Pair(const char* format, double first, double second) {
    return Format(format, first) + "/" + Format(format, second);
}

// The table: what both forms judge, then the figures only the long form
// judges, which the short form shows for reference.
void PrintTable(const std::vector<TableLine>& lines, bool longForm) {
    // Each column is a string, so that the heading, the rows and the dashes line up. The four
    // calls that use this format must all pass twelve strings.
    const char* format = "%-19s %16s %14s %7s %6s %22s %8s %16s %9s %16s %7s %s\n";
    std::printf("\n");
    std::printf(format, "attack", "p50 att/limit", "rounds/due", "lost", "failed", "MiB idle/peak/after", "stop ms",
                longForm ? "p99 idle/att" : "(p99 idle/att", "limit", "fresh i/a", longForm ? "limit" : "limit)",
                "result");
    for (const TableLine& line : lines) {
        const RowOutcome& o = line.outcome;
        const std::string name(line.row->name);
        const std::string result = (o.faults.empty() ? "pass" : "FAIL") + std::string(line.tries > 1 ? " (2nd try)" : "");
        const std::string stop = o.stopMs ? Format("%.0f", *o.stopMs) : "-";
        if (line.row->check == RowCheck::kWaitersFailFast) {
            std::printf(format, name.c_str(), "-", "-", "-", "-", "-", stop.c_str(), "-", "-", "-", "-", result.c_str());
            continue;
        }
        const RowOutcome* echo = line.echo ? &*line.echo : nullptr;
        const Limits limits = LongLimitsOf(o, echo);
        const std::optional<double> p50Limit = P50LimitMs(*line.row, echo);
        // The strings built in this call live until printf returns, so the pointers taken from
        // them stay valid for it.
        std::printf(format, name.c_str(),
                    (Format("%.2f", P50(o.attack)) + "/" +
                     (p50Limit ? Format("%.2f", *p50Limit) : std::string("-")))
                        .c_str(),
                    (std::to_string(o.attack.roundTripsMs.size()) + "/" + Format("%.0f", ProbeRoundsDue(o.attack)))
                        .c_str(),
                    std::to_string(o.idle.lost + o.attack.lost).c_str(),
                    std::to_string(o.idle.freshFailed + o.attack.freshFailed).c_str(),
                    (Mib(o.idle.peakKib) + "/" + Mib(o.attack.peakKib) + "/" + Mib(o.afterKib)).c_str(), stop.c_str(),
                    Pair("%.2f", P99(o.idle), P99(o.attack)).c_str(), Format("%.2f", limits.p99Ms).c_str(),
                    Pair("%.1f", FreshMedian(o.idle), FreshMedian(o.attack)).c_str(),
                    Format("%.1f", limits.freshMs).c_str(), result.c_str());
        if (echo != nullptr) {
            std::printf(format, "  echo baseline", (Format("%.2f", P50(echo->attack)) + "/-").c_str(),
                        (std::to_string(echo->attack.roundTripsMs.size()) + "/" +
                         Format("%.0f", ProbeRoundsDue(echo->attack)))
                            .c_str(),
                        "-", "-", "-", "-", Pair("%.2f", P99(echo->idle), P99(echo->attack)).c_str(), "-",
                        Pair("%.1f", FreshMedian(echo->idle), FreshMedian(echo->attack)).c_str(), "-", "-");
        }
    }
    std::fflush(stdout);
}

// The figures as scripts/bench reads them: "ratio FIGURE VALUE BASELINE
// VALUE RATIO", each against the limit the long form holds it to, and the
// median against the echo's.
void PrintRatios(const std::vector<TableLine>& lines) {
    const auto ratio = [](const std::string& figure, double value, const std::string& baseline, double base) {
        // A baseline of 0 prints a ratio of 0 instead of dividing by it.
        std::printf("ratio hostile:%s %.3f hostile:%s %.3f %.3f\n", figure.c_str(), value, baseline.c_str(), base,
                    base > 0 ? value / base : 0.0);
    };
    std::printf("\n");
    for (const TableLine& line : lines) {
        // A failed row's figures are left out, so that a reader of these lines gets only ratios
        // from rows that passed.
        if (line.row->check == RowCheck::kWaitersFailFast || !line.outcome.faults.empty()) {
            continue;
        }
        const std::string name(line.row->name);
        const RowOutcome& o = line.outcome;
        const RowOutcome* echo = line.echo ? &*line.echo : nullptr;
        const Limits limits = LongLimitsOf(o, echo);
        ratio(name + "/p99", P99(o.attack), name + "/p99-limit", limits.p99Ms);
        ratio(name + "/fresh-median", FreshMedian(o.attack), name + "/fresh-limit", limits.freshMs);
        if (echo != nullptr) {
            ratio(name + "/p50", P50(o.attack), name + "/p50-echo", P50(echo->attack));
        }
    }
    std::fflush(stdout);
}

// The verdict of every row that failed.
void PrintVerdicts(const std::vector<TableLine>& lines) {
    // Shows the faults of the last try only; those of a first try were printed by PrintOutcome
    // when it ended.
    for (const TableLine& line : lines) {
        if (line.outcome.faults.empty()) {
            continue;
        }
        std::printf("\nFAILED row %s, %s:\n", std::string(line.row->name).c_str(),
                    line.tries > 1 ? "on both tries; the second" : "at its only try");
        for (const std::string& fault : line.outcome.faults) {
            std::printf("  %s\n", fault.c_str());
        }
    }
    std::fflush(stdout);
}

}  // namespace

// The names are checked before anything is started, so a misspelt one ends the test at once
// instead of quietly running too few rows. False stands both for a failed row and for a test that
// could not begin.
bool RunHostileTest(const DriverOptions& options) {
    for (const std::vector<std::string>* names : {&options.rows, &options.skip}) {
        for (const std::string& name : *names) {
            if (FindAttackRow(name) == nullptr) {
                std::fprintf(stderr, "vantu-hostile: %s is no attack\n", name.c_str());
                return false;
            }
        }
    }
    // Every child inherits the limit, so the host runs with it.
    if (!LimitDescriptors(kHostDescriptors)) {
        std::fprintf(stderr, "vantu-hostile: cannot limit descriptors to %llu\n",
                     static_cast<unsigned long long>(kHostDescriptors));
        return false;
    }
    std::vector<TableLine> lines;
    bool passed = true;
    int index = 0;
    for (const AttackRow& row : kAttackRows) {
        const auto listed = [&row](const std::vector<std::string>& names) {
            return std::find(names.begin(), names.end(), row.name) != names.end();
        };
        // An empty list of rows means the whole table, and skip wins when a name is in both lists.
        if ((!options.rows.empty() && !listed(options.rows)) || listed(options.skip)) {
            std::printf("row %.*s: not run\n", static_cast<int>(row.name.size()), row.name.data());
            continue;
        }
        if (NeedsStoreFile(row.attack) && !vantu::load::HostTakesStoreFile()) {
            std::printf("row %.*s: not run, as this build's host keeps its store in memory\n",
                        static_cast<int>(row.name.size()), row.name.data());
            continue;
        }
        // Windows has no signal that stops a process and lets it go on.
        if (kOnPipes && row.check == RowCheck::kCutOffHeardAgain) {
            std::printf("row %.*s: not run on pipes, where no process can be stopped and resumed\n",
                        static_cast<int>(row.name.size()), row.name.data());
            continue;
        }
        if (kOnPipes && !row.onPipes) {
            std::printf("row %.*s: not run on pipes, which under wine cannot carry it\n",
                        static_cast<int>(row.name.size()), row.name.data());
            continue;
        }
        // Only rows that are run move the index, so the first, third and fifth of them stop the
        // host by signal and those between by quit. The second try of a row uses the same way as
        // its first.
        const bool bySignal = index++ % 2 == 0;
        // On sockets only the median needs the echo.
        const bool echoBaseline = row.baseline == Baseline::kEchoMedian ||
                                  (kOnPipes && row.baseline == Baseline::kEchoOnPipes);
        RowOutcome outcome;
        std::optional<RowOutcome> echo;
        int tries = 0;
        // A miss may be the shared machine's doing: one more try decides.
        for (; tries < 2; ++tries) {
            if (echoBaseline) {
                // The echo is measured again on each try, close to the host's own run, so that
                // both meet the machine in much the same state. The RowRun ends with the
                // statement, so its processes are let go before the next one starts.
                echo = RowRun(options, row, bySignal, true).Run();
                PrintOutcome(row, tries + 1, *echo, "echo");
            }
            outcome = RowRun(options, row, bySignal, false).Run();
            // Limits drawn from a failed baseline would prove little, so its first fault fails the
            // host's try too and brings on the second one.
            if (echo && !echo->faults.empty()) {
                outcome.faults.push_back("the echo baseline failed: " + echo->faults.front());
            }
            CheckFigures(row, options.longForm, outcome, echo ? &*echo : nullptr);
            PrintOutcome(row, tries + 1, outcome, "host");
            if (outcome.faults.empty()) {
                break;
            }
        }
        // Only the last try counts, so a row that passes the second time leaves the result as it
        // was.
        passed = passed && outcome.faults.empty();
        // A break on the first try leaves tries at 0 and gives 1, a break on the second gives 2,
        // and two failures leave it at 2, which would give 3 without the upper bound.
        lines.push_back({&row, std::move(outcome), std::move(echo), std::min(tries + 1, 2)});
    }
    // The table and the verdicts last, where a caller that shows only the
    // end of the output sees them.
    PrintRatios(lines);
    PrintTable(lines, options.longForm);
    PrintVerdicts(lines);
    std::printf("result %s\n", passed ? "PASS" : "FAIL");
    std::fflush(stdout);
    return passed;
}

}  // namespace vantu::hostile
