/*
 * Puts one host and a group of app processes under load and judges what comes back. Run starts the
 * host, then the apps, plans the notifications and lets a sender and a sampler thread work until
 * the apps have ended; then it tells the host to quit and compares the results with the plan. The
 * children's lines come in through OnHostLine and OnAppLine, which fill the state under m_mutex
 * and wake waiters through m_changed. The plan and the list of apps are finished before the two
 * threads start, so these read them without the lock.
 */
#include "tests/load/load_driver.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <unordered_set>

#include "tests/load/load_platform.h"
#include "tests/load/load_profile.h"
#include "tests/support/host_starter.h"

namespace vantu::load {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Used three times: for the host to get ready, for the apps together to print "ready", and for the
// host to end after quit.
constexpr milliseconds kStartTimeout{60000};
constexpr milliseconds kSamplePeriod{100};
constexpr milliseconds kProgressPeriod{2000};
constexpr milliseconds kCsvPeriod{1000};
// The host's memory is taken as warmed up once this share of all requests
// has been sent.
constexpr double kWarmUpShare = 0.1;
// A notification to a name no app holds, among this many.
constexpr std::uint64_t kNobodyEvery = 50;
// Limits the fault lines and the unknown lines taken from each child; the whole report stops
// growing at four times this number.
constexpr std::size_t kMaxReportedLines = 20;
constexpr std::uint32_t kFirstAppNumber = 5000;

// Text for a notification: printable, with blanks, '=' and '&', UTF-8 beyond
// ASCII, and of lengths from a few bytes to past the plug-in's 1024-byte
// debug line, which cuts only the line, never the message.
std::string Filler(std::mt19937_64& random) {
    static const std::vector<std::string> kPieces = {"a", "b", "z", " ", "=", "&", "?", "%41", "ä", "€", "🎈", "\"", "\\"};
    std::uniform_int_distribution<std::size_t> piece(0, kPieces.size() - 1);
    // About one text in 21 gets the long length; the others aim at 0 to 80 bytes, and 0 leaves the
    // filler empty.
    const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 20)(random) == 0
                                   ? 1200
                                   : std::uniform_int_distribution<std::size_t>(0, 80)(random);
    std::string text;
    // Adds whole pieces, so a UTF-8 character is never cut; the text can pass the chosen length by
    // up to 3 bytes.
    while (text.size() < length) {
        text += kPieces[piece(random)];
    }
    return text;
}

}  // namespace

// Without --notifications each listening app gets a tenth as many as it sends requests: 2000 for
// 20000. An explicit 0 turns them off. The count is read from m_options, as the parameter has been
// moved from.
LoadDriver::LoadDriver(DriverOptions options)
    : m_options(std::move(options)),
      m_notesPerApp(m_options.notifications ? *m_options.notifications : m_options.run.requests / 10) {}

// The threads are joined first, because they use m_host and m_apps. After a full run they have
// been joined already and are skipped here.
LoadDriver::~LoadDriver() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopThreads = true;
    }
    m_changed.notify_all();
    if (m_sender.joinable()) {
        m_sender.join();
    }
    if (m_sampler.joinable()) {
        m_sampler.join();
    }
    // Children go before the folder their endpoints live in.
    m_apps.clear();
    m_host.reset();
    m_folder.reset();
}

// Takes m_mutex, which is not recursive, so it must not be called with the lock held.
void LoadDriver::Fail(const std::string& sentence) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failures.push_back(sentence);
}

// The condition runs with m_mutex held: it may read the shared state but must not lock or call
// Fail. The result is the condition's value when the wait ends, so false means it ran out of time.
bool LoadDriver::WaitFor(const std::function<bool()>& condition, milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, condition);
}

void LoadDriver::OnHostLine(const std::string& line) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        unsigned long uin = 0;
        char end = 0;
        // The %c catches trailing text: "chat 12" converts one item and is accepted, while "chat
        // 12x" converts two and ends up among the strange lines.
        if (std::sscanf(line.c_str(), "chat %lu%c", &uin, &end) == 1) {
            m_hostChats.push_back(static_cast<std::uint32_t>(uin));
        } else if (line == "stopped") {
            m_hostStopped = true;
        } else {
            m_hostStrangeLines.push_back(line);
        }
    }
    m_changed.notify_all();
}

// Each kind of line is tried in turn, and what matches none is kept as strange, which later counts
// as a fault. The app's state is changed only under the lock, since the driver's other threads
// read it.
void LoadDriver::OnAppLine(App& app, const std::string& line) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        unsigned long long number = 0;
        char end = 0;
        if (line == "ready") {
            app.ready = true;
        } else if (line.rfind("note ", 0) == 0) {
            app.notes.push_back(line.substr(5));
        } else if (std::sscanf(line.c_str(), "progress %llu%c", &number, &end) == 1) {
            app.progress = number;
        } else if (line == "settled") {
            app.settled = true;
            // Progress lines come in steps of 100, so 250 requests would stay at 200 without this.
            app.progress = m_options.run.requests;
            // Each app overwrites the time, which leaves that of the last one to settle: the end
            // of the span used for throughput.
            m_lastSettled = Clock::now();
        } else if (std::sscanf(line.c_str(), "chat %llu%c", &number, &end) == 1) {
            app.chats.push_back(static_cast<std::uint32_t>(number));
        } else if (line.rfind("fault ", 0) == 0) {
            app.faultLines.push_back(line.substr(6));
        } else if (std::optional<AppSummary> summary = AppSummary::Parse(line)) {
            app.summary = summary;
        } else if (line.rfind("latency ", 0) == 0) {
            // The method starts after the 8 characters of "latency " and ends at the next blank:
            // "latency getX 82:990" gives "getX" and the histogram "82:990".
            const std::size_t space = line.find(' ', 8);
            const std::optional<LatencyHistogram> latencies =
                space == std::string::npos ? std::nullopt : LatencyHistogram::Parse(line.substr(space + 1));
            if (latencies) {
                app.latencies[line.substr(8, space - 8)].Add(*latencies);
            } else {
                app.strangeLines.push_back(line);
            }
        } else if (line.rfind("notes ", 0) == 0) {
            // The driver counts the note lines themselves.
        } else if (line == "done") {
            app.done = true;
        } else {
            app.strangeLines.push_back(line);
        }
    }
    m_changed.notify_all();
}

bool LoadDriver::StartHost() {
    try {
        m_folder = std::make_unique<vantu::test::PrivateFolder>("vantu-load");
    } catch (const std::runtime_error& error) {
        Fail(error.what());
        return false;
    }
    const std::string profile = m_folder->In("profile.json");
    std::ofstream profileFile(std::filesystem::u8path(profile), std::ios::binary);
    // The flush is checked too, since a full disk may show only when the buffered bytes are
    // written; the host would otherwise read a cut profile.
    if (!(profileFile << ProfileJson()) || !profileFile.flush()) {
        Fail("cannot write " + profile);
        return false;
    }
    profileFile.close();
    std::vector<std::string> arguments = {"--plugin", m_options.pluginPath, "--profile", profile};
    if (HostTakesStoreFile()) {
        arguments.insert(arguments.end(), {"--store", m_folder->StorePath()});
    }

    // The children's complaints go to the driver's stderr, so they show in
    // the run's output.
    vantu::test::ChildOptions options;
    options.onOutputLine = [this](const std::string& line) { OnHostLine(line); };
    options.shareError = true;
    vantu::test::StartedHost host = vantu::test::StartHost(m_options.hostProgram, arguments,
                                                           m_folder->ChildEnvironment(), std::move(options),
                                                           kStartTimeout);
    // Kept even when the start failed, so that the destructor deals with the process in its usual
    // order, before the folder goes.
    m_host = std::move(host.process);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_endpoint = host.endpoint;
    }
    // An empty endpoint is the sign that the host did not get ready; host.error then has the
    // reason.
    if (host.endpoint.empty()) {
        Fail("vantu-host did not get ready: " + host.error);
        return false;
    }
    return true;
}

bool LoadDriver::StartApps() {
    std::string endpoint;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        endpoint = m_endpoint;
    }
    for (unsigned index = 0; index < m_options.apps; ++index) {
        auto app = std::make_unique<App>();
        app->index = index;
        // With three apps or more, the last one's name carries no app number,
        // so the host must answer none of its configuration requests.
        const bool numbered = m_options.apps < 3 || index + 1 < m_options.apps;
        // With 4 apps the names are 5000_load0, 5001_load1, 5002_load2 and nonumber_load3, the
        // last with number 0.
        app->number = numbered ? kFirstAppNumber + index : 0;
        app->name = numbered ? std::to_string(app->number) + "_load" + std::to_string(index)
                             : "nonumber_load" + std::to_string(index);
        // Only apps with an even index are sent notifications. The others keep an empty marker, so
        // one that reaches them is reported as not meant for them.
        if (index % 2 == 0 && m_notesPerApp > 0) {
            app->endMarker = "end of notifications for " + app->name;
        }
        std::vector<std::string> arguments = {"--name",   app->name,
                                              "--host",   endpoint,
                                              "--index",  std::to_string(index),
                                              "--number", std::to_string(app->number)};
        const std::vector<std::string> run = AppRunArguments(m_options.run);
        arguments.insert(arguments.end(), run.begin(), run.end());
        arguments.insert(arguments.end(), {"--listen-timeout", std::to_string(m_options.timeout.count())});
        if (!app->endMarker.empty()) {
            arguments.push_back("--listen");
            arguments.push_back(app->endMarker);
        }
        std::string error;
        // The App stays at its heap address when its unique_ptr moves into m_apps, so the
        // callback's reference remains good while more apps are added.
        App& state = *app;
        vantu::test::ChildOptions options;
        options.onOutputLine = [this, &state](const std::string& line) { OnAppLine(state, line); };
        options.shareError = true;
        app->process = ChildProcess::Start(m_options.appProgram, arguments, m_folder->ChildEnvironment(), &error,
                                           std::move(options));
        if (!app->process) {
            Fail(error);
            return false;
        }
        m_apps.push_back(std::move(app));
    }
    // WaitFor evaluates this under m_mutex, which guards the ready flags. The list itself is
    // changed only on this thread.
    if (!WaitFor([this] { return std::all_of(m_apps.begin(), m_apps.end(), [](const auto& app) { return app->ready; }); },
                 kStartTimeout)) {
        Fail("not every load app came up within " + std::to_string(kStartTimeout.count()) + " ms");
        return false;
    }
    return true;
}

void LoadDriver::PlanNotifications() {
    // Seeded from the run's seed, so the same options give the same messages in the same order.
    std::mt19937_64 random(m_options.run.seed * 7919 + 1);
    std::uint64_t count = 0;
    for (std::uint64_t k = 0; k < m_notesPerApp; ++k) {
        // Goes round the listening apps once for each k, so that each app's messages are spread
        // over the whole stream.
        for (const auto& app : m_apps) {
            if (app->endMarker.empty()) {
                continue;
            }
            // Unique by its head; the filler varies the length and bytes.
            std::string message = "n" + std::to_string(app->index) + "." + std::to_string(k) + " " + Filler(random);
            // This copies the message, and the next line moves it away, so the two must stay in
            // this order. The map serves the check at the end, the vector the sending.
            m_planned.emplace(message, static_cast<int>(app->index));
            m_plan.emplace_back(std::move(message), static_cast<int>(app->index));
            // Counts only the messages meant for apps: 200 of them bring 4 strays. The index -1
            // equals no app's, so a stray that reaches an app is reported as wrong.
            if (++count % kNobodyEvery == 0) {
                std::string stray = "nobody." + std::to_string(count);
                m_planned.emplace(stray, -1);
                m_plan.emplace_back(std::move(stray), -1);
                ++m_notesToNobody;
            }
        }
    }
}

// The caller must hold m_mutex, as the reader threads change the progress values.
std::uint64_t LoadDriver::ProgressLocked() const {
    std::uint64_t progress = 0;
    for (const auto& app : m_apps) {
        progress += app->progress;
    }
    return progress;
}

void LoadDriver::SendNotifications() noexcept {
    // The stream keeps pace with the requests, so both loads overlap.
    const std::uint64_t totalRequests = std::max<std::uint64_t>(1, m_options.run.requests * m_options.apps);
    std::size_t next = 0;
    while (next < m_plan.size()) {
        std::size_t allowed;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Needs no predicate: an early wake just leads to another look at the progress, and 20
            // ms is the longest pause.
            m_changed.wait_for(lock, milliseconds(20));
            if (m_stopThreads) {
                return;
            }
            const double share = std::min(1.0, static_cast<double>(ProgressLocked()) / totalRequests);
            // With 1000 planned and a quarter of the requests done, 250 may be out. When those are
            // sent already, one more is allowed, so the stream gets to its end even if progress
            // stands still.
            allowed = std::max(next + 1, static_cast<std::size_t>(share * m_plan.size()));
        }
        std::string batch;
        for (; next < std::min(allowed, m_plan.size()); ++next) {
            const auto& [message, index] = m_plan[next];
            // The index is also the position in m_apps, because StartApps adds the apps in index
            // order.
            const std::string target = index < 0 ? "4242_nobody" : m_apps[index]->name;
            // The command ends at the newline; none of the filler's pieces contains one, so a
            // message cannot break into two commands.
            batch += "notify " + target + " " + message + "\n";
        }
        // Written without m_mutex: the write can block on a full pipe, and OnHostLine needs the
        // lock to go on taking in the host's output.
        if (!m_host->Write(batch)) {
            Fail("vantu-host stopped reading its commands");
            return;
        }
    }
    // The markers go out behind the whole plan, so an app that sees its own has no planned message
    // still to be sent.
    std::string markers;
    for (const auto& app : m_apps) {
        if (!app->endMarker.empty()) {
            markers += "notify " + app->name + " " + app->endMarker + "\n";
        }
    }
    if (!m_host->Write(markers)) {
        Fail("vantu-host stopped reading its commands");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Lets the report tell messages that got lost from a stream that was cut short.
        m_notificationsSent = true;
    }
    m_changed.notify_all();
}

void LoadDriver::SampleMemory() noexcept {
    // With 16 apps of 20000 requests the total is 320000, so memory counts as warmed up from 32000
    // on.
    const auto warmUpAt = static_cast<std::uint64_t>(kWarmUpShare * m_options.run.requests * m_options.apps);
    const std::uint64_t total = m_options.run.requests * m_options.apps;
    const Clock::time_point start = Clock::now();
    Clock::time_point nextProgress = start + kProgressPeriod;
    Clock::time_point nextRow = start + kCsvPeriod;
    std::uint64_t doneAtLastProgress = 0;
    std::uint64_t doneAtLastRow = 0;
    std::optional<std::uint64_t> lastRss;
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopThreads) {
        // Progress is read before the memory, so a reading counts as warm only if the threshold
        // had been passed before it was taken.
        const std::uint64_t done = ProgressLocked();
        const bool warm = done >= warmUpAt;
        // Measuring and printing run without the lock, so the children's lines are not held up by
        // slow output.
        lock.unlock();
        const std::optional<std::uint64_t> rss = ResidentKib(m_host->pid());
        // The last good reading fills the progress lines and rows when a later one fails.
        if (rss) {
            lastRss = rss;
        }
        const Clock::time_point now = Clock::now();
        const double elapsed = std::chrono::duration<double>(now - start).count();
        const std::string rssText = lastRss ? std::to_string(*lastRss) : "";
        if (now >= nextProgress) {
            const double rate = static_cast<double>(done - doneAtLastProgress) /
                                std::chrono::duration<double>(kProgressPeriod).count();
            std::printf("progress %6.1f s  requests %" PRIu64 " of %" PRIu64 "  %.0f/s  host %.*s %s KiB\n", elapsed,
                        done, total, rate, static_cast<int>(ResidentMemoryName().size()), ResidentMemoryName().data(),
                        lastRss ? rssText.c_str() : "?");
            std::fflush(stdout);
            doneAtLastProgress = done;
            // Steps on from the planned time and not from now, so small delays do not add up over
            // a long run.
            nextProgress += kProgressPeriod;
        }
        if (m_csv != nullptr && now >= nextRow) {
            std::fprintf(m_csv.get(), "%.1f,%" PRIu64 ",%" PRIu64 ",%s\n", elapsed, done, done - doneAtLastRow,
                         rssText.c_str());
            std::fflush(m_csv.get());
            doneAtLastRow = done;
            nextRow += kCsvPeriod;
        }
        lock.lock();
        // Only a fresh reading counts here, never the remembered one. The first warm reading
        // becomes the baseline that growth is measured from.
        if (rss && warm) {
            if (!m_warmRss) {
                m_warmRss = *rss;
            }
            m_peakRss = std::max(m_peakRss, *rss);
        }
        // The predicate looks only at the stop flag, so lines from the children, which notify the
        // same condition, do not cause extra samples.
        m_changed.wait_for(lock, kSamplePeriod, [this] { return m_stopThreads; });
    }
}

bool LoadDriver::Run() {
    if (!m_options.csvPath.empty()) {
        m_csv.reset(std::fopen(m_options.csvPath.c_str(), "wb"));
        if (m_csv == nullptr) {
            Fail("cannot write " + m_options.csvPath);
            // Even this failure goes through the report, so the run ends with the usual FAIL
            // result line. A zero duration leaves out the throughput.
            return CheckAndReport(Clock::duration::zero());
        }
        std::fprintf(m_csv.get(), "seconds,requests_done,requests_in_second,host_memory_kib\n");
    }
    if (StartHost() && StartApps()) {
        PlanNotifications();
        const Clock::time_point start = Clock::now();
        m_sampler = std::thread([this] { SampleMemory(); });
        m_sender = std::thread([this] { SendNotifications(); });

        const Clock::time_point deadline = start + m_options.timeout;
        for (const auto& app : m_apps) {
            // The apps share one deadline. Once it has passed, the rest are asked with 0 ms, which
            // still collects the status of an app that has ended.
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
            const std::optional<int> status = app->process->Wait(std::max(left, milliseconds(0)));
            if (!status) {
                Fail(app->name + " did not end within the run's " + std::to_string(m_options.timeout.count()) +
                     " ms");
            } else if (*status != 0) {
                Fail(app->name + " ended with status " + std::to_string(*status));
            }
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Set when the apps have ended or run out of time; the sender may stop here with part
            // of its plan unsent, which the report mentions if messages are missing.
            m_stopThreads = true;
        }
        m_changed.notify_all();
        // The sender is joined before quit is written, so no notification follows it. The CSV file
        // is closed only after the sampler, its one writer while the run lasts, has gone.
        m_sender.join();
        m_sampler.join();
        m_csv.reset();
        // Has to be read before quit, while the host process still exists.
        const std::optional<std::uint64_t> endRss = ResidentKib(m_host->pid());
        Clock::time_point settled;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            settled = m_lastSettled;
            m_endRss = endRss;
            if (endRss && m_warmRss) {
                // The last reading can lie above every sample, so it takes part in the peak.
                m_peakRss = std::max(m_peakRss, *endRss);
            }
        }

        if (!m_host->Write("quit\n")) {
            Fail("vantu-host did not take the quit command");
        }
        const std::optional<int> status = m_host->Wait(kStartTimeout);
        // A clean stop takes both exit status 0 and the "stopped" line; either one alone is
        // reported as a failure.
        if (!status || *status != 0 || !m_hostStopped) {
            Fail("vantu-host did not stop cleanly after quit");
        }
        return CheckAndReport(settled - start);
    }
    return CheckAndReport(Clock::duration::zero());
}

// Holds m_mutex to its end, so it adds faults through the local report and not through Fail, which
// would lock again and hang.
bool LoadDriver::CheckAndReport(Clock::duration requestTime) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> faults = m_failures;
    const auto report = [&faults](const std::string& line) {
        // Failures recorded during the run are copied in above without a limit; only lines added
        // here stop at 80 entries.
        if (faults.size() < kMaxReportedLines * 4) {
            faults.push_back(line);
        }
    };

    AppSummary total;
    std::vector<std::uint32_t> askedChats;
    std::unordered_set<std::string> seen;
    std::uint64_t notesReceived = 0, notesWrong = 0, notesTwice = 0;
    for (const auto& app : m_apps) {
        if (app->summary) {
            total += *app->summary;
        }
        if (!app->done || !app->summary) {
            report(app->name + " did not report its results");
        }
        for (std::size_t i = 0; i < app->faultLines.size() && i < kMaxReportedLines; ++i) {
            report(app->name + ": " + app->faultLines[i]);
        }
        for (std::size_t i = 0; i < app->strangeLines.size() && i < kMaxReportedLines; ++i) {
            report(app->name + " printed an unknown line: " + app->strangeLines[i]);
        }
        askedChats.insert(askedChats.end(), app->chats.begin(), app->chats.end());
        for (const std::string& note : app->notes) {
            ++notesReceived;
            const auto planned = m_planned.find(note);
            // Planned for some other app is as wrong as not planned at all. Such a note never
            // enters seen, so it cannot hide a missing one.
            if (planned == m_planned.end() || planned->second != static_cast<int>(app->index)) {
                ++notesWrong;
                report(app->name + " got a notification not meant for it: " + note.substr(0, 80));
            } else if (!seen.insert(note).second) {
                ++notesTwice;
                report(app->name + " got a notification twice: " + note.substr(0, 80));
            }
        }
    }
    // The plan includes the strays: 204 entries with 4 strays leave 200 meant for apps.
    const std::uint64_t notesMeant = m_plan.size() - m_notesToNobody;
    // Cannot go below zero, since seen holds just the first copy of each message that reached its
    // right app.
    const std::uint64_t notesMissing = notesMeant - seen.size();
    if (notesMissing > 0) {
        report(std::to_string(notesMissing) + " notifications never arrived");
        if (!m_notificationsSent) {
            report("the notification stream was not sent to its end");
        }
    }
    for (std::size_t i = 0; i < m_hostStrangeLines.size() && i < kMaxReportedLines; ++i) {
        report("vantu-host printed an unknown line: " + m_hostStrangeLines[i]);
    }
    std::vector<std::uint32_t> hostChats = m_hostChats;
    // The apps' requests reach the host in no fixed order, so both lists are sorted first.
    // Repeated numbers stay, so a window printed twice but asked for once still shows.
    std::sort(askedChats.begin(), askedChats.end());
    std::sort(hostChats.begin(), hostChats.end());
    if (askedChats != hostChats) {
        report("the host printed " + std::to_string(hostChats.size()) + " chat lines for " +
               std::to_string(askedChats.size()) + " chat windows asked for, or for other user numbers");
    }
    std::uint64_t growth = 0;
    // Growth is the peak less the baseline: 50000 KiB warm and 51200 KiB at the peak give 1200.
    // Without a baseline it stays 0, and the next check reports that nothing was measured.
    if (m_warmRss && m_peakRss > *m_warmRss) {
        growth = m_peakRss - *m_warmRss;
    }
    if (!m_warmRss && !m_apps.empty()) {
        report("the host's memory was not measured after warm-up");
    }
    if (m_options.rssLimitKib > 0 && growth > m_options.rssLimitKib) {
        report("the host's resident memory grew by " + std::to_string(growth) + " KiB after warm-up, more than " +
               std::to_string(m_options.rssLimitKib) + " KiB");
    }

    const double seconds = std::chrono::duration<double>(requestTime).count();
    unsigned notified = 0;
    for (const auto& app : m_apps) {
        notified += app->endMarker.empty() ? 0 : 1;
    }
    std::printf("load run      %u apps x %" PRIu64 " requests (+1 fence each), %u apps notified, seed %" PRIu64 "\n",
                m_options.apps, m_options.run.requests, notified, m_options.run.seed);
    std::printf("requests      sent %" PRIu64 ": %" PRIu64 " to be answered, %" PRIu64 " to get no reply; %" PRIu64
                " refused at the sender as too large\n",
                total.sent, total.expecting, total.sent - total.expecting, total.refused);
    std::printf("replies       %" PRIu64 " (faults found by the apps: %" PRIu64 ")\n", total.replies, total.faults);
    std::printf("notifications %" PRIu64 " sent to apps, %" PRIu64 " received (%" PRIu64 " wrong app, %" PRIu64
                " twice), %" PRIu64 " more to a name no app holds\n",
                notesMeant, notesReceived, notesWrong, notesTwice, m_notesToNobody);
    std::printf("chat windows  %zu asked for, %zu printed by vantu-host\n", askedChats.size(), hostChats.size());
    // Left out when the requests never ran, for which Run passes zero; this also keeps the
    // division from having a zero divisor.
    if (seconds > 0) {
        std::printf("throughput    %.0f requests/s (%.0f replies/s) over %.2f s\n", total.sent / seconds,
                    total.replies / seconds, seconds);
    }
    const auto kib = [](const std::optional<std::uint64_t>& value) {
        return value ? std::to_string(*value) + " KiB" : std::string("not measured");
    };
    std::printf("host memory   %.*s at warm-up %s, end %s, peak after warm-up %s, growth %" PRIu64 " KiB (%s)\n",
                static_cast<int>(ResidentMemoryName().size()), ResidentMemoryName().data(), kib(m_warmRss).c_str(),
                kib(m_endRss).c_str(), kib(m_warmRss ? std::optional(m_peakRss) : std::nullopt).c_str(),
                growth,
                m_options.rssLimitKib > 0 ? ("limit " + std::to_string(m_options.rssLimitKib) + " KiB").c_str()
                                          : "not checked");
    // Merges the apps' bucket counts by method, so the percentiles below cover the replies of all
    // apps that reported.
    std::map<std::string, LatencyHistogram> latencies;
    for (const auto& app : m_apps) {
        for (const auto& [method, histogram] : app->latencies) {
            latencies[method].Add(histogram);
        }
    }
    const auto ms = [](const LatencyHistogram& histogram, double q) {
        return static_cast<double>(histogram.Quantile(q)) / 1000.0;
    };
    for (const auto& [method, histogram] : latencies) {
        std::printf("latency       %-13s %8" PRIu64 " replies  p50 %7.3f ms  p99 %7.3f ms  p99.9 %7.3f ms\n",
                    method.c_str(), histogram.count(), ms(histogram, 0.5), ms(histogram, 0.99),
                    ms(histogram, 0.999));
    }
    for (const std::string& fault : faults) {
        std::printf("FAULT         %s\n", fault.c_str());
    }
    // The apps' own count is checked as well, since they print only some of their faults and the
    // list above is cut too.
    const bool passed = faults.empty() && total.faults == 0;
    std::printf("result        %s\n", passed ? "PASS" : "FAIL");
    std::fflush(stdout);
    return passed;
}

}  // namespace vantu::load
