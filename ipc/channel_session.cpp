#include "ipc/channel_session.h"

namespace {

constexpr const WCHAR* kWindowClassName = VANTU_WIDE("MOSK_IPC_MSG_WIN_CLASS");
constexpr std::uint32_t kWaitTimeoutMs = 1000;

// True while this copy of the plug-in holds a registration of the class, so
// that it never unregisters a class another module registered. Written and
// read on the UI thread only: every session is made there.
bool g_bWindowClassRegistered = false;

}  // namespace

CChannelSession::CChannelSession() {
    m_worker.SetOwner(this);

    const HINSTANCE instance = GetModuleHandleW(nullptr);
    if (!g_bWindowClassRegistered) {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.style = 0;
        windowClass.lpfnWndProc = &CChannelSession::WindowProc;
        windowClass.cbClsExtra = 0;
        windowClass.cbWndExtra = 4;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = kWindowClassName;
        // A failure shows as a window that is never made, or one of a class
        // that some other module registered; the next session tries again.
        g_bWindowClassRegistered = RegisterClassExW(&windowClass) != 0;
    }

    m_window.reset(CreateWindowExW(0, kWindowClassName, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                                   nullptr));
    // Pointer-sized, so no 64-bit build truncates the session's address.
    SetWindowLongPtrW(m_window.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

CChannelSession::~CChannelSession() {
    if (m_bStarted) {
        (void)Stop();
    }
    // The worker must have left its last wait before the channel goes away,
    // and the window must forget the session before it is destroyed.
    (void)m_worker.Join();
    m_channel.reset();
    m_window.reset();
}

void CChannelSession::OnRecvPacket(SharePacket* /*packet*/) {}

void CChannelSession::OnDisconnect(DisconnectInfo* /*info*/) {}

bool CChannelSession::Start() {
    // A session starts once: after Stop its old worker may still wait on the
    // channel, which must live until the destructor has joined it.
    if (m_bStarted || m_channel) {
        return false;
    }
    m_channel.reset(ChannelCreate(static_cast<std::uint32_t>(GetChannelType())));
    if (m_channel) {
        (void)m_worker.Start();  // without a thread the session counts as started, and hears nothing
        m_bStarted = true;
    }
    return m_bStarted;
}

bool CChannelSession::Stop() {
    if (!m_bStarted) {
        return false;
    }
    if (m_channel) {
        ChannelClose(m_channel.get());
    }
    m_worker.RequestStop();
    m_bStarted = false;
    return true;
}

std::int32_t CChannelSession::WaitOnce() {
    RepostRefused(MSG_CHANNEL_DATA, m_refusedDataPosts);
    RepostRefused(MSG_CHANNEL_DISCONNECT, m_refusedDisconnectPosts);
    const std::int32_t result = ChannelWaitForEvent(m_channel.get(), kWaitTimeoutMs);
    if (result == kChannelEventPacket) {
        PostOrCount(MSG_CHANNEL_DATA, m_refusedDataPosts);
    } else if (result == kChannelEventDisconnect) {
        PostOrCount(MSG_CHANNEL_DISCONNECT, m_refusedDisconnectPosts);
    }
    return result;
}

void CChannelSession::PostOrCount(UINT message, std::size_t& refused) {
    if (!PostMessageW(m_window.get(), message, 0, 0)) {
        ++refused;
    }
}

void CChannelSession::RepostRefused(UINT message, std::size_t& refused) {
    // Stops at the first refusal: a queue that is still full is tried again
    // after the next wait, not in a loop.
    while (refused > 0 && PostMessageW(m_window.get(), message, 0, 0)) {
        --refused;
    }
}

std::int32_t CChannelSession::Send(const char* pszName, const char* pData, std::uint32_t nLen) {
    if (pszName == nullptr || pData == nullptr || nLen == 0) {
        return 0;
    }
    return ChannelSend(m_channel.get(), pszName, pData, nLen);
}

std::int32_t CChannelSession::SendResponse(const char* pszName, const char* pData, std::uint32_t nLen,
                                           std::int32_t requestId) {
    if (pszName == nullptr || pData == nullptr || nLen == 0) {
        return 0;
    }
    return ChannelSendResponse(m_channel.get(), pszName, pData, nLen, requestId);
}

LRESULT CALLBACK CChannelSession::WindowProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* session = reinterpret_cast<CChannelSession*>(GetWindowLongPtrW(hWnd, GWLP_USERDATA));
    if (session != nullptr) {
        if (message == MSG_CHANNEL_DISCONNECT) {
            session->HandleChannelDisconnect();
        } else if (message == MSG_CHANNEL_DATA) {
            session->HandleChannelData();
        }
    }
    return DefWindowProcW(hWnd, message, wParam, lParam);
}

void CChannelSession::HandleChannelData() {
    SharePacket* packet = ChannelGetRecvPacket(m_channel.get());
    if (packet != nullptr) {
        OnRecvPacket(packet);
        DestroySharePacket(packet);
    }
}

void CChannelSession::HandleChannelDisconnect() {
    DisconnectInfo info;  // deliberately not cleared: the library writes it
    if (ChannelGetDisconnect(m_channel.get(), &info)) {
        OnDisconnect(&info);
    }
}

void CChannelSession::UnregisterWindowClass() {
    if (g_bWindowClassRegistered) {
        (void)UnregisterClassW(kWindowClassName, GetModuleHandleW(nullptr));  // fails only while windows remain
        g_bWindowClassRegistered = false;
    }
}
