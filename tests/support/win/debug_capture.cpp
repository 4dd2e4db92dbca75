/*
 * Records the process's debug output by watching, in a vectored handler, for the exception that
 * carries it. The handler is a static function, so it finds the live object through g_capture.
 * Lines gather under the mutex, from whichever thread printed them, until Take hands them over and
 * leaves the list empty.
 */
#include "tests/support/debug_capture.h"

#include <atomic>

namespace vantu::test {
namespace {

// The one live capture, read by the handler on any thread.
std::atomic<DebugCapture*> g_capture{nullptr};

}  // namespace

DebugCapture::DebugCapture() {
    g_capture.store(this);
    // First in the chain, so no other handler can swallow the exception.
    m_handler = AddVectoredExceptionHandler(1, &DebugCapture::OnException);
    if (m_handler == nullptr) {
        g_capture.store(nullptr);
    }
}

DebugCapture::~DebugCapture() {
    if (m_handler != nullptr) {
        RemoveVectoredExceptionHandler(m_handler);
    }
    g_capture.store(nullptr);
}

std::vector<std::string> DebugCapture::Take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> lines;
    lines.swap(m_lines);
    return lines;
}

LONG CALLBACK DebugCapture::OnException(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD* record = exception->ExceptionRecord;
    DebugCapture* const capture = g_capture.load();
    if (capture != nullptr && record->ExceptionCode == DBG_PRINTEXCEPTION_C && record->NumberParameters >= 2) {
        // The exception's first parameter is the text's length, the second its address.
        const auto length = static_cast<std::size_t>(record->ExceptionInformation[0]);
        const auto* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
        std::lock_guard<std::mutex> lock(capture->m_mutex);
        capture->m_lines.emplace_back(text, length);
    }
    // The exception is only observed; the search goes on so that its usual handler still deals
    // with it.
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace vantu::test
