// Asks the running host who is signed in and what one contact is called.
//
//   app-cpp [UIN]      UIN defaults to 10002
//
// The host is the one live vantu-host; the app's name says it is app 1234.
#include <chrono>
#include <cstdio>
#include <string>

#include <vantu/app_client.h>

int main(int argc, char** argv) {
    const std::string uin = argc > 1 ? argv[1] : "10002";

    vantu::app::AppClientOptions options;
    options.appName = "1234_cppexample";
    vantu::app::ConnectError kind = vantu::app::ConnectError::kNone;
    std::string error;
    const auto client = vantu::app::AppClient::Connect(options, &kind, &error);
    if (!client) {
        std::fprintf(stderr, "app-cpp: %s\n", error.c_str());
        return 1;
    }

    const std::string urls[] = {"app://vantu/example/getinfo.fun", "app://vantu/example/getnickname.fun?uin=" + uin};
    for (const std::string& url : urls) {
        const vantu::app::Received reply = client->Request(url, std::chrono::seconds(5));
        if (!reply) {
            std::fprintf(stderr, "app-cpp: %s: %s\n", url.c_str(), vantu_result_text(reply.result));
            return 1;
        }
        std::printf("%s\n", reply->c_str());
    }
    return 0;
}
