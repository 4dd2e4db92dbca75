// The load and soak run: one vantu-host in a private folder, many load apps
// against it, a notification stream through the host's stdin, and the checks
// of everything that came back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tests/load/app_protocol.h"
#include "tests/load/latency_histogram.h"
#include "tests/support/child_process.h"
#include "tests/support/private_folder.h"

namespace vantu::load {

using vantu::test::ChildProcess;

struct DriverOptions {
    unsigned apps = 16;
    // Each app's: 20000 requests, the rest as the apps' defaults.
    AppRunOptions run{20000};
    // Per notified app (every other app); by default a tenth of the requests.
    std::optional<std::uint64_t> notifications;
    // Largest growth of the host's resident memory after warm-up; 0 reports
    // the figures without checking them (sanitizers keep freed memory).
    std::uint64_t rssLimitKib = 2048;
    // For the whole run; a run that takes longer has failed.
    std::chrono::milliseconds timeout{900000};
    std::string hostProgram;
    std::string appProgram;
    std::string pluginPath;
    // Empty: no CSV. Otherwise one row per second: time, requests done, rate,
    // the host's resident memory.
    std::string csvPath;
};

// Threading: the main thread constructs it and calls Run. While it runs, the
// children's reader threads hand their lines to it, a sampler thread reads
// the host's memory and a sender thread writes notifications to the host;
// all of them share the run's state under one lock.
class LoadDriver {
public:
    explicit LoadDriver(DriverOptions options);
    LoadDriver(const LoadDriver&) = delete;
    LoadDriver& operator=(const LoadDriver&) = delete;
    ~LoadDriver();

    // Runs, checks and prints the summary; true when every check held.
    [[nodiscard]] bool Run();

private:
    struct App {
        unsigned index = 0;
        std::string name;
        std::uint32_t number = 0;
        std::string endMarker;  // empty: not notified
        std::unique_ptr<ChildProcess> process;
        // The rest is guarded by m_mutex.
        bool ready = false;
        bool settled = false;
        bool done = false;
        std::uint64_t progress = 0;
        std::optional<AppSummary> summary;
        std::vector<std::string> faultLines;
        std::vector<std::uint32_t> chats;
        std::vector<std::string> notes;
        std::vector<std::string> strangeLines;
        std::map<std::string, LatencyHistogram> latencies;
    };

    void OnHostLine(const std::string& line);
    void OnAppLine(App& app, const std::string& line);
    bool StartHost();
    bool StartApps();
    void PlanNotifications();
    void SendNotifications() noexcept;
    // Samples the host's memory, prints a progress line every two seconds and
    // writes a CSV row every second.
    void SampleMemory() noexcept;
    [[nodiscard]] std::uint64_t ProgressLocked() const;
    [[nodiscard]] bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout);
    void Fail(const std::string& sentence);
    bool CheckAndReport(std::chrono::steady_clock::duration requestTime);

    const DriverOptions m_options;
    const std::uint64_t m_notesPerApp;
    std::unique_ptr<vantu::test::PrivateFolder> m_folder;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_endpoint;
    bool m_hostStopped = false;
    std::vector<std::uint32_t> m_hostChats;
    std::vector<std::string> m_hostStrangeLines;
    std::vector<std::string> m_failures;
    bool m_stopThreads = false;
    bool m_notificationsSent = false;
    std::optional<std::uint64_t> m_warmRss;
    std::uint64_t m_peakRss = 0;
    std::optional<std::uint64_t> m_endRss;
    std::chrono::steady_clock::time_point m_lastSettled;

    // Written before the sender starts, read only after.
    std::vector<std::pair<std::string, int>> m_plan;  // message, app index or -1 for nobody
    std::unordered_map<std::string, int> m_planned;
    std::uint64_t m_notesToNobody = 0;

    struct FileCloser {
        void operator()(std::FILE* file) const noexcept { std::fclose(file); }
    };
    // The sampler's alone while it runs.
    std::unique_ptr<std::FILE, FileCloser> m_csv;

    std::unique_ptr<ChildProcess> m_host;
    std::vector<std::unique_ptr<App>> m_apps;
    std::thread m_sender;
    std::thread m_sampler;
};

}  // namespace vantu::load
