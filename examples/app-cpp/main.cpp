// A small app in C++ against the running host: it asks who is signed in,
// then for several nicknames at once from threads of its own while another
// thread waits for a notification, and shows the reason of a call that
// fails.
//
//   app-cpp [UIN [SECONDS]]   UIN defaults to 10002; SECONDS, how long to
//                             wait for a notification, to 5
//
// The host is the one live vantu-host, or the one VANTU_HOST names. Send the
// notification with `notify 1234_cppexample TEXT` on the host's input.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <vantu/app_client.h>

int main(int argc, char** argv) {
    const std::string uin = argc > 1 ? argv[1] : "10002";
    const std::chrono::seconds wait(argc > 2 ? std::stoi(argv[2]) : 5);

    auto opened = vantu::app::AppClient::Open({"1234_cppexample"});
    if (!opened) {
        std::fprintf(stderr, "app-cpp: %s\n", opened.error().message.c_str());
        return 1;
    }
    vantu::app::AppClient& app = **opened;

    const auto user = app.GetInfo();
    if (!user) {
        std::fprintf(stderr, "app-cpp: getinfo: %s\n", user.error().message.c_str());
        return 1;
    }
    std::printf("signed in: %s (%s)\n", user->nickname.c_str(), user->uin.c_str());

    // One thread waits for a notification while others ask at once; none
    // waits for another's reply.
    std::printf("waiting %lld s for a notification to 1234_cppexample\n", static_cast<long long>(wait.count()));
    std::fflush(stdout);
    vantu::app::Received note;
    std::thread listener([&] { note = app.WaitForNotification(wait); });
    const std::vector<std::string> uins = {user->uin, uin, "10003"};
    std::vector<std::string> nicknames(uins.size());
    std::vector<std::thread> askers;
    for (std::size_t i = 0; i < uins.size(); ++i) {
        askers.emplace_back([&, i] {
            const auto nickname = app.Nickname(uins[i]);
            nicknames[i] = nickname ? *nickname : "(" + nickname.error().message + ")";
        });
    }
    for (std::thread& asker : askers) {
        asker.join();
    }
    for (std::size_t i = 0; i < uins.size(); ++i) {
        std::printf("%s: %s\n", uins[i].c_str(), nicknames[i].c_str());
    }
    listener.join();
    std::printf("%s\n", note ? ("notification: " + *note).c_str() : "no notification came");

    // A call that fails says why: a user number the host's conversion refuses
    // gets no answer, and the library knows it before anything is sent.
    const auto refused = app.Nickname("+1");
    std::printf("refused as expected: %s\n", refused ? "no" : refused.error().message.c_str());
    return 0;
}
