// The listener's port is not shared: wine, like Linux, refuses a second bind
// whatever the options, so the option itself is read back here.
#include <winsock2.h>

#include <cstdint>

#include "check.h"
#include "platform/socket_options.h"

using wintest::check;

int main() {
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        check(false, "WSAStartup");
        return wintest::finish("listener_test");
    }
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    check(s != INVALID_SOCKET, "socket");
    quorvel::preventPortSharing(static_cast<std::intptr_t>(s));
    auto option = [&](int name) {
        BOOL value = FALSE;
        int len = sizeof value;
        return getsockopt(s, SOL_SOCKET, name, reinterpret_cast<char*>(&value), &len) == 0 && value;
    };
    check(option(SO_EXCLUSIVEADDRUSE), "SO_EXCLUSIVEADDRUSE is set");
    check(!option(SO_REUSEADDR), "SO_REUSEADDR stays off");
    closesocket(s);
    WSACleanup();
    return wintest::finish("listener_test");
}
