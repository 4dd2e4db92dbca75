// The output writer on a pipe whose reader stops reading for a while.
#include "sim/host/output_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace {

using vantu::host::OutputWriter;

constexpr std::chrono::seconds kTimeout{30};
constexpr std::size_t kQueueBytes = 63;

class OutputWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(pipe2(m_fds, O_CLOEXEC), 0);
        // Full, so that the writer's first write waits for the reader.
        ASSERT_EQ(fcntl(m_fds[1], F_SETFL, O_NONBLOCK), 0);
        const std::string block(4096, 'x');
        for (ssize_t written; (written = write(m_fds[1], block.data(), block.size())) > 0;) {
            m_filled += static_cast<std::size_t>(written);
        }
        ASSERT_EQ(fcntl(m_fds[1], F_SETFL, 0), 0);
    }
    void TearDown() override {
        for (const int fd : m_fds) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }

    // The reader reads again, until the text has come (or nothing more does
    // for the timeout), passing over what filled the pipe before the writer
    // wrote.
    std::string ReadUntil(const std::string& text) {
        std::string got;
        char buffer[4096];
        while (got.find(text) == std::string::npos) {
            pollfd readable{m_fds[0], POLLIN, 0};
            if (poll(&readable, 1, static_cast<int>(std::chrono::milliseconds(kTimeout).count())) != 1) {
                break;
            }
            const ssize_t count = read(m_fds[0], buffer, sizeof buffer);
            if (count <= 0) {
                break;
            }
            got.append(buffer, static_cast<std::size_t>(count));
            const std::size_t filler = std::min(m_filled, got.size());
            got.erase(0, filler);
            m_filled -= filler;
        }
        return got;
    }

    int m_fds[2] = {-1, -1};
    std::size_t m_filled = 0;
};

TEST_F(OutputWriterTest, LinesDroppedWhileTheReaderStoppedAreToldOnceBeforeTheNextLines) {
    OutputWriter writer(m_fds[1], false, kQueueBytes,
                        [](std::uint64_t dropped) { return "dropped " + std::to_string(dropped); });
    ASSERT_TRUE(writer.WriteLine("first"));
    // The writer took it and waits in its write.
    ASSERT_TRUE(writer.WaitForRoom(kQueueBytes, std::chrono::steady_clock::now() + kTimeout));
    // Nine lines of seven bytes fill the queue exactly; the next three are dropped.
    std::string queued;
    for (int i = 0; i < 12; ++i) {
        const std::string line = "line-" + std::to_string(i);
        ASSERT_EQ(writer.WriteLine(line), i < 9) << line;
        if (i < 9) {
            queued += line + "\n";
        }
    }
    EXPECT_EQ(writer.DroppedLines(), 3u);
    EXPECT_EQ(ReadUntil(queued), "first\ndropped 3\n" + queued);
    // Nothing dropped since the notice: the next line comes alone.
    ASSERT_TRUE(writer.WriteLine("last"));
    EXPECT_EQ(ReadUntil("last\n"), "last\n");
    EXPECT_TRUE(writer.Finish(std::chrono::steady_clock::now() + kTimeout));
    EXPECT_EQ(writer.DroppedLines(), 3u);
}

}  // namespace
